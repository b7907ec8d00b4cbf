// The vectored exception handler on signals, in forked children: real faults reach the handlers
// with the code and address Windows would give, and when the handlers continue the search the
// signal goes on to the handler installed before, else to the default action.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

// Fault sites whose faulting instruction has a known address.
extern "C" void lwFaultWrite();
extern "C" void lwFaultWriteAt();
extern "C" void lwFaultDivide();
extern "C" void lwFaultDivideAt();
extern "C" void lwFaultIllegal();
// 32-bit x86 code. The At labels mark the faulting instruction itself, since the register set-up
// before it gives the function another address; ud2 comes first in its function and needs no
// second label. cltd extends the 7 into edx, as idivl divides edx:eax.
__asm__(R"(
    .text
    .hidden lwFaultWrite, lwFaultWriteAt, lwFaultDivide, lwFaultDivideAt, lwFaultIllegal
    .globl lwFaultWrite, lwFaultWriteAt, lwFaultDivide, lwFaultDivideAt, lwFaultIllegal
lwFaultWrite:
    xorl %eax, %eax
lwFaultWriteAt:
    movl $1, (%eax)
    ret
lwFaultDivide:
    xorl %ecx, %ecx
    movl $7, %eax
    cltd
lwFaultDivideAt:
    idivl %ecx
    ret
lwFaultIllegal:
    ud2
    ret
)");

namespace {

// What a handler saw, sent from the child through a pipe.
struct Seen {
  // 1 to 3 are the handlers that continue the search, 4 is skipStore, 5 the child's body after it
  // resumed, 10 and 11 the signal handlers installed earlier.
  int who;
  DWORD code;
  uintptr_t address;
  ULONG_PTR info[2];
};

// Set in the child alone, after the fork; the parent's copy stays -1.
int g_report = -1;

// Runs inside signal handlers, so it keeps to a stack record and a bare write. What is written
// stays in the pipe when the child dies right after. Without info, the fields other than who stay
// zero.
void report(int who, const EXCEPTION_POINTERS* info) {
  Seen seen;
  std::memset(&seen, 0, sizeof seen);
  seen.who = who;
  if (info) {
    seen.code = info->ExceptionRecord->ExceptionCode;
    seen.address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    seen.info[0] = info->ExceptionRecord->ExceptionInformation[0];
    seen.info[1] = info->ExceptionRecord->ExceptionInformation[1];
  }
  ssize_t written = write(g_report, &seen, sizeof seen);
  (void)written;
}

LONG WINAPI handlerA(EXCEPTION_POINTERS* info) {
  report(1, info);
  return EXCEPTION_CONTINUE_SEARCH;
}
LONG WINAPI handlerB(EXCEPTION_POINTERS* info) {
  report(2, info);
  return EXCEPTION_CONTINUE_SEARCH;
}
LONG WINAPI handlerC(EXCEPTION_POINTERS* info) {
  report(3, info);
  return EXCEPTION_CONTINUE_SEARCH;
}
// Steps over the 6-byte store of lwFaultWrite and lets the thread go on.
LONG WINAPI skipStore(EXCEPTION_POINTERS* info) {
  report(4, info);
  // The store is an opcode byte, an operand byte and a four-byte constant, 2 + 4 = 6, so Eip lands
  // on the ret. Left where it was, the same store would fault again.
  info->ContextRecord->Eip += 6;
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct ChildRun {
  int status = 0;
  std::vector<Seen> seen;
};

// Runs body in a forked child, so that a deadly signal ends the child and not the test run, and
// gives back its wait status with the reports in the order they were sent.
ChildRun inChild(const std::function<void()>& body) {
  ChildRun run;
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    g_report = fds[1];
    body();
    // Leaves without the exit handlers and buffered output copied from the parent. Status 0
    // therefore means that body returned.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop would not meet the end of the pipe
  // once the child is gone.
  close(fds[1]);
  Seen seen;
  while (read(fds[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen)) run.seen.push_back(seen);
  close(fds[0]);
  EXPECT_EQ(waitpid(child, &run.status, 0), child);
  return run;
}

// The volatile frame and the addition after the call keep the compiler from turning the recursion
// into a loop. Depth counts up from 0, so the stack runs out long before -1 could come round.
__attribute__((noinline)) int recurse(volatile int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return recurse(depth + 1) + frame[0];
}

void busError() {
  // An empty file, gone from its folder at once: the child dies before it could remove it.
  char name[] = "/tmp/lwbusXXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  // Mapping the empty file succeeds; it is the read of a page with no file data behind it that
  // raises SIGBUS.
  auto* mapped = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)mapped[0];  // beyond the end of the (empty) file
}

struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
  DWORD code;
  // Null where the fault lies in compiled C++ code, whose faulting instruction has no label.
  void (*at)();  // the faulting instruction, when known
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ReachesTheHandlerThenTheDefaultAction) {
  const FaultCase& c = GetParam();
  const ChildRun run = inChild([&] {
    AddVectoredExceptionHandler(1, handlerA);
    c.fault();
  });
  // Death by the signal itself shows that it was passed on to the default action after handlerA
  // declined it; a single report shows that the handler was not entered again on the way.
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), c.signal);
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_EQ(run.seen[0].code, c.code);
  if (c.at) {
    EXPECT_EQ(run.seen[0].address, reinterpret_cast<uintptr_t>(c.at));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FaultTest,
    ::testing::Values(FaultCase{"Segv", lwFaultWrite, SIGSEGV, EXCEPTION_ACCESS_VIOLATION, lwFaultWriteAt},
                      FaultCase{"Fpe", lwFaultDivide, SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO, lwFaultDivideAt},
                      FaultCase{"Ill", lwFaultIllegal, SIGILL, EXCEPTION_ILLEGAL_INSTRUCTION, lwFaultIllegal},
                      FaultCase{"Bus", busError, SIGBUS, EXCEPTION_ACCESS_VIOLATION, nullptr},
                      FaultCase{"StackOverflow", [] { recurse(0); }, SIGSEGV, EXCEPTION_STACK_OVERFLOW,
                                nullptr}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(VectoredExceptions, AccessViolationTellsTheKindAndAddressOfTheAccess) {
  const ChildRun run = inChild([] {
    AddVectoredExceptionHandler(1, handlerA);
    lwFaultWrite();
  });
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_EQ(run.seen[0].info[0], 1u);  // a write
  EXPECT_EQ(run.seen[0].info[1], 0u);  // at address 0
}

TEST(VectoredExceptions, FirstHandlersGoAheadOfTheOthers) {
  const ChildRun run = inChild([] {
    // A zero first argument appends and a nonzero one puts in front: A, then B A, then B A C, so
    // the reports read 2, 1, 3.
    AddVectoredExceptionHandler(0, handlerA);
    AddVectoredExceptionHandler(1, handlerB);
    AddVectoredExceptionHandler(0, handlerC);
    lwFaultIllegal();
  });
  ASSERT_EQ(run.seen.size(), 3u);
  EXPECT_EQ(run.seen[0].who, 2);
  EXPECT_EQ(run.seen[1].who, 1);
  EXPECT_EQ(run.seen[2].who, 3);
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGILL);
}

void previousWithInfo(int, siginfo_t*, void*) {
  report(10, nullptr);
  _exit(42);
}
void previousPlain(int) {
  report(11, nullptr);
  _exit(43);
}

TEST(VectoredExceptions, SignalGoesOnToTheHandlerInstalledBefore) {
  const ChildRun withInfo = inChild([] {
    struct sigaction before;
    std::memset(&before, 0, sizeof before);
    before.sa_sigaction = previousWithInfo;
    before.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &before, nullptr);
    // Added after sigaction, so that there is an earlier handler to pass the signal on to.
    AddVectoredExceptionHandler(1, handlerA);
    lwFaultWrite();
  });
  ASSERT_TRUE(WIFEXITED(withInfo.status));
  // Only previousWithInfo exits with 42, so the status proves that it was reached; 43 does the
  // same for previousPlain below.
  EXPECT_EQ(WEXITSTATUS(withInfo.status), 42);
  ASSERT_EQ(withInfo.seen.size(), 2u);
  EXPECT_EQ(withInfo.seen[0].who, 1);
  EXPECT_EQ(withInfo.seen[1].who, 10);

  const ChildRun plain = inChild([] {
    // signal installs the one-argument kind of handler, without SA_SIGINFO, so both ways of
    // calling an earlier handler are covered.
    signal(SIGFPE, previousPlain);
    AddVectoredExceptionHandler(1, handlerA);
    lwFaultDivide();
  });
  ASSERT_TRUE(WIFEXITED(plain.status));
  EXPECT_EQ(WEXITSTATUS(plain.status), 43);
  ASSERT_EQ(plain.seen.size(), 2u);
  EXPECT_EQ(plain.seen[1].who, 11);
}

