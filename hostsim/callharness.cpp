/*
 * Calls a 32-bit routine with chosen registers, arguments and stack alignment, and reports the
 * machine state it leaves behind. callGame and callGameFloat both go through call, which fills a
 * HarnessFrame, hands it to the assembly routine hs_harnessCall and turns what that recorded into
 * a CallResult. The assembly reaches the frame by fixed byte offsets, so the struct and the offset
 * list must change together. A result that breaks its convention also raises a count kept for the
 * whole process.
 */
#include "callharness.h"

#include <cstring>

namespace hostsim {

// The innermost harness call of this thread; the harness finds its frame through it after
// the callee returns, since no register or stack slot can be trusted at that point.
extern "C" {
// hs_harnessCall saves the old value in the frame's outer and puts it back before it returns, so a
// callee may itself enter the harness on the same thread.
thread_local HarnessFrame* hs_harnessTop = nullptr;
// The callee of the current call, so that the call instruction needs no register.
thread_local std::uint32_t hs_harnessTarget = 0;
}

// Ties each literal offset the assembly uses to the struct, so a moved field stops the build. For
// example, args starts at 16 and holds 20 words of 4 bytes, which puts eax at 96. The step from
// outer at 136 to popFloat at 140 holds only with 4-byte pointers.
#define HS_OFF(field) static_assert(offsetof(HarnessFrame, field) == HS_OFF_##field, #field)
#define HS_OFF_target 0
#define HS_OFF_ecx 4
#define HS_OFF_argCount 8
#define HS_OFF_stackSkew 12
#define HS_OFF_args 16
#define HS_OFF_eax 96
#define HS_OFF_edx 100
#define HS_OFF_espAtCall 104
#define HS_OFF_espAfter 108
#define HS_OFF_ebx 112
#define HS_OFF_esi 116
#define HS_OFF_edi 120
#define HS_OFF_ebp 124
#define HS_OFF_fpuStatusBefore 128
#define HS_OFF_fpuStatusAfter 130
#define HS_OFF_savedEsp 132
#define HS_OFF_outer 136
#define HS_OFF_popFloat 140
#define HS_OFF_st0 144
HS_OFF(target);
HS_OFF(ecx);
HS_OFF(argCount);
HS_OFF(stackSkew);
HS_OFF(args);
HS_OFF(eax);
HS_OFF(edx);
HS_OFF(espAtCall);
HS_OFF(espAfter);
HS_OFF(ebx);
HS_OFF(esi);
HS_OFF(edi);
HS_OFF(ebp);
HS_OFF(fpuStatusBefore);
HS_OFF(fpuStatusAfter);
HS_OFF(savedEsp);
HS_OFF(outer);
HS_OFF(popFloat);
HS_OFF(st0);
static_assert(kMaxCallArgs == 20, "the harness's argument area");

// Two steps are needed: HS_STR expands its argument first, so HS_STR(HS_OFF_eax) gives "96", where
// HS_STR2 alone would give the macro's name.
#define HS_STR2(x) #x
#define HS_STR(x) HS_STR2(x)

// clang-format off
__asm__(
    ".text\n"
    ".globl hs_harnessCall\n"
    ".type hs_harnessCall, @function\n"
    "hs_harnessCall:\n"
    ".intel_syntax noprefix\n"
    "  push ebp\n"
    "  push ebx\n"
    "  push esi\n"
    "  push edi\n"
    "  mov eax, [esp + 20]\n"
    "  mov edx, DWORD PTR gs:hs_harnessTop@ntpoff\n"
    "  mov [eax + " HS_STR(HS_OFF_outer) "], edx\n"
    "  mov [eax + " HS_STR(HS_OFF_savedEsp) "], esp\n"
    "  mov DWORD PTR gs:hs_harnessTop@ntpoff, eax\n"
    // Room for the arguments below the saved registers, then the chosen skew.
    "  mov ecx, [eax + " HS_STR(HS_OFF_argCount) "]\n"
    "  lea ecx, [ecx * 4 + 64]\n"
    "  mov edx, esp\n"
    "  sub edx, ecx\n"
    "  and edx, -16\n"
    "  add edx, [eax + " HS_STR(HS_OFF_stackSkew) "]\n"
    "  mov esp, edx\n"
    "  xor ecx, ecx\n"
    "1:\n"
    "  cmp ecx, [eax + " HS_STR(HS_OFF_argCount) "]\n"
    "  jae 2f\n"
    "  mov edx, [eax + " HS_STR(HS_OFF_args) " + ecx * 4]\n"
    "  mov [esp + ecx * 4], edx\n"
    "  inc ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  mov [eax + " HS_STR(HS_OFF_espAtCall) "], esp\n"
    "  fnstsw WORD PTR [eax + " HS_STR(HS_OFF_fpuStatusBefore) "]\n"
    "  mov edx, [eax + " HS_STR(HS_OFF_target) "]\n"
    "  mov DWORD PTR gs:hs_harnessTarget@ntpoff, edx\n"
    "  push " HS_STR(0x8D7) "\n"
    "  popfd\n"
    // From here on only moves: the flags stay as set.
    "  mov ecx, [eax + " HS_STR(HS_OFF_ecx) "]\n"
    "  mov ebx, " HS_STR(0xB0B1B2B3) "\n"
    "  mov esi, " HS_STR(0x51525354) "\n"
    "  mov edi, " HS_STR(0xD1D2D3D4) "\n"
    "  mov ebp, " HS_STR(0xE1E2E3E4) "\n"
    "  mov edx, " HS_STR(0xD5D6D7D8) "\n"
    "  mov eax, " HS_STR(0xA1A2A3A4) "\n"
    "  call DWORD PTR gs:hs_harnessTarget@ntpoff\n"
    ".globl hs_harnessReturn\n"
    "hs_harnessReturn:\n"
    "  push eax\n"
    "  mov eax, DWORD PTR gs:hs_harnessTop@ntpoff\n"
    "  pop DWORD PTR [eax + " HS_STR(HS_OFF_eax) "]\n"
    "  mov [eax + " HS_STR(HS_OFF_edx) "], edx\n"
    "  mov [eax + " HS_STR(HS_OFF_espAfter) "], esp\n"
    "  mov [eax + " HS_STR(HS_OFF_ebx) "], ebx\n"
    "  mov [eax + " HS_STR(HS_OFF_esi) "], esi\n"
    "  mov [eax + " HS_STR(HS_OFF_edi) "], edi\n"
    "  mov [eax + " HS_STR(HS_OFF_ebp) "], ebp\n"
    "  fnstsw WORD PTR [eax + " HS_STR(HS_OFF_fpuStatusAfter) "]\n"
    "  cmp DWORD PTR [eax + " HS_STR(HS_OFF_popFloat) "], 0\n"
    "  je 3f\n"
    "  fstp DWORD PTR [eax + " HS_STR(HS_OFF_st0) "]\n"
    "3:\n"
    "  mov esp, [eax + " HS_STR(HS_OFF_savedEsp) "]\n"
    "  mov edx, [eax + " HS_STR(HS_OFF_outer) "]\n"
    "  mov DWORD PTR gs:hs_harnessTop@ntpoff, edx\n"
    "  pop edi\n"
    "  pop esi\n"
    "  pop ebx\n"
    "  pop ebp\n"
    "  ret\n"
    ".att_syntax prefix\n"
    ".size hs_harnessCall, . - hs_harnessCall\n");
// clang-format on

static_assert(kSentinelEbx == 0xB0B1B2B3 && kSentinelEsi == 0x51525354 && kSentinelEdi == 0xD1D2D3D4 &&
                  kSentinelEbp == 0xE1E2E3E4 && kSentinelEax == 0xA1A2A3A4 && kSentinelEdx == 0xD5D6D7D8 &&
                  kSentinelFlags == 0x8D7,
              "the values the harness loads");

namespace {
unsigned g_conventionBreaks = 0;

// Bits 11 to 13 of the x87 status word hold TOP, the number (0 to 7) of the register at the top of
// the stack.
int fpuTop(std::uint16_t status) { return (status >> 11) & 7; }
}  // namespace

namespace {

// The assembly pops a float result only after it has noted the second status word, so such a
// result still shows as a depth change of 1, which is what keptConvention is told to expect.
CallResult call(std::uint32_t target, Convention convention, std::uint32_t self, const std::uint32_t* args,
                std::size_t argCount, std::uint32_t stackSkew, bool floatResult) {
  // The zeroing matters for st0: the assembly writes it only when popFloat is set, so other calls
  // report 0.
  HarnessFrame f{};
  f.popFloat = floatResult ? 1 : 0;
  f.target = target;
  f.ecx = convention == Convention::Thiscall ? self : kSentinelEcx;
  f.argCount = static_cast<std::uint32_t>(argCount > kMaxCallArgs ? kMaxCallArgs : argCount);
  // Keeps a multiple of 4 below 16: 4 stays 4 and 20 becomes 4. The assembly adds it to an address
  // rounded down to 16. The 64 spare bytes it reserves exceed the largest skew, 12, so the
  // arguments stay clear of the saved registers.
  f.stackSkew = stackSkew & 12;
  if (argCount) std::memcpy(f.args, args, f.argCount * 4);
  // The assembly restores esp and the four kept registers from its own saved copies, so this
  // function can go on even after a callee that changed them.
  hs_harnessCall(&f);

  CallResult r;
  r.eax = f.eax;
  r.espAtCall = f.espAtCall;
  // Positive when the callee removed arguments: three words popped give 12. Signed, so that words
  // left behind show as a negative number.
  r.stackPopped = static_cast<std::int32_t>(f.espAfter - f.espAtCall);
  // TOP counts down on a push: a callee that leaves one value behind moves it by -1.
  r.fpuDepthChange = (fpuTop(f.fpuStatusBefore) - fpuTop(f.fpuStatusAfter) + 8) % 8;
  // Turns 0 to 7 into a signed change. TOP 0 before and 7 after gives 1, one value left; TOP 7
  // before and 0 after gives 15 % 8 = 7, then -1, one value taken.
  if (r.fpuDepthChange > 4) r.fpuDepthChange -= 8;
  r.registersKept =
      f.ebx == kSentinelEbx && f.esi == kSentinelEsi && f.edi == kSentinelEdi && f.ebp == kSentinelEbp;
  r.st0 = f.st0;
  if (!keptConvention(r, convention, f.argCount, floatResult ? 1 : 0)) ++g_conventionBreaks;
  return r;
}

}  // namespace

CallResult callGame(std::uint32_t target, Convention convention, std::uint32_t self,
                    const std::uint32_t* args, std::size_t argCount, std::uint32_t stackSkew) {
  return call(target, convention, self, args, argCount, stackSkew, false);
}

CallResult callGameFloat(std::uint32_t target, Convention convention, std::uint32_t self,
                         const std::uint32_t* args, std::size_t argCount, std::uint32_t stackSkew) {
  return call(target, convention, self, args, argCount, stackSkew, true);
}

// Only Cdecl leaves the arguments to the caller; Stdcall and Thiscall must both pop them, so two
// words mean 8 bytes. Eax and edx are not compared, since a callee may change them.
bool keptConvention(const CallResult& r, Convention convention, std::size_t argCount, int fpuResults) {
  const std::int32_t popped = convention == Convention::Cdecl ? 0 : static_cast<std::int32_t>(argCount * 4);
  return r.registersKept && r.fpuDepthChange == fpuResults && r.stackPopped == popped;
}

unsigned conventionBreaks() { return g_conventionBreaks; }

// Copies the bits without converting the number: 1.0f gives 0x3F800000. memcpy keeps within the
// aliasing rules that a pointer cast would break.
std::uint32_t floatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float bitsFloat(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace hostsim
