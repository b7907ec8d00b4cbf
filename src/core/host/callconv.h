#pragma once
// Calling conventions of the host's routines and of the handlers entered in their place.
// The same attribute is spelled out on both builds: on 32-bit Linux a member function is
// cdecl, not thiscall, so nothing may rely on the compiler's default for methods.

#define LW_CDECL __attribute__((cdecl))
#define LW_STDCALL __attribute__((stdcall))
// First argument in ECX, the rest on the stack, the callee removes the stack arguments.
#define LW_THISCALL __attribute__((thiscall))
