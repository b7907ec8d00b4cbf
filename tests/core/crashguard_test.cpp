// The crash guard: its decisions on built exception records, and real faults made inside the
// plugin's code (the test-only entry) in forked children.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "core/testhooks.h"
#include "test_files.h"

namespace {

// Feeds faults to crashGuard and checks what it logs and whether it switches the plugin off. The
// first tests hand it built records with addresses around a pretend image, so nothing really
// faults; the later ones fork a child that registers the guard and faults for real. The guard
// works on globals: the image range splits inside from game code, g_doing names the work under
// way, and g_log and S take the outcome. These must be set before a fault is raised.
constexpr uintptr_t kBase = 0x10000000;
// The image covers kBase up to but not including kBase + kSize, so 0x101FFFFF is its last address.
constexpr uint32_t kSize = 0x00200000;
constexpr DWORD kBreakpoint = 0x80000003UL;

class CrashGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard clears S.Enabled and counts in globals, so a test would inherit the last one's
    // state without these resets.
    S = Settings{};
    g_logLines = 0;
    g_crashLogged = 0;
    g_gameCrashCount = 0;
    g_doing = nullptr;
    g_imageBase = kBase;
    g_imageSize = kSize;
    g_log = std::fopen(folder_.file("Limpwright.log").c_str(), "w");
    ASSERT_NE(g_log, nullptr);
  }
  void TearDown() override {
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    g_doing = nullptr;
  }
  // Builds the least the guard needs, a code and an address, and calls it directly. The address is
  // only compared and printed, so no memory has to exist there.
  static LONG fault(DWORD code, uintptr_t at) {
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<PVOID>(at);
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Eip = static_cast<DWORD>(at);
    EXCEPTION_POINTERS pointers = {&record, &context};
    // Copied after Eip is set, so the comparison below covers the context exactly as the guard
    // received it.
    const CONTEXT before = context;
    const LONG result = crashGuard(&pointers);
    // The guard never touches the thread's context.
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
    return result;
  }
  std::string logText() {
    // The file is read back by its path, so lines still in the stream's buffer would be missing
    // without this flush.
    if (g_log) std::fflush(g_log);
    return readFile(folder_.file("Limpwright.log"));
  }

  TempDir folder_;
};

// One fault and its outcome. expectedLog is the entire log, so an empty string means nothing may
// be written; enabledAfter is 0 just for the crashes inside the image.
struct FaultCase {
  const char* name;
  DWORD code;
  uintptr_t at;
  const char* doing;
  const char* expectedLog;
  int enabledAfter;
};

