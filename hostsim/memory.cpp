/*
 * Maps the game's image range at its fixed addresses and keeps track of how each page may be
 * accessed. A page's protection follows from two shared pieces of state: the set of closed pages
 * and the flag that says the code section is execute-read. Whatever changes protection has to
 * respect both, with a closed page taking precedence. mapHostRange must succeed before the range
 * is read or written, because the accessors use the addresses as plain pointers.
 */
#include "memory.h"

#include <sys/mman.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "layout.h"

namespace hostsim {
namespace {
// Lets a repeated mapHostRange succeed at once; mapping again would collide with the range already
// held.
bool g_mapped = false;
constexpr std::size_t kRangeSize = layout::kImageEnd - layout::kImageBegin;
constexpr int kRangeProtection = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr int kCodeProtection = PROT_READ | PROT_EXEC;
// Start addresses of the pages set to PROT_NONE. openProtection does not consult this set, so its
// callers have to.
std::set<std::uint32_t> g_closedPages;
bool g_codeProtected = false;

std::uint32_t pageSize() { return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)); }

bool inCode(std::uint32_t page) { return page >= layout::kCodeBegin && page < layout::kCodeEnd; }

// What a page of the range is given when it is open.
int openProtection(std::uint32_t page) {
  return g_codeProtected && inCode(page) ? kCodeProtection : kRangeProtection;
}

// mprotect wants a page-aligned start, so kCodeBegin must be one. The call covers closed pages too
// and opens them.
void protectCodeRange(int protection) {
  if (mprotect(hostPtr(layout::kCodeBegin), layout::kCodeEnd - layout::kCodeBegin, protection) != 0)
    std::abort();
}
}  // namespace

bool mapHostRange(std::string* error) {
  if (g_mapped) return true;
  void* want = hostPtr(layout::kImageBegin);
  void* got =
      mmap(want, kRangeSize, kRangeProtection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    // Kernels without the no-replace flag treat it as a hint and may map elsewhere.
    int err = errno;
    // The reason was saved in err first, because munmap may overwrite errno.
    if (got != MAP_FAILED) munmap(got, kRangeSize);
    if (error) {
      *error = got == MAP_FAILED ? std::string("mmap of the host range failed: ") + std::strerror(err)
                                 : std::string("the host range is taken (link the program -no-pie)");
    }
    return false;
  }
  g_mapped = true;
  clearHostRange();
  return true;
}

bool hostRangeMapped() { return g_mapped; }

void clearHostRange() {
  // The fill below would fault on a closed or execute-read page, so the whole range is made
  // writable first and the bookkeeping reset to match.
  if (!g_closedPages.empty() || g_codeProtected) {
    mprotect(hostPtr(layout::kImageBegin), kRangeSize, kRangeProtection);
    g_closedPages.clear();
    g_codeProtected = false;
  }
  std::memset(hostPtr(layout::kImageBegin), layout::kTrapFill, kRangeSize);
}

void protectCode() {
  g_codeProtected = true;
  protectCodeRange(kCodeProtection);
  // The change above also opened the closed pages of the section, so they are shut again.
  for (std::uint32_t page : g_closedPages) {
    if (inCode(page)) mprotect(hostPtr(page), pageSize(), PROT_NONE);
  }
}

bool codeProtected() { return g_codeProtected; }

// Asks the kernel instead of the bookkeeping here. Returns an empty string if the list cannot be
// opened or no mapping holds the address.
std::string pageAccess(std::uint32_t address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return "";
  std::string access;
  unsigned long begin = 0, end = 0;
  char perms[8] = {};
  char line[512];
  while (access.empty() && std::fgets(line, sizeof line, maps)) {
    if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, perms) == 3 && address >= begin && address < end)
      access.assign(perms, 3);
  }
  std::fclose(maps);
  return access;
}

void writeCode(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
  // Rounds outwards to whole pages. With 4096-byte pages, 4 bytes at 0x401FFE give first 0x401000
  // and end 0x403000, so two pages are opened.
  const std::uint32_t first = address & ~(pageSize() - 1);
  const std::uint32_t end =
      (address + static_cast<std::uint32_t>(count) + pageSize() - 1) & ~(pageSize() - 1);
  if (mprotect(hostPtr(first), end - first, kRangeProtection) != 0) std::abort();
  writeHostBytes(address, bytes, count);
  // Restored page by page, since one write may span pages with different protections.
  for (std::uint32_t page = first; page < end; page += pageSize()) {
    mprotect(hostPtr(page), pageSize(), g_closedPages.count(page) ? PROT_NONE : openProtection(page));
  }
}

// After protectCode, a code page that is reopened comes back execute-read, not writable.
void setHostPageAccessible(std::uint32_t address, bool accessible) {
  const std::uint32_t page = address & ~(pageSize() - 1);
  mprotect(hostPtr(page), pageSize(), accessible ? openProtection(page) : PROT_NONE);
  if (accessible) {
    g_closedPages.erase(page);
  } else {
    g_closedPages.insert(page);
  }
}

// Changes no protection, so the target must already be writable; writeCode is the way into a
// protected section.
void writeHostBytes(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
  std::memcpy(hostPtr(address), bytes, count);
}

std::vector<std::uint8_t> readHostBytes(std::uint32_t address, std::size_t count) {
  const std::uint8_t* p = hostPtr(address);
  return std::vector<std::uint8_t>(p, p + count);
}

std::vector<std::uint8_t> snapshotHostRange() {
  std::vector<std::uint8_t> copy(kRangeSize, 0);
  for (std::uint32_t page = layout::kImageBegin; page < layout::kImageEnd; page += pageSize()) {
    // Reading a closed page would fault; its part of the copy keeps the initial zeros.
    if (g_closedPages.count(page)) continue;
    std::memcpy(&copy[page - layout::kImageBegin], hostPtr(page), pageSize());
  }
  return copy;
}

// Addresses come out in ascending order. A page closed since the snapshot now reads as zeros, so
// its nonzero bytes count as changed.
std::vector<std::uint32_t> changedSince(const std::vector<std::uint8_t>& snapshot, std::size_t limit) {
  std::vector<std::uint32_t> out;
  const std::vector<std::uint8_t> now = snapshotHostRange();
  for (std::size_t i = 0; i < snapshot.size() && i < now.size() && out.size() < limit; ++i) {
    if (now[i] != snapshot[i]) out.push_back(layout::kImageBegin + static_cast<std::uint32_t>(i));
  }
  return out;
}

CodeWriter& CodeWriter::bytes(std::initializer_list<std::uint8_t> b) { return bytes(b.begin(), b.size()); }

CodeWriter& CodeWriter::bytes(const std::uint8_t* b, std::size_t n) {
  writeHostBytes(at_, b, n);
  at_ += static_cast<std::uint32_t>(n);
  return *this;
}

// The displacement counts from the end of the five-byte instruction. Unsigned wrap-around handles
// backward jumps: from 0x1000 to 0x0F00 it is 0xFFFFFEFB, which is -0x105.
CodeWriter& CodeWriter::jumpTo(std::uint32_t target) {
  const std::uint32_t displacement = target - (at_ + 5);
  std::uint8_t code[5] = {0xE9};
  std::memcpy(code + 1, &displacement, 4);
  return bytes(code, 5);
}

}  // namespace hostsim
