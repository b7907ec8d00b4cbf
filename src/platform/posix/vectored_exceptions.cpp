// Vectored exception handlers on signals. A hardware fault arrives as a signal on the faulting
// thread; it is turned into the exception record Windows would give, shown to every handler in
// turn, and when all of them continue the search it goes on as if they were not there: to the
// handler that was installed before ours, else to the default action, which ends the process.

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "platform/posix/signal_stack.h"
#include "platform/win32.h"

namespace {

constexpr int kMaxHandlers = 16;
constexpr size_t kSignalStackSize = 64 * 1024;
// A fault this close to the stack pointer is the stack running into its guard: the frames around
// the stack pointer are mapped otherwise.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

PVECTORED_EXCEPTION_HANDLER g_handlers[kMaxHandlers];
int g_handlerCount;
bool g_signalsTaken;
struct sigaction g_before[NSIG];

DWORD exceptionCode(int signal, const siginfo_t* info, uintptr_t stackPointer) {
  switch (signal) {
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGSEGV: {
      const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
      const uintptr_t distance = at > stackPointer ? at - stackPointer : stackPointer - at;
      if (info->si_code > 0 && distance <= kStackOverflowReach) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& before = g_before[signal];
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    if (before.sa_flags & SA_SIGINFO)
      before.sa_sigaction(signal, info, context);
    else
      before.sa_handler(signal);
    return;
  }
  // Nobody else takes it: the default action, as for an exception that no one handles. An ignored
  // fault would only come back at once.
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // A fault comes back by itself when the instruction runs again; a signal that was sent does not.
  if (info->si_code <= 0) raise(signal);
}

void onFault(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* r = uc->uc_mcontext.gregs;

  CONTEXT regs;
  memset(&regs, 0, sizeof regs);
  regs.Edi = static_cast<DWORD>(r[REG_EDI]);
  regs.Esi = static_cast<DWORD>(r[REG_ESI]);
  regs.Ebx = static_cast<DWORD>(r[REG_EBX]);
  regs.Edx = static_cast<DWORD>(r[REG_EDX]);
  regs.Ecx = static_cast<DWORD>(r[REG_ECX]);
  regs.Eax = static_cast<DWORD>(r[REG_EAX]);
  regs.Ebp = static_cast<DWORD>(r[REG_EBP]);
  regs.Eip = static_cast<DWORD>(r[REG_EIP]);
  regs.SegCs = static_cast<DWORD>(r[REG_CS]);
  regs.EFlags = static_cast<DWORD>(r[REG_EFL]);
  regs.Esp = static_cast<DWORD>(r[REG_ESP]);
  regs.SegSs = static_cast<DWORD>(r[REG_SS]);

  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof record);
  record.ExceptionCode = exceptionCode(signal, info, regs.Esp);
  record.ExceptionAddress = reinterpret_cast<PVOID>(regs.Eip);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    // Windows gives the kind of access (1 = write, from the page-fault error code) and the address.
    constexpr greg_t kPageFaultWrite = 2;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = (signal == SIGSEGV && (r[REG_ERR] & kPageFaultWrite)) ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers = {&record, &regs};

  const int count = __atomic_load_n(&g_handlerCount, __ATOMIC_ACQUIRE);
  for (int i = 0; i < count; ++i) {
    PVECTORED_EXCEPTION_HANDLER handler = __atomic_load_n(&g_handlers[i], __ATOMIC_ACQUIRE);
    if (!handler || handler(&pointers) != EXCEPTION_CONTINUE_EXECUTION) continue;
    // Resumed with the context as the handler left it.
    r[REG_EDI] = static_cast<greg_t>(regs.Edi);
    r[REG_ESI] = static_cast<greg_t>(regs.Esi);
    r[REG_EBX] = static_cast<greg_t>(regs.Ebx);
    r[REG_EDX] = static_cast<greg_t>(regs.Edx);
    r[REG_ECX] = static_cast<greg_t>(regs.Ecx);
    r[REG_EAX] = static_cast<greg_t>(regs.Eax);
    r[REG_EBP] = static_cast<greg_t>(regs.Ebp);
    r[REG_EIP] = static_cast<greg_t>(regs.Eip);
    r[REG_EFL] = static_cast<greg_t>(regs.EFlags);
    r[REG_ESP] = static_cast<greg_t>(regs.Esp);
    errno = savedErrno;
    return;
  }
  passOn(signal, info, context);
  errno = savedErrno;
}

void takeSignals() {
  struct sigaction ours;
  memset(&ours, 0, sizeof ours);
  ours.sa_sigaction = onFault;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &ours, &g_before[signal]);
}

}  // namespace

void* addSignalStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return nullptr;
  void* memory =
      mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack;
  memset(&stack, 0, sizeof stack);
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kSignalStackSize);
    return nullptr;
  }
  return memory;
}

void dropSignalStack(void* stack) {
  if (!stack) return;
  stack_t off;
  memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack, kSignalStackSize);
}

extern "C" PVOID WINAPI AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (!handler) return nullptr;
  const int count = g_handlerCount;
  if (count >= kMaxHandlers) return nullptr;
  if (first) {
    // Entries move up before the count grows: a fault meanwhile may see one handler twice, never a
    // torn entry.
    for (int i = count; i > 0; --i) __atomic_store_n(&g_handlers[i], g_handlers[i - 1], __ATOMIC_RELEASE);
    __atomic_store_n(&g_handlers[0], handler, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&g_handlers[count], handler, __ATOMIC_RELEASE);
  }
  __atomic_store_n(&g_handlerCount, count + 1, __ATOMIC_RELEASE);
  addSignalStack();
  if (!g_signalsTaken) {
    g_signalsTaken = true;
    takeSignals();
  }
  return reinterpret_cast<PVOID>(handler);
}
