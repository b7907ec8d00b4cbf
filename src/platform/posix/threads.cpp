// Threads and events on pthreads. A handle is a counted object that can be waited on: an event
// while it is set, a thread once it has ended. A thread is always detached and holds its own
// reference, so closing its handle at once (as the plugin does) never stops or leaks it.

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/signal_stack.h"
#include "platform/win32.h"

namespace {

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

enum class Kind { event, thread };

struct Waitable {
  Kind kind;
  pthread_mutex_t lock;
  pthread_cond_t changed;  // on the monotonic clock
  bool signalled;
  bool manualReset;
  int references;
  // Threads only.
  LPTHREAD_START_ROUTINE start;
  LPVOID param;
  pid_t tid;
};

Waitable* make(Kind kind, bool manualReset, bool signalled, int references) {
  auto* w = static_cast<Waitable*>(calloc(1, sizeof(Waitable)));
  if (!w) return nullptr;
  w->kind = kind;
  w->manualReset = manualReset;
  w->signalled = signalled;
  w->references = references;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&w->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  pthread_mutex_init(&w->lock, nullptr);
  return w;
}

void release(Waitable* w) {
  if (__atomic_sub_fetch(&w->references, 1, __ATOMIC_ACQ_REL) != 0) return;
  pthread_cond_destroy(&w->changed);
  pthread_mutex_destroy(&w->lock);
  free(w);
}

// The program that loads the plugin can refuse threads and events as a system short of them
// would, by exporting
//   int lwStandInRefuseCreate(const char* what);   "thread" or "event"; non-zero refuses
// Without it every creation is tried.
bool refused(const char* what) {
  using Refuse = int (*)(const char*);
  static const Refuse refuse = reinterpret_cast<Refuse>(dlsym(RTLD_DEFAULT, "lwStandInRefuseCreate"));
  return refuse && refuse(what) != 0;
}

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void* runThread(void* data) {
  auto* w = static_cast<Waitable*>(data);
  pthread_mutex_lock(&w->lock);
  w->tid = currentTid();
  pthread_cond_broadcast(&w->changed);
  pthread_mutex_unlock(&w->lock);

  void* signalStack = addSignalStack();
  w->start(w->param);
  dropSignalStack(signalStack);

  pthread_mutex_lock(&w->lock);
  w->signalled = true;
  pthread_cond_broadcast(&w->changed);
  pthread_mutex_unlock(&w->lock);
  release(w);
  return nullptr;
}

// Windows priorities as nice values above or below the process's own.
int niceOffset(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
  switch (priority) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    default: return priority < 0 ? 10 : -10;
  }
}

}  // namespace

extern "C" {

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID param, DWORD flags, LPDWORD threadId) {
  if (!start || (flags & CREATE_SUSPENDED) || refused("thread")) return nullptr;
  // One reference for the handle, one for the running thread.
  Waitable* w = make(Kind::thread, true, false, 2);
  if (!w) return nullptr;
  w->start = start;
  w->param = param;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const size_t smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (stackSize) pthread_attr_setstacksize(&attributes, stackSize < smallest ? smallest : stackSize);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, runThread, w);
  pthread_attr_destroy(&attributes);
  if (failed) {
    release(w);
    release(w);
    return nullptr;
  }
  // The id is the kernel's thread id, known once the thread runs.
  pthread_mutex_lock(&w->lock);
  while (!w->tid) pthread_cond_wait(&w->changed, &w->lock);
  const pid_t tid = w->tid;
  pthread_mutex_unlock(&w->lock);
  if (threadId) *threadId = static_cast<DWORD>(tid);
  return w;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  pid_t tid = 0;
  if (thread == kCurrentThread) {
    tid = currentTid();
  } else {
    auto* w = static_cast<Waitable*>(thread);
    if (!w || thread == kCurrentProcess || w->kind != Kind::thread) return FALSE;
    pthread_mutex_lock(&w->lock);
    tid = w->signalled ? 0 : w->tid;
    pthread_mutex_unlock(&w->lock);
    if (!tid) return FALSE;
  }
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base == -1 && errno) return FALSE;
  int nice = base + niceOffset(priority);
  if (nice > 19) nice = 19;
  if (nice < -20) nice = -20;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? TRUE : FALSE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  if (refused("event")) return nullptr;
  return make(Kind::event, manualReset != FALSE, initialState != FALSE, 1);
}

BOOL WINAPI SetEvent(HANDLE event) {
  auto* w = static_cast<Waitable*>(event);
  if (!w || event == kCurrentThread || event == kCurrentProcess || w->kind != Kind::event) return FALSE;
  pthread_mutex_lock(&w->lock);
  w->signalled = true;
  // An auto-reset event lets exactly one waiter through.
  if (w->manualReset)
    pthread_cond_broadcast(&w->changed);
  else
    pthread_cond_signal(&w->changed);
  pthread_mutex_unlock(&w->lock);
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto* w = static_cast<Waitable*>(object);
  if (!w || object == kCurrentThread || object == kCurrentProcess) return WAIT_FAILED;
  timespec deadline;
  if (milliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
  }
  pthread_mutex_lock(&w->lock);
  while (!w->signalled) {
    const int result = milliseconds == INFINITE ? pthread_cond_wait(&w->changed, &w->lock)
                                                : pthread_cond_timedwait(&w->changed, &w->lock, &deadline);
    if (result == ETIMEDOUT && !w->signalled) {
      pthread_mutex_unlock(&w->lock);
      return WAIT_TIMEOUT;
    }
  }
  if (!w->manualReset) w->signalled = false;
  pthread_mutex_unlock(&w->lock);
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  if (!object) return FALSE;
  if (object == kCurrentThread || object == kCurrentProcess) return TRUE;
  release(static_cast<Waitable*>(object));
  return TRUE;
}

}  // extern "C"
