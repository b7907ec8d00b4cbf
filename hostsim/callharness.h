#pragma once
// Calls into game code the way the game does, and reports what the call did to the
// caller's machine state: the stack pointer, the registers a callee must keep (ebx, esi,
// edi, ebp) and the depth of the x87 stack. Every call starts on a stack that is
// deliberately not 16-byte aligned, as the game's own calls are.
#include <cstddef>
#include <cstdint>

namespace hostsim {

constexpr unsigned kMaxCallArgs = 20;

// Values the harness loads into the callee-saved registers before the call.
constexpr std::uint32_t kSentinelEbx = 0xB0B1B2B3;
constexpr std::uint32_t kSentinelEsi = 0x51525354;
constexpr std::uint32_t kSentinelEdi = 0xD1D2D3D4;
constexpr std::uint32_t kSentinelEbp = 0xE1E2E3E4;
// eax, edx and the arithmetic flags carry nothing into a call, but a stub that claims to
// pass a call on untouched must not change them either.
constexpr std::uint32_t kSentinelEax = 0xA1A2A3A4;
constexpr std::uint32_t kSentinelEdx = 0xD5D6D7D8;
constexpr std::uint32_t kSentinelEcx = 0x0ECC0ECC;  // ECX of a call that is not a method call
constexpr std::uint32_t kSentinelFlags = 0x8D7;     // CF PF AF ZF SF OF set (and bit 1)
constexpr std::uint32_t kArithmeticFlags = 0x8D5;

struct HarnessFrame {
  // in
  std::uint32_t target;
  std::uint32_t ecx;        // `this` of a method call
  std::uint32_t argCount;   // 32-bit stack words
  std::uint32_t stackSkew;  // esp modulo 16 at the call instruction: 0, 4, 8 or 12
  std::uint32_t args[kMaxCallArgs];
  // out
  std::uint32_t eax;
  std::uint32_t edx;
  std::uint32_t espAtCall;  // after the arguments were pushed
  std::uint32_t espAfter;   // after the callee returned
  std::uint32_t ebx, esi, edi, ebp;
  std::uint16_t fpuStatusBefore;
  std::uint16_t fpuStatusAfter;
  // the harness's own bookkeeping
  std::uint32_t savedEsp;
  HarnessFrame* outer;
  // in: the callee leaves a float on the x87 stack; out: that float, popped
  std::uint32_t popFloat;
  float st0;
};

extern "C" void hs_harnessCall(HarnessFrame* frame);
// The harness's return address: where a callee entered from the harness goes back to.
extern "C" const char hs_harnessReturn[];

// What a call did, in the terms tests check.
struct CallResult {
  std::uint32_t eax = 0;
  std::int32_t stackPopped = 0;  // bytes of arguments the callee removed
  int fpuDepthChange = 0;        // x87 stack depth after minus before
  bool registersKept = false;    // ebx, esi, edi, ebp as the harness set them
  std::uint32_t espAtCall = 0;
  float st0 = 0;  // the float result of callGameFloat
};

enum class Convention { Cdecl, Stdcall, Thiscall };

// Calls `target` with `args` as 32-bit stack words (and `self` in ECX for a method).
// `stackSkew` is esp modulo 16 at the call; the default misaligns it as the game does.
CallResult callGame(std::uint32_t target, Convention convention, std::uint32_t self,
                    const std::uint32_t* args, std::size_t argCount, std::uint32_t stackSkew = 4);

// The same for a routine that returns a float on the x87 stack: the harness pops it into
// `st0` after noting the stack depth, which then has grown by one.
CallResult callGameFloat(std::uint32_t target, Convention convention, std::uint32_t self,
                         const std::uint32_t* args, std::size_t argCount, std::uint32_t stackSkew = 4);

// Whether a call left the caller's state as its convention promises; `fpuResults` values are
// expected on the x87 stack.
bool keptConvention(const CallResult& r, Convention convention, std::size_t argCount, int fpuResults = 0);

// Calls whose result broke their convention, counted since the start of the process.
unsigned conventionBreaks();

std::uint32_t floatBits(float f);
float bitsFloat(std::uint32_t bits);

}  // namespace hostsim