class CrashGuardCaseTest : public CrashGuardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrashGuardCaseTest, LogsAndSwitchesOffAsExpected) {
  const FaultCase& c = GetParam();
  g_doing = c.doing;
  // Logged or not, the fault is passed on to the next handler; the guard never swallows it.
  EXPECT_EQ(fault(c.code, c.at), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(logText(), c.expectedLog);
  EXPECT_EQ(S.Enabled, c.enabledAfter);
}

// The addresses sit on both sides of each border: kBase and kBase + kSize - 1 count as inside,
// kBase - 1 and kBase + kSize as outside. Inside, the logged offset is the address less the base.
// Outside, a line needs both an access violation and a g_doing text, and the plugin stays on.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashGuardCaseTest,
    ::testing::Values(
        FaultCase{"AccessViolationInside", EXCEPTION_ACCESS_VIOLATION, kBase + 0x1234, nullptr,
                  "CRASH inside Limpwright 0.13.2: code C0000005 at +00001234 (base 10000000)\n", 0},
        FaultCase{"IllegalInstructionAtTheImageStart", EXCEPTION_ILLEGAL_INSTRUCTION, kBase, nullptr,
                  "CRASH inside Limpwright 0.13.2: code C000001D at +00000000 (base 10000000)\n", 0},
        FaultCase{"DivisionInsideWhileDoing", EXCEPTION_INT_DIVIDE_BY_ZERO, kBase + 0x10, "wound mesh",
                  "CRASH inside Limpwright 0.13.2: code C0000094 at +00000010 (base 10000000) while doing: "
                  "wound mesh\n",
                  0},
        FaultCase{"StackOverflowAtTheImageEnd", EXCEPTION_STACK_OVERFLOW, kBase + kSize - 1, nullptr,
                  "CRASH inside Limpwright 0.13.2: code C00000FD at +001FFFFF (base 10000000)\n", 0},
        FaultCase{"BreakpointInsideIsNotLookedAt", kBreakpoint, kBase + 0x100, "wound mesh", "", 1},
        FaultCase{"AccessViolationJustPastTheImageWithoutDoing", EXCEPTION_ACCESS_VIOLATION, kBase + kSize,
                  nullptr, "", 1},
        FaultCase{"GameAccessViolationWhileDoing", EXCEPTION_ACCESS_VIOLATION, kBase - 1, "dismemberment",
                  "CRASH in game code at 0FFFFFFF while Limpwright was doing: dismemberment (please send "
                  "this log)\n",
                  1},
        FaultCase{"GameDivisionWhileDoingIsIgnored", EXCEPTION_INT_DIVIDE_BY_ZERO, 0x00401000,
                  "dismemberment", "", 1},
        FaultCase{"GameStackOverflowWhileDoingIsIgnored", EXCEPTION_STACK_OVERFLOW, 0x00401000,
                  "dismemberment", "", 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(CrashGuardTest, OnlyTheFirstTwoGameFaultsWhileDoingAreLogged) {
  fault(EXCEPTION_ACCESS_VIOLATION, 0x00401000);  // not doing anything: not counted
  g_doing = "blood spreading on the skin";
  // The third fault raises the count to 3 but writes no line, as the log holds the first two
  // alone.
  for (uintptr_t at : {0x00401000u, 0x00402000u, 0x00403000u}) fault(EXCEPTION_ACCESS_VIOLATION, at);
  EXPECT_EQ(logText(),
            "CRASH in game code at 00401000 while Limpwright was doing: blood spreading on the skin (please "
            "send this log)\n"
            "CRASH in game code at 00402000 while Limpwright was doing: blood spreading on the skin (please "
            "send this log)\n");
  EXPECT_EQ(g_gameCrashCount, 3);
  EXPECT_EQ(S.Enabled, 1);
  // Faults in game code have their own counter and leave the one for crashes inside at 0.
  EXPECT_EQ(g_crashLogged, 0);
}

TEST_F(CrashGuardTest, OnlyTheFirstCrashInsideIsLogged) {
  fault(EXCEPTION_ACCESS_VIOLATION, kBase + 0x20);
  // With the plugin on again, the second crash shows that a repeat is neither logged nor switches
  // it off.
  S.Enabled = 1;  // switched on again by the user
  fault(EXCEPTION_ILLEGAL_INSTRUCTION, kBase + 0x30);
  EXPECT_EQ(logText(), "CRASH inside Limpwright 0.13.2: code C0000005 at +00000020 (base 10000000)\n");
  EXPECT_EQ(g_crashLogged, 1);
  EXPECT_EQ(S.Enabled, 1);
}

TEST_F(CrashGuardTest, CrashLinesIgnoreTheLineCapAndFollowPendingLines) {
  S.LogLineCap = 85;
  for (int n = 1; n <= 90; ++n) logLine("line %d", n);
  // Lines 82..85 are still in the stream's buffer: they reach the file before the crash line.
  fault(EXCEPTION_ACCESS_VIOLATION, kBase + 0x40);
  EXPECT_EQ(g_logLines, 85);
  // Read without logText and its flush: the text is there only because the guard flushed the
  // stream itself.
  const std::string text = readFile(folder_.file("Limpwright.log"));
  EXPECT_NE(
      text.find("line 85\nCRASH inside Limpwright 0.13.2: code C0000005 at +00000040 (base 10000000)\n"),
      std::string::npos);
}

TEST_F(CrashGuardTest, WithoutALogTheCrashStillSwitchesOff) {
  std::fclose(g_log);
  // Cleared so that the guard sees no log and TearDown does not close the stream a second time.
  g_log = nullptr;
  EXPECT_EQ(fault(EXCEPTION_ACCESS_VIOLATION, kBase + 8), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(S.Enabled, 0);
  EXPECT_EQ(g_crashLogged, 1);
}

TEST_F(CrashGuardTest, UnknownImageHoldsNothing) {
  // A size of 0 makes the range empty, so even kBase counts as outside, and with no g_doing text
  // nothing is logged.
  g_imageSize = 0;
  fault(EXCEPTION_ACCESS_VIOLATION, kBase);
  EXPECT_EQ(S.Enabled, 1);
  EXPECT_EQ(logText(), "");
}

// Real faults: the guard added as the first vectored handler, the fault made inside this program,
// which plays the plugin's image here.

void callStrlenOnNull() {
  // Reading the pointer through volatile keeps the compiler from working out or dropping the call.
  // The fault then happens in the C library, outside this program's image.
  size_t (*volatile length)(const char*) = std::strlen;
  length(nullptr);
}

struct RealFault {
  const char* name;
  TestFault kind;
  const char* doing;
  int signal;
  const char* expectedLog;  // a regular expression of the whole log
  bool addressInEntry;      // the fault's address lies in lwTestFault itself
};

class RealFaultTest : public ::testing::TestWithParam<RealFault> {};

TEST_P(RealFaultTest, GuardLogsAndTheSignalGoesOn) {
  const RealFault& c = GetParam();
  TempDir folder;
  const std::string logPath = folder.file("Limpwright.log");
  uintptr_t base = 0;
  uint32_t size = 0;
  // Taken before the fork: the child inherits the same address space, so the parent can check the
  // logged base against its own value.
  ASSERT_TRUE(moduleImageRange(GetModuleHandleA(nullptr), &base, &size));

  // A real fault ends its process, so it is made in a child and the test program lives on to read
  // the log and the signal.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    S = Settings{};
    g_log = std::fopen(logPath.c_str(), "w");
    g_imageBase = base;
    g_imageSize = size;
    // The 1 puts the guard ahead of other vectored handlers.
    AddVectoredExceptionHandler(1, crashGuard);
    lwTestFault(static_cast<int>(c.kind), c.doing, callStrlenOnNull);
    // Reached only if no fault came; the parent then sees a normal exit and fails. _exit skips the
    // exit handlers and stream buffers copied from the parent.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Death by signal shows that the guard let the fault go on after logging it.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  const std::string text = readFile(logPath);
  std::smatch match;
  // regex_match has to cover the whole text, so a second line in the log would fail here.
  ASSERT_TRUE(std::regex_match(text, match, std::regex(c.expectedLog))) << text;
  if (c.addressInEntry) {
    EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), base);
    // Group 1 is the offset and group 2 the base, both in hex; their sum is the faulting address,
    // which must lie within 0x100 bytes of the start of lwTestFault.
    const uintptr_t at = base + std::stoul(match[1].str(), nullptr, 16);
    const uintptr_t entry = reinterpret_cast<uintptr_t>(&lwTestFault);
    EXPECT_GE(at, entry);
    EXPECT_LT(at, entry + 0x100);
  }
}

// A stack overflow arrives as SIGSEGV just like an access violation, so the logged code is what
// tells them apart. The pattern for the fault in other code has no groups, so its addressInEntry
// must stay false.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RealFaultTest,
    ::testing::Values(
        RealFault{"AccessViolation", TestFault::accessViolation, nullptr, SIGSEGV,
                  "CRASH inside Limpwright 0\\.13\\.2: code C0000005 at \\+([0-9A-F]{8}) \\(base "
                  "([0-9A-F]{8})\\)\n",
                  true},
        RealFault{
            "DivideByZero", TestFault::divideByZero, "wound mesh", SIGFPE,
            "CRASH inside Limpwright 0\\.13\\.2: code C0000094 at \\+([0-9A-F]{8}) \\(base ([0-9A-F]{8})\\) "
            "while doing: wound mesh\n",
            true},
        RealFault{"IllegalInstruction", TestFault::illegalInstruction, nullptr, SIGILL,
                  "CRASH inside Limpwright 0\\.13\\.2: code C000001D at \\+([0-9A-F]{8}) \\(base "
                  "([0-9A-F]{8})\\)\n",
                  true},
        RealFault{"StackOverflow", TestFault::stackOverflow, nullptr, SIGSEGV,
                  "CRASH inside Limpwright 0\\.13\\.2: code C00000FD at \\+([0-9A-F]{8}) \\(base "
                  "([0-9A-F]{8})\\)\n",
                  false},
        RealFault{
            "FaultInOtherCodeWhileDoing", TestFault::callOutside, "dismemberment", SIGSEGV,
            "CRASH in game code at [0-9A-F]{8} while Limpwright was doing: dismemberment \\(please send this "
            "log\\)\n",
            false}),
    [](const ::testing::TestParamInfo<RealFault>& info) { return info.param.name; });

}  // namespace
