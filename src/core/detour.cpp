/*
 * Redirects host code by writing relative jumps over it. installDetour finishes the trampoline
 * before it touches the site, so the way back to the original routine exists once the jump is in
 * place. retargetJump needs no trampoline, because the existing jump already names where to
 * continue. Both restore the page protection and flush the instruction cache after writing.
 */
#include "core/detour.h"

#include <cstring>

#include "core/host/hooksites.h"
#include "core/log.h"
#include "platform/win32.h"

namespace {

// The jump itself needs this many bytes; fewer would let it overwrite instructions that were not
// saved.
constexpr int kMinStolen = static_cast<int>(host::opcode::kJumpLength);
constexpr int kMaxStolen = 10;
static_assert(kMaxStolen + static_cast<int>(host::opcode::kJumpLength) <= kTrampolineSize,
              "the stolen bytes and the jump back fit in a trampoline");

std::uint8_t* bytesAt(std::uintptr_t address) { return reinterpret_cast<std::uint8_t*>(address); }

void writeJump(std::uint8_t* at, std::uintptr_t target) {
  // The displacement counts from the end of the jump: from 00401000 to 00500000 it is 00500000 -
  // 00401005 = 000FEFFB. For a target further back the unsigned subtraction wraps to the matching
  // negative value.
  const std::uint32_t displacement =
      static_cast<std::uint32_t>(target - (reinterpret_cast<std::uintptr_t>(at) + host::opcode::kJumpLength));
  at[0] = host::opcode::kJumpRel32;
  std::memcpy(at + 1, &displacement, sizeof displacement);
}

}  // namespace

void* installDetour(std::uintptr_t site, const std::uint8_t* expected, int length, const void* handler) {
  const unsigned at = static_cast<unsigned>(site);
  if (length < kMinStolen || length > kMaxStolen) {
    logLine("detour at %08X: %d bytes cannot be taken (%d to %d), skipped", at, length, kMinStolen,
            kMaxStolen);
    return nullptr;
  }
  std::uint8_t* code = bytesAt(site);
  if (std::memcmp(code, expected, static_cast<std::size_t>(length)) != 0) {
    logLine("detour at %08X: unexpected bytes, skipped", at);
    return nullptr;
  }

  auto* trampoline = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, kTrampolineSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  if (!trampoline) {
    logLine("detour at %08X: no memory for the trampoline, skipped", at);
    return nullptr;
  }
  std::memcpy(trampoline, code, static_cast<std::size_t>(length));
  // After the stolen instructions, execution continues at the first byte of the routine that was
  // not copied.
  writeJump(trampoline + length, site + static_cast<std::uintptr_t>(length));

  // The host's memory changes only from here on: after the comparison and a granted change
  // of protection.
  DWORD old = 0;
  if (!VirtualProtect(code, static_cast<SIZE_T>(length), PAGE_EXECUTE_READWRITE, &old)) {
    VirtualFree(trampoline, 0, MEM_RELEASE);
    logLine("detour at %08X: no write access, skipped", at);
    return nullptr;
  }
  writeJump(code, reinterpret_cast<std::uintptr_t>(handler));
  // Fills the rest of the stolen range, so no partial instruction is left behind the jump: a
  // length of 7 leaves two bytes to fill.
  std::memset(code + host::opcode::kJumpLength, host::opcode::kNop,
              static_cast<std::size_t>(length) - host::opcode::kJumpLength);
  VirtualProtect(code, static_cast<SIZE_T>(length), old, &old);
  FlushInstructionCache(GetCurrentProcess(), code, static_cast<SIZE_T>(length));
  return trampoline;
}

void* retargetJump(std::uintptr_t site, const void* handler) {
  std::uint8_t* code = bytesAt(site);
  if (code[0] != host::opcode::kJumpRel32) {
    logLine("detour at %08X: not a jump, skipped", static_cast<unsigned>(site));
    return nullptr;
  }
  // Must be read before writeJump overwrites it, as the old target is computed from it.
  std::uint32_t oldDisplacement = 0;
  std::memcpy(&oldDisplacement, code + 1, sizeof oldDisplacement);
  const std::uintptr_t next = site + host::opcode::kJumpLength;

  DWORD old = 0;
  if (!VirtualProtect(code, host::opcode::kJumpLength, PAGE_EXECUTE_READWRITE, &old)) {
    logLine("detour at %08X: no write access, skipped", static_cast<unsigned>(site));
    return nullptr;
  }
  writeJump(code, reinterpret_cast<std::uintptr_t>(handler));
  VirtualProtect(code, host::opcode::kJumpLength, old, &old);
  FlushInstructionCache(GetCurrentProcess(), code, host::opcode::kJumpLength);
  return reinterpret_cast<void*>(next + oldDisplacement);
}
