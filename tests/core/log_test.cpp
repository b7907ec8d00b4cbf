// The log: when lines reach the file, the line cap, pointer formatting; and the fault budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "test_files.h"

namespace {

// Drives logLine, hexPointerFormat and countFault and compares what they produce with exact
// expected text. Log lines go to a real file in a temporary folder through the global g_log, which
// SetUp opens and TearDown closes. onDisk() shows what the logger has flushed by itself, while
// everything() flushes first, so a test of flushing must use the former. The line count, the fault
// count and S are global too and are reset before a test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = Settings{};
    g_logLines = 0;
    g_faultCount = 0;
    g_log = std::fopen(path().c_str(), "w");
    ASSERT_NE(g_log, nullptr);
    // A buffer far larger than the lines, so that only the logger's flushes reach the file.
    ASSERT_EQ(setvbuf(g_log, buffer_, _IOFBF, sizeof buffer_), 0);
  }
  void TearDown() override {
    // Two tests close the log themselves and leave g_log null, hence the check. The stream must be
    // closed here, while buffer_ still exists, because its remaining bytes are written from there.
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
  }
  std::string path() const { return folder_.file("Limpwright.log"); }
  // What has reached the file so far, without flushing.
  std::string onDisk() const { return readFile(path()); }
  std::string everything() {
    std::fflush(g_log);
    return readFile(path());
  }
  static bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first: with a text shorter than the tail the subtraction would wrap and
    // compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  TempDir folder_;
  char buffer_[1 << 20];
};

TEST_F(LogTest, FirstEightyLinesAndThenEveryTenthReachTheFileAtOnce) {
  for (int n = 1; n <= 101; ++n) {
    logLine("line %d", n);
    // Lines 1..81 are flushed (81 has 80 lines before it); 82..90 wait for 91; 92..100 for 101.
    const int flushedThrough = n <= 81 ? n : n - (n - 1) % 10;
    const std::string text = onDisk();
    EXPECT_TRUE(endsWith(text, "line " + std::to_string(flushedThrough) + "\n")) << "after line " << n;
    EXPECT_EQ(text.find("line " + std::to_string(flushedThrough + 1) + "\n"), std::string::npos)
        << "after line " << n;
  }
  EXPECT_EQ(g_logLines, 101);
}

TEST_F(LogTest, StopsAtTheLineCap) {
  for (int n = 1; n <= 4005; ++n) logLine("line %d", n);
  const std::string text = everything();
  EXPECT_TRUE(endsWith(text, "\nline 4000\n"));
  // Counting line breaks shows that the five lines past the cap leave no trace, not even a notice.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4000);
  EXPECT_EQ(g_logLines, 4000);
}

TEST_F(LogTest, WithoutAFileNothingIsCounted) {
  std::fclose(g_log);
  g_log = nullptr;
  logLine("dropped");
  EXPECT_EQ(g_logLines, 0);
}

TEST_F(LogTest, PointersPrintAsEightUpperCaseHexDigits) {
  logLine("ped %p: %d %s", reinterpret_cast<void*>(0x1234abcd), 5, "x");
  logLine("null %p", static_cast<void*>(nullptr));
  logLine("%p %p|%.2f|%lu|%%p|%5d", reinterpret_cast<void*>(0xA), reinterpret_cast<void*>(0xffffffff), 1.5,
          7ul, 3);
  logLine("%08lX %x", 0xC0000005ul, 0xabcu);
  EXPECT_EQ(everything(),
            "ped 1234ABCD: 5 x\n"
            "null 00000000\n"
            "0000000A FFFFFFFF|1.50|7|%p|    3\n"
            "C0000005 abc\n");
}

TEST(HexPointerFormat, RewritesOnlyPointerConversions) {
  char out[64];
  EXPECT_STREQ(hexPointerFormat("a %p b %-4p c %s", out, sizeof out), "a %08X b %08X c %s");
  // A star takes its width from an argument, so %*p is left alone; dropping the star would shift
  // the arguments after it.
  EXPECT_STREQ(hexPointerFormat("%%p %I64d %hhu %*p", out, sizeof out), "%%p %I64d %hhu %*p");
  EXPECT_STREQ(hexPointerFormat("trailing %", out, sizeof out), "trailing %");
  // Too long for the buffer: the format is used as it is.
  const char* longFormat = "0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 %p";
  // Compares addresses, not text: the 68-character format does not fit in 64 bytes, so the caller
  // gets its own pointer back.
  EXPECT_EQ(hexPointerFormat(longFormat, out, sizeof out), longFormat);
}

struct BudgetCase {
  const char* name;
  int maxFaults;
  int faults;
  const char* expectedLog;
};

class FaultBudgetTest : public LogTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(FaultBudgetTest, SwitchesOffWhenSpent) {
  const BudgetCase& c = GetParam();
  S.MaxFaults = c.maxFaults;
  for (int i = 0; i < c.faults; ++i) countFault("skeleton not usable");
  EXPECT_EQ(everything(), c.expectedLog);
  EXPECT_EQ(g_faultCount, c.faults);
  // With 8 allowed, 7 faults leave the plugin on and 9 switch it off; a budget of 0 or -3 is
  // already spent at the first fault.
  EXPECT_EQ(S.Enabled, c.faults >= c.maxFaults ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, FaultBudgetTest,
    ::testing::Values(
        BudgetCase{
            "SevenOfEightStaysOn", 8, 7,
            "fault 1/8: skeleton not usable\nfault 2/8: skeleton not usable\nfault 3/8: skeleton not usable\n"
            "fault 4/8: skeleton not usable\nfault 5/8: skeleton not usable\nfault 6/8: skeleton not usable\n"
            "fault 7/8: skeleton not usable\n"},
        BudgetCase{
            "EighthOfEightSwitchesOffOnce", 8, 9,
            "fault 1/8: skeleton not usable\nfault 2/8: skeleton not usable\nfault 3/8: skeleton not usable\n"
            "fault 4/8: skeleton not usable\nfault 5/8: skeleton not usable\nfault 6/8: skeleton not usable\n"
            "fault 7/8: skeleton not usable\nfault 8/8: skeleton not usable\n"
            "too many internal errors, Limpwright switched off for this session\n"
            "fault 9/8: skeleton not usable\n"},
        BudgetCase{"ZeroSwitchesOffAtTheFirst", 0, 1,
                   "fault 1/0: skeleton not usable\n"
                   "too many internal errors, Limpwright switched off for this session\n"},
        BudgetCase{"NegativeSwitchesOffAtTheFirst", -3, 1,
                   "fault 1/-3: skeleton not usable\n"
                   "too many internal errors, Limpwright switched off for this session\n"}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST_F(LogTest, BudgetDoesNotRefillWhenTheUserSwitchesBackOn) {
  S.MaxFaults = 2;
  countFault("fall task not created");
  countFault("fall task not created");
  ASSERT_EQ(S.Enabled, 0);
  S.Enabled = 1;
  // The count is still 2 after Enabled is set back to 1, so this is fault 3 of 2: it switches off
  // at once and repeats the message.
  countFault("non-finite particle");
  EXPECT_EQ(S.Enabled, 0);
  EXPECT_TRUE(endsWith(everything(),
                       "fault 3/2: non-finite particle\n"
                       "too many internal errors, Limpwright switched off for this session\n"));
}

TEST_F(LogTest, BudgetSwitchesOffWithoutALog) {
  std::fclose(g_log);
  g_log = nullptr;
  S.MaxFaults = 1;
  // Counting and switching off must not depend on the fault line being written.
  countFault("skeleton not usable");
  EXPECT_EQ(S.Enabled, 0);
}

}  // namespace
