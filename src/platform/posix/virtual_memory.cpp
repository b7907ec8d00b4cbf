// Virtual memory on mmap and mprotect; VirtualQuery answers from the kernel's list of mappings.
//
// The plugin asks VirtualQuery about host records every frame, where Windows pays one system
// call. Reading the whole list costs tens of microseconds, so the kernel is asked about the one
// mapping by address where it can answer that (PROCMAP_QUERY); the list is read only on kernels
// that cannot. Nothing is cached: the game may change a page's protection at any time, and the
// answer must see it at once.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/region_query.h"
#include "platform/win32.h"

namespace {

// What VirtualAlloc reserved, so that VirtualFree can give back the whole of it: the kernel may
// merge neighbouring mappings, and its list of mappings cannot tell one reservation from the next.
// A reservation beyond the table's size works as any other, but is never given back.
struct Reservation {
  uintptr_t start = 0;
  uintptr_t size = 0;
};
constexpr int kReservations = 256;
Reservation g_reservations[kReservations];
std::atomic_flag g_reservationsBusy = ATOMIC_FLAG_INIT;

class ReservationLock {
 public:
  ReservationLock() {
    while (g_reservationsBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~ReservationLock() { g_reservationsBusy.clear(std::memory_order_release); }
};

void noteReservation(uintptr_t start, uintptr_t size) {
  ReservationLock lock;
  for (Reservation& r : g_reservations) {
    if (r.size == 0) {
      r = {start, size};
      return;
    }
  }
}

// The size of the reservation that begins at `start` (taken out of the table), or 0.
uintptr_t takeReservation(uintptr_t start) {
  ReservationLock lock;
  for (Reservation& r : g_reservations) {
    if (r.size != 0 && r.start == start) {
      const uintptr_t size = r.size;
      r = {};
      return size;
    }
  }
  return 0;
}

uintptr_t pageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

bool toPosixProtection(DWORD protect, int* prot) {
  switch (protect) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE: *prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: *prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: *prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: *prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;  // guard pages and the rest are not offered
  }
}

DWORD toWindowsProtection(bool r, bool w, bool x) {
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

struct Mapping {
  uintptr_t start, end;
  bool r, w, x;
  bool fileBacked;
};

// Parses one line of /proc/self/maps: "start-end perms offset dev inode [path]".
bool parseMapping(const char* line, Mapping* out) {
  auto hex = [](const char*& p, uintptr_t* value) {
    uintptr_t v = 0;
    const char* begin = p;
    for (;; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9')
        v = v * 16 + static_cast<uintptr_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
      else
        break;
    }
    *value = v;
    return p != begin;
  };
  const char* p = line;
  if (!hex(p, &out->start) || *p++ != '-' || !hex(p, &out->end) || *p++ != ' ') return false;
  if (!p[0] || !p[1] || !p[2]) return false;
  out->r = p[0] == 'r';
  out->w = p[1] == 'w';
  out->x = p[2] == 'x';
  // The inode is the fifth field (the third after the permissions); a mapping without a file
  // has inode 0, whatever name it shows ("[heap]", "[stack]").
  int field = 0;
  while (*p && field < 3) {
    if (*p++ == ' ') {
      ++field;
      while (*p == ' ') ++p;
    }
  }
  out->fileBacked = *p && *p != '0';
  return true;
}

// Finds the mapping that holds `address`, or else the start of the next one above it.
// Reads the list with a fixed buffer: no allocation, so it may run in any context.
bool parseMaps(uintptr_t address, Mapping* hit, bool* inside, uintptr_t* nextStart) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  char line[160];
  size_t used = 0;
  *inside = false;
  *nextStart = 0;
  bool done = false;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        if (used < sizeof line - 1) line[used++] = c;  // only a long path is cut: it is not needed
        continue;
      }
      line[used] = 0;
      used = 0;
      Mapping m;
      if (!parseMapping(line, &m)) continue;
      if (address >= m.start && address < m.end) {
        *hit = m;
        *inside = true;
        done = true;
      } else if (m.start > address) {
        *nextStart = m.start;
        done = true;
      }
    }
    if (done) break;
  }
  close(fd);
  return true;
}

// The kernel's query of one mapping by address (Linux 6.11 on); the layout is the kernel's.
struct ProcmapQuery {
  uint64_t size;
  uint64_t queryFlags;
  uint64_t queryAddr;
  uint64_t vmaStart;
  uint64_t vmaEnd;
  uint64_t vmaFlags;
  uint64_t vmaPageSize;
  uint64_t vmaOffset;
  uint64_t inode;
  uint32_t devMajor;
  uint32_t devMinor;
  uint32_t vmaNameSize;
  uint32_t buildIdSize;
  uint64_t vmaNameAddr;
  uint64_t buildIdAddr;
};
static_assert(sizeof(ProcmapQuery) == 104, "the kernel's procmap_query");
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);
constexpr uint64_t kVmaReadable = 1, kVmaWritable = 2, kVmaExecutable = 4;

// The list of this process, kept open for the queries. A forked child inherits the parent's
// file, which still describes the parent: it opens its own.
std::atomic<int> g_mapsFd{-1};
std::atomic<pid_t> g_mapsPid{0};
std::atomic<bool> g_kernelQueryFails{false};
std::atomic<bool> g_forceParse{false};

