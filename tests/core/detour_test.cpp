// The detour installer on pages of this process: a patched site, and each cause of a refused site
// with its own log line, the site as it was and nothing kept for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/detour.h"
#include "core/log.h"
#include "core/settings.h"
#include "test_files.h"

namespace {

constexpr std::size_t kPage = 4096;
// sub esp, 0x10; push ebx; push esi; push edi; mov edi, [esp+0x20]: ten bytes of a routine's start.
const std::uint8_t kPrologue[10] = {0x83, 0xec, 0x10, 0x53, 0x56, 0x57, 0x8b, 0x7c, 0x24, 0x20};

void handler() {}

std::string hex(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

// Pages of address space the process holds, as the kernel counts them.
long mappedPages() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages;
}

class DetourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = Settings{};
    g_logLines = 0;
    g_log = std::fopen(folder_.file("Limpwright.log").c_str(), "w");
    ASSERT_NE(g_log, nullptr);
  }
  void TearDown() override {
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    for (const auto& m : mappings_) munmap(m.first, m.second);
  }
  std::string log() {
    std::fflush(g_log);
    return readFile(folder_.file("Limpwright.log"));
  }
  // A page of code holding the prologue, execute-read as a game's code is.
  std::uint8_t* codePage() {
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    mappings_.push_back({p, kPage});
    std::memset(p, 0xCC, kPage);
    std::memcpy(p, kPrologue, sizeof kPrologue);
    mprotect(p, kPage, PROT_READ | PROT_EXEC);
    return static_cast<std::uint8_t*>(p);
  }
  // The prologue on a page the system will not make writable: a read-only file mapped shared.
  std::uint8_t* lockedPage() {
    const std::string path = folder_.file("code.bin");
    std::string bytes(reinterpret_cast<const char*>(kPrologue), sizeof kPrologue);
    bytes.resize(kPage, '\xCC');
    writeFile(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    void* p = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    EXPECT_NE(p, MAP_FAILED);
    mappings_.push_back({p, kPage});
    return static_cast<std::uint8_t*>(p);
  }
  static std::vector<std::uint8_t> bytesAt(const std::uint8_t* p) { return {p, p + 16}; }

  TempDir folder_;
  std::vector<std::pair<void*, std::size_t>> mappings_;
};

TEST_F(DetourTest, PatchesTheSiteAndPutsItsProtectionBack) {
  std::uint8_t* site = codePage();
  auto* trampoline = static_cast<std::uint8_t*>(installDetour(
      reinterpret_cast<std::uintptr_t>(site), kPrologue, 10, reinterpret_cast<const void*>(&handler)));
  ASSERT_NE(trampoline, nullptr);
  EXPECT_EQ(site[0], 0xE9);
  std::int32_t displacement;
  std::memcpy(&displacement, site + 1, 4);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(site) + 5 + static_cast<std::uint32_t>(displacement),
            reinterpret_cast<std::uintptr_t>(&handler));
  EXPECT_EQ(std::vector<std::uint8_t>(site + 5, site + 10), std::vector<std::uint8_t>(5, 0x90));
  EXPECT_EQ(std::memcmp(trampoline, kPrologue, 10), 0);
  EXPECT_EQ(trampoline[10], 0xE9);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(site, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(log(), "");
}

TEST_F(DetourTest, ALengthOutsideFiveToTenIsRefusedByName) {
  std::uint8_t* site = codePage();
  const std::vector<std::uint8_t> before = bytesAt(site);
  for (int length : {4, 11, 0, -1}) {
    EXPECT_EQ(installDetour(reinterpret_cast<std::uintptr_t>(site), kPrologue, length,
                            reinterpret_cast<const void*>(&handler)),
              nullptr)
        << length;
  }
  EXPECT_EQ(bytesAt(site), before);
  const std::string at = hex(site);
  EXPECT_EQ(log(), "detour at " + at + ": 4 bytes cannot be taken (5 to 10), skipped\n" + "detour at " + at +
                       ": 11 bytes cannot be taken (5 to 10), skipped\n" + "detour at " + at +
                       ": 0 bytes cannot be taken (5 to 10), skipped\n" + "detour at " + at +
                       ": -1 bytes cannot be taken (5 to 10), skipped\n");
}