TEST(VectoredExceptions, IgnoredSignalStillEndsTheProcess) {
  const ChildRun run = inChild([] {
    // Ignoring a real fault would only run the same store again without end, so the child is
    // expected to die after one report.
    signal(SIGSEGV, SIG_IGN);
    AddVectoredExceptionHandler(1, handlerA);
    lwFaultWrite();
  });
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
  EXPECT_EQ(run.seen.size(), 1u);
}

TEST(VectoredExceptions, SentSignalIsPassedOnToo) {
  const ChildRun run = inChild([] {
    AddVectoredExceptionHandler(1, handlerA);
    // No instruction faults here, so merely returning from the signal handler would not bring the
    // signal back; it has to be passed on for the child to die.
    raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_EQ(run.seen[0].code, EXCEPTION_ACCESS_VIOLATION);
}

TEST(VectoredExceptions, ContinueExecutionResumesWithTheHandlersContext) {
  const ChildRun run = inChild([] {
    AddVectoredExceptionHandler(1, skipStore);
    lwFaultWrite();
    report(5, nullptr);
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  ASSERT_EQ(run.seen.size(), 2u);
  EXPECT_EQ(run.seen[0].who, 4);
  EXPECT_EQ(run.seen[1].who, 5);
}

DWORD WINAPI overflowThread(LPVOID) {
  recurse(0);
  return 0;
}

TEST(VectoredExceptions, StackOverflowOnAThreadOfCreateThread) {
  const ChildRun run = inChild([] {
    AddVectoredExceptionHandler(1, handlerA);
    // With the thread's stack used up, the handler needs another one to run on, and Linux sets
    // alternate signal stacks per thread. At 512 bytes or more a call, 256 KiB is gone within 512
    // calls.
    HANDLE thread = CreateThread(nullptr, 256 * 1024, overflowThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
  });
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_EQ(run.seen[0].code, EXCEPTION_STACK_OVERFLOW);
}

}  // namespace