int mapsFile() {
  const pid_t self = getpid();
  int fd = g_mapsFd.load(std::memory_order_acquire);
  if (fd >= 0 && g_mapsPid.load(std::memory_order_acquire) == self) return fd;
  const int mine = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (mine < 0) return -1;
  if (g_mapsFd.compare_exchange_strong(fd, mine, std::memory_order_acq_rel)) {
    g_mapsPid.store(self, std::memory_order_release);
    if (fd >= 0) close(fd);  // the parent's, in a forked child
    return mine;
  }
  // Another thread opened one first.
  close(mine);
  return fd;
}

// Answers for an address inside a mapping; returns false for an address between mappings (the
// kernel's search for the next mapping up misses some, so the list tells where it starts) and
// where the kernel cannot answer by address at all.
bool queryKernel(uintptr_t address, Mapping* hit) {
  if (g_kernelQueryFails.load(std::memory_order_relaxed) || g_forceParse.load(std::memory_order_relaxed))
    return false;
  const int fd = mapsFile();
  if (fd < 0) return false;
  ProcmapQuery q{};
  q.size = sizeof q;
  q.queryAddr = address;
  int r;
  do {
    r = ioctl(fd, kProcmapQuery, &q);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != ENOENT) g_kernelQueryFails.store(true, std::memory_order_relaxed);
    return false;
  }
  hit->start = static_cast<uintptr_t>(q.vmaStart);
  hit->end = static_cast<uintptr_t>(q.vmaEnd);
  hit->r = (q.vmaFlags & kVmaReadable) != 0;
  hit->w = (q.vmaFlags & kVmaWritable) != 0;
  hit->x = (q.vmaFlags & kVmaExecutable) != 0;
  hit->fileBacked = q.inode != 0;
  return address >= hit->start && address < hit->end;
}

bool lookUp(uintptr_t address, Mapping* hit, bool* inside, uintptr_t* nextStart) {
  if (queryKernel(address, hit)) {
    *inside = true;
    *nextStart = 0;
    return true;
  }
  return parseMaps(address, hit, inside, nextStart);
}

}  // namespace

namespace lwposix {
void forceMapsParsing(bool on) { g_forceParse.store(on, std::memory_order_relaxed); }
bool regionsFromKernelQuery() {
  Mapping m;
  return queryKernel(reinterpret_cast<uintptr_t>(&g_mapsFd), &m);
}
}  // namespace lwposix

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot = 0;
  if (size == 0 || !toPosixProtection(protect, &prot)) return nullptr;
  if (!(allocationType & (MEM_COMMIT | MEM_RESERVE))) return nullptr;
  const uintptr_t page = pageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);

  // Committing pages of a range reserved earlier.
  if (address && !(allocationType & MEM_RESERVE)) {
    if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) return nullptr;
    return reinterpret_cast<LPVOID>(start);
  }
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (address ? MAP_FIXED_NOREPLACE : 0);
  if (!(allocationType & MEM_COMMIT)) prot = PROT_NONE;
  void* mapped = mmap(reinterpret_cast<void*>(start), end - start, prot, flags, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  if (address && mapped != reinterpret_cast<void*>(start)) {
    // An old kernel took the address as a hint only.
    munmap(mapped, end - start);
    return nullptr;
  }
  noteReservation(reinterpret_cast<uintptr_t>(mapped), end - start);
  return mapped;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  if (!address || size != 0 || freeType != MEM_RELEASE) return FALSE;
  const uintptr_t reserved = takeReservation(reinterpret_cast<uintptr_t>(address));
  if (!reserved) return FALSE;
  return munmap(address, reserved) == 0 ? TRUE : FALSE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) return 0;
  const uintptr_t page = pageSize();
  const uintptr_t at = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  Mapping m;
  bool inside = false;
  uintptr_t next = 0;
  if (!lookUp(at, &m, &inside, &next)) return 0;
  info->BaseAddress = reinterpret_cast<PVOID>(at);
  if (inside) {
    const DWORD protection = toWindowsProtection(m.r, m.w, m.x);
    const bool reserved = protection == PAGE_NOACCESS;
    info->AllocationBase = reinterpret_cast<PVOID>(m.start);
    info->AllocationProtect = protection;
    info->RegionSize = m.end - at;
    info->State = reserved ? MEM_RESERVE : MEM_COMMIT;
    info->Protect = reserved ? 0 : protection;
    info->Type = m.fileBacked ? MEM_IMAGE : MEM_PRIVATE;
  } else {
    info->AllocationBase = nullptr;
    info->AllocationProtect = 0;
    info->RegionSize = (next ? next : 0u - page) - at;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    info->Type = 0;
  }
  return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, PDWORD oldProtect) {
  int prot = 0;
  if (!oldProtect || size == 0 || !toPosixProtection(newProtect, &prot)) return FALSE;
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(address, &region, sizeof region) || region.State == MEM_FREE) return FALSE;
  const uintptr_t page = pageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) return FALSE;
  *oldProtect = region.State == MEM_COMMIT ? region.Protect : PAGE_NOACCESS;
  return TRUE;
}

// x86 keeps its instruction fetch coherent with stores.
BOOL WINAPI FlushInstructionCache(HANDLE, LPCVOID, SIZE_T) { return TRUE; }

}  // extern "C"