TEST_F(DetourTest, OtherBytesAreRefusedByName) {
  std::uint8_t* site = codePage();
  std::uint8_t other[10];
  std::memcpy(other, kPrologue, sizeof other);
  other[9] ^= 1;
  EXPECT_EQ(installDetour(reinterpret_cast<std::uintptr_t>(site), other, 10,
                          reinterpret_cast<const void*>(&handler)),
            nullptr);
  EXPECT_EQ(std::memcmp(site, kPrologue, sizeof kPrologue), 0);
  EXPECT_EQ(log(), "detour at " + hex(site) + ": unexpected bytes, skipped\n");
}

// A site that cannot be made writable is refused by name, and the trampoline made for it is given
// back: a hundred refusals hold no more memory than none.
TEST_F(DetourTest, ASiteWithoutWriteAccessIsRefusedByNameAndKeepsNoTrampoline) {
  std::uint8_t* site = lockedPage();
  const std::vector<std::uint8_t> before = bytesAt(site);
  ASSERT_EQ(installDetour(reinterpret_cast<std::uintptr_t>(site), kPrologue, 10,
                          reinterpret_cast<const void*>(&handler)),
            nullptr);
  EXPECT_EQ(log(), "detour at " + hex(site) + ": no write access, skipped\n");
  const long pages = mappedPages();
  for (int i = 0; i < 100; ++i) {
    installDetour(reinterpret_cast<std::uintptr_t>(site), kPrologue, 10,
                  reinterpret_cast<const void*>(&handler));
  }
  EXPECT_LT(mappedPages() - pages, 10) << "a trampoline page kept for each refused site";
  EXPECT_EQ(bytesAt(site), before);
}

TEST_F(DetourTest, AJumpWithoutWriteAccessIsRefusedByName) {
  std::uint8_t* site = lockedPage();
  // The file's page holds a prologue, not a jump: first that refusal, then a jump on a locked page.
  EXPECT_EQ(retargetJump(reinterpret_cast<std::uintptr_t>(site), reinterpret_cast<const void*>(&handler)),
            nullptr);
  const std::string path = folder_.file("jump.bin");
  std::string bytes = {'\xE9', 0, 0, 0, 0};
  bytes.resize(kPage, '\xCC');
  writeFile(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* jump = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(jump, MAP_FAILED);
  mappings_.push_back({jump, kPage});
  EXPECT_EQ(retargetJump(reinterpret_cast<std::uintptr_t>(jump), reinterpret_cast<const void*>(&handler)),
            nullptr);
  EXPECT_EQ(static_cast<const std::uint8_t*>(jump)[1], 0);
  EXPECT_EQ(log(), "detour at " + hex(site) + ": not a jump, skipped\n" + "detour at " + hex(jump) +
                       ": no write access, skipped\n");
}

// With the address space used up, no trampoline can be had: refused by name, the site untouched.
// In a child of its own, whose limit does not outlive it.
TEST_F(DetourTest, NoMemoryForTheTrampolineIsRefusedByName) {
  std::uint8_t* site = codePage();
  logLine("before");  // the log's buffer exists before memory runs out
  std::fflush(g_log);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(mappedPages()) * kPage;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    void* t = installDetour(reinterpret_cast<std::uintptr_t>(site), kPrologue, 10,
                            reinterpret_cast<const void*>(&handler));
    std::fflush(g_log);
    _exit(t == nullptr && std::memcmp(site, kPrologue, sizeof kPrologue) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log(), "before\ndetour at " + hex(site) + ": no memory for the trampoline, skipped\n");
}

}  // namespace
