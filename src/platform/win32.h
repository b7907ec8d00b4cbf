#pragma once
// The slice of the Windows API that the plugin calls. The Windows build gets the real API from
// <windows.h>; the Linux build (the one the stand-in host loads and the tests run) gets the same
// names from here, implemented on POSIX in platform/posix/. Code above this layer uses only what
// is declared below, so both builds compile the same sources.

#include <cstdint>

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The 16-bit pointer qualifiers the header still defines as empty words: they would eat the
// plugin's own names (a field called `near`).
#undef near
#undef far

#else  // POSIX

#include <cstdlib>

// The plugin's rand is the one the Windows runtime has (see posix/rand.cpp), so its range is too.
#undef RAND_MAX
#define RAND_MAX 0x7FFF

#define WINAPI __attribute__((stdcall))

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef short SHORT;
typedef int INT;
typedef unsigned int UINT;
typedef long LONG;
typedef unsigned long ULONG;
typedef unsigned long DWORD;
typedef unsigned long ULONG_PTR;
typedef unsigned long SIZE_T;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
typedef intptr_t(WINAPI* FARPROC)();

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_IMAGE 0x01000000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_GUARD 0x100

#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005UL
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001DUL
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094UL
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDUL
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFUL
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

#define CREATE_SUSPENDED 0x00000004UL

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_RETURN 0x0D
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_F1 0x70
#define VK_F11 0x7A

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  long long QuadPart;
};

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
typedef MEMORY_BASIC_INFORMATION* PMEMORY_BASIC_INFORMATION;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

// The integer registers of the faulting thread: all that the plugin and its tests read.
struct CONTEXT {
  DWORD ContextFlags;
  DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
  DWORD Ebp, Eip, SegCs, EFlags, Esp, SegSs;
};
typedef CONTEXT* PCONTEXT;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PVECTORED_EXCEPTION_HANDLER)(EXCEPTION_POINTERS* info);
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID param);

extern "C" {

// Modules. On Linux a module handle is the load address of the module's lowest segment (the
// stand-in host passes the plugin's to DllMain); a null handle means the main program.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Matches the file name of a loaded module without its folder, ignoring case.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

// Processes and threads.
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetCurrentProcessId(void);
HANDLE WINAPI GetCurrentThread(void);
// Threads are always detached: CloseHandle drops the handle, never the thread.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID param, DWORD flags, LPDWORD threadId);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
BOOL WINAPI CloseHandle(HANDLE object);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
// Waits on an event or on a thread's end.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
void WINAPI Sleep(DWORD milliseconds);

// Virtual memory.
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE with size 0 of what VirtualAlloc reserved, as a whole.
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, PDWORD oldProtect);
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
BOOL WINAPI FlushInstructionCache(HANDLE process, LPCVOID address, SIZE_T size);

// Faults. On Linux the handlers see SIGSEGV and SIGBUS as access violations, SIGFPE as an integer
// division by zero, SIGILL as an illegal instruction, and a SIGSEGV within 64 KiB of the stack
// pointer as a stack overflow. The thread that adds the first handler and every thread that
// CreateThread starts get an alternate signal stack, so that the handlers run after an overflow
// too. When every handler continues the search, the signal goes on to the handler installed
// before, else to the default action.
PVOID WINAPI AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);

// Files and ini profiles.
DWORD WINAPI GetFileAttributesA(LPCSTR path);
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR value,
                                      DWORD size, LPCSTR path);
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR path);

// Clocks.
void WINAPI GetLocalTime(LPSYSTEMTIME time);
DWORD WINAPI GetTickCount(void);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Keyboard, mouse and focus. On Linux they come from the program that loads the plugin: when it
// exports the C functions below (looked up by name at run time), they answer; without them no key
// is down and no window is in front.
//   short lwStandInKeyState(int vk);                       answers GetAsyncKeyState
//   void* lwStandInForegroundWindow(void);                 answers GetForegroundWindow
//   unsigned long lwStandInWindowProcessId(void* window);  the window's process; without it,
//                                                          every window belongs to this process
SHORT WINAPI GetAsyncKeyState(int vk);
HWND WINAPI GetForegroundWindow(void);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);

}  // extern "C"

#endif  // POSIX

// Methods of the host's classes take `this` in ECX on both builds; g++ for i386 Linux would
// otherwise pass it on the stack.
#ifndef THISCALL
#define THISCALL __attribute__((thiscall))
#endif

// A symbol that leaves the plugin's image (everything else stays hidden).
#if defined(_WIN32)
#define LW_EXPORT __declspec(dllexport)
#else
#define LW_EXPORT __attribute__((visibility("default")))
#endif

// The address range that a module's image occupies: [base, base + size). On Windows from the
// image's own PE headers; on Linux from the loader's program headers. False, with both zero, when
// the handle names no loaded module.
#if !defined(_WIN32)
bool moduleImageRange(HMODULE module, uintptr_t* base, uint32_t* size);
#else
inline bool moduleImageRange(HMODULE module, uintptr_t* base, uint32_t* size) {
  // The NT headers sit at the offset held at 0x3C of the image; SizeOfImage is their word at 0x50.
  constexpr uint32_t kNtHeadersOffsetField = 0x3C;
  constexpr uint32_t kSizeOfImageField = 0x50;
  *base = 0;
  *size = 0;
  if (!module) return false;
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  const uint32_t nt = *reinterpret_cast<const uint32_t*>(image + kNtHeadersOffsetField);
  *base = reinterpret_cast<uintptr_t>(module);
  *size = *reinterpret_cast<const uint32_t*>(image + nt + kSizeOfImageField);
  return true;
}
#endif
