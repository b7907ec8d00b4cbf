// Modules: handles, file names (and how a name that does not fit is reported), exports and the
// image range, on a small library loaded from paths the tests choose.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_files.h"
#include "core/paths.h"
#include "platform/win32.h"

namespace {

// The test folder without symbolic links, as module file names are given.
std::string realFolder(const TempDir& folder) {
  char resolved[PATH_MAX];
  EXPECT_NE(realpath(folder.path().c_str(), resolved), nullptr);
  return resolved;
}

// A copy of the test module at `path`, loaded.
void* loadCopy(const std::string& path) {
  writeFile(path, readFile(LW_TEST_MODULE));
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  return library;
}

// A folder under `root` whose full path has exactly `length` characters, ending in '/'.
std::string folderOfLength(const std::string& root, size_t length) {
  std::string dir = root;
  while (length - dir.size() > 110) {
    dir += "/" + std::string(100, 'p');
    mkdir(dir.c_str(), 0700);
  }
  dir += "/" + std::string(length - dir.size() - 2, 'q');
  mkdir(dir.c_str(), 0700);
  return dir + "/";
}

TEST(Modules, LoadedLibraryByNameWithItsFileNameExportsAndRange) {
  TempDir folder;
  const std::string path = realFolder(folder) + "/Knobcabinet.asi";
  void* library = loadCopy(path);
  ASSERT_NE(library, nullptr);

  HMODULE module = GetModuleHandleA("knobcabinet.ASI");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetModuleHandleA(path.c_str()), module);
  EXPECT_EQ(GetModuleHandleA("Knobcabinet"), nullptr);
  EXPECT_EQ(GetModuleHandleA("Missing.asi"), nullptr);

  char name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(module, name, MAX_PATH), path.size());
  EXPECT_EQ(name, path);

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "lwTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Only the module's own exports: not what it reaches in the C library, not ordinals.
  EXPECT_EQ(GetProcAddress(module, "strlen"), nullptr);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(5)), nullptr);
  EXPECT_EQ(GetProcAddress(module, "lwNoSuchExport"), nullptr);

  uintptr_t base = 0;
  uint32_t size = 0;
  ASSERT_TRUE(moduleImageRange(module, &base, &size));
  EXPECT_EQ(base, reinterpret_cast<uintptr_t>(module));
  const auto code = reinterpret_cast<uintptr_t>(answer);
  EXPECT_GE(code, base);
  EXPECT_LT(code, base + size);
  EXPECT_EQ(size % 4096, 0u);
  dlclose(library);
}

TEST(Modules, MainProgram) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  uintptr_t base = 0;
  uint32_t size = 0;
  ASSERT_TRUE(moduleImageRange(self, &base, &size));
  const auto code = reinterpret_cast<uintptr_t>(&moduleImageRange);
  EXPECT_GE(code, base);
  EXPECT_LT(code, base + size);

  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  char name[PATH_MAX];
  EXPECT_EQ(GetModuleFileNameA(nullptr, name, sizeof name), std::strlen(exe));
  EXPECT_STREQ(name, exe);
}

TEST(Modules, UnknownHandle) {
  uintptr_t base = 1;
  uint32_t size = 1;
  EXPECT_FALSE(moduleImageRange(reinterpret_cast<HMODULE>(0x1000), &base, &size));
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(size, 0u);
  char name[16] = "unchanged";
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1000), name, sizeof name), 0u);
  EXPECT_STREQ(name, "");
}

// A module whose path fills the 260-character buffer: Windows cuts the name and returns the
// buffer's size; the plugin's folder is then refused rather than taken from a cut name.
TEST(Modules, NameThatFillsTheBufferIsReportedAndRefused) {
  TempDir folder;
  const std::string root = realFolder(folder);
  struct Case {
    size_t pathLength;
    bool fits;
  };
  for (const Case c : {Case{259, true}, Case{260, false}, Case{300, false}}) {
    const std::string caseRoot = root + "/" + std::to_string(c.pathLength);
    ASSERT_EQ(mkdir(caseRoot.c_str(), 0700), 0);
    const std::string dir = folderOfLength(caseRoot, c.pathLength - std::strlen("Plugin.asi"));
    const std::string path = dir + "Plugin.asi";
    ASSERT_EQ(path.size(), c.pathLength);
    void* library = loadCopy(path);
    ASSERT_NE(library, nullptr);
    HMODULE module = GetModuleHandleA(path.c_str());
    ASSERT_NE(module, nullptr);

    char name[kMaxPath];
    const DWORD length = GetModuleFileNameA(module, name, kMaxPath);
    EXPECT_EQ(length, c.fits ? c.pathLength : kMaxPath) << c.pathLength;
    EXPECT_EQ(std::string(name), path.substr(0, kMaxPath - 1)) << c.pathLength;

    char dirOut[kMaxPath];
    EXPECT_EQ(moduleFolder(module, dirOut), c.fits) << c.pathLength;
    EXPECT_EQ(std::string(dirOut), c.fits ? dir : "") << c.pathLength;
    dlclose(library);
  }
}

}  // namespace
