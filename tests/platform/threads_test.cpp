// Threads and events: a thread runs its routine and can be waited for; closing its handle at once
// leaves it running; auto-reset events let one waiter through, manual-reset events all; waits
// time out.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/win32.h"

namespace {

struct Work {
  HANDLE go;
  HANDLE done;
  // Atomic because two waiters may count at the same moment.
  std::atomic<int> passed{0};
  std::atomic<DWORD> tid{0};
  int nice = 0;
};

DWORD WINAPI waitAndCount(LPVOID param) {
  auto* work = static_cast<Work*>(param);
  work->tid = static_cast<DWORD>(syscall(SYS_gettid));
  // The half-second limit lets a waiter that is not let through end by itself, well inside the
  // 5000 ms the tests wait for it.
  if (WaitForSingleObject(work->go, 500) == WAIT_OBJECT_0) ++work->passed;
  SetEvent(work->done);
  return 0;
}

TEST(Threads, ThreadRunsItsRoutineAndItsEndCanBeAwaited) {
  Work work;
  work.go = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  work.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, waitAndCount, &work, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(work.passed, 1);
  EXPECT_EQ(id, work.tid.load());
  EXPECT_TRUE(CloseHandle(thread));
  CloseHandle(work.go);
  CloseHandle(work.done);
}

TEST(Threads, ClosingTheHandleAtOnceLeavesTheThreadRunning) {
  Work work;
  work.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  work.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(CreateThread(nullptr, 0, waitAndCount, &work, 0, nullptr)));
  // An auto-reset event stays set until a wait takes it, so this works even if the thread has not
  // reached its wait yet.
  SetEvent(work.go);
  // With the thread's handle gone, done is the sign that it ran; passed is counted before done is
  // set, so the next check sees it.
  EXPECT_EQ(WaitForSingleObject(work.done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(work.passed, 1);
  CloseHandle(work.go);
  CloseHandle(work.done);
}

TEST(Events, AutoResetLetsOneWaiterThroughPerSet) {
  Work work;
  work.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  work.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE first = CreateThread(nullptr, 0, waitAndCount, &work, 0, nullptr);
  HANDLE second = CreateThread(nullptr, 0, waitAndCount, &work, 0, nullptr);
  // One set for two waiters: the wait that takes it resets the event, so one thread adds to passed
  // and the other gives up after 500 ms.
  SetEvent(work.go);
  ASSERT_EQ(WaitForSingleObject(work.done, 5000), WAIT_OBJECT_0);
  // The other waiter times out.
  WaitForSingleObject(first, 5000);
  WaitForSingleObject(second, 5000);
  EXPECT_EQ(work.passed, 1);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(work.go);
  CloseHandle(work.done);
}

TEST(Events, ManualResetLetsEveryWaiterThroughAndStaysSet) {
  Work work;
  work.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  work.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE first = CreateThread(nullptr, 0, waitAndCount, &work, 0, nullptr);
  HANDLE second = CreateThread(nullptr, 0, waitAndCount, &work, 0, nullptr);
  // The event stays set, so a thread that reaches its wait only later passes as well and the count
  // comes to 2.
  SetEvent(work.go);
  WaitForSingleObject(first, 5000);
  WaitForSingleObject(second, 5000);
  EXPECT_EQ(work.passed, 2);
  EXPECT_EQ(WaitForSingleObject(work.go, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(work.go);
  CloseHandle(work.done);
}

TEST(Events, WaitTimesOutAndAutoResetConsumesTheSignal) {
  // Created set: the first wait takes the signal, the second finds it gone without waiting, the
  // third runs out its 30 ms.
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  CloseHandle(event);
}

DWORD WINAPI lowerItself(LPVOID param) {
  auto* work = static_cast<Work*>(param);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  // Linux keeps the nice value per thread, so asking with the thread's id gives this thread's
  // value and not the main thread's.
  work->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return 0;
}

TEST(Threads, BelowNormalPriorityRunsNicer) {
  Work work;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  HANDLE thread = CreateThread(nullptr, 0, lowerItself, &work, 0, nullptr);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  // A higher nice value means a lower priority; base stands in for 0 because the test run may
  // itself have been started with another value.
  EXPECT_GT(work.nice, base);
}

}  // namespace
