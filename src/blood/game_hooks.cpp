#include <cmath>

#include "blood/driver.h"
#include "blood/drops.h"
#include "blood/pools.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/settings.h"

// The game's own blood routines, taken over while NewBlood is on: its blood particles become
// the plugin's mist and drops, its blood shadows the plugin's pools and stains.

namespace {

const vok::V3 kXAxis = {1.0f, 0.0f, 0.0f};
constexpr std::int32_t kMaxGameCount = 6;

// A pool of the game's blood shadow, in place of the game's.
bool isGameBlood(const void* texture, const float* position) {
  return S.Enabled && S.NewBlood && texture && position && texture == host::gameBloodTexture();
}

}  // namespace

std::uint32_t LW_THISCALL hookGameBloodFx(void* effects, const float* position, const float* direction,
                                          std::int32_t count, float f) {
  if (!S.Enabled || S.NewBlood != 1 || !position)
    return g_origBloodFx(effects, position, direction, count, f);
  std::uint32_t result = 0;
  if (S.KeepGameBlood) result = g_origBloodFx(effects, position, direction, count, f);
  count = count < 1 ? 1 : (count > kMaxGameCount ? kMaxGameCount : count);
  if (!S.Bleed) return result;
  const vok::V3 at = {position[0], position[1], position[2]};
  vok::V3 d = {0.0f, 0.0f, 1.0f};
  if (direction) {
    const vok::V3 given = {direction[0], direction[1], direction[2]};
    d = unitOr(given, d, 0.05f);
  }
  const float g = groundBelow(at, 2.0f);
  const int puffs = (count < 3 ? count : 3) + 2;
  for (int i = 0; i < puffs; ++i) {
    const float life = 0.25f + 0.25f * randomFraction();
    const float size = 0.03f + 0.03f * randomFraction();
    const float jx = 0.6f * randomFraction() - 0.3f;
    const float jy = 0.6f * randomFraction() - 0.3f;
    const float jz = 0.4f * randomFraction() - 0.1f;
    const float s = 0.6f + randomFraction();
    spawnMist(at + d * 0.03f, size, life, d * s + vok::V3{jx, jy, jz});
  }
  const int drops = 6 * count + 8;
  for (int i = 0; i < drops; ++i) {
    const float a = 2.0f * randomFraction() - 1.0f;
    const float b = 2.0f * randomFraction() - 1.0f;
    const float c = 1.6f * randomFraction() - 0.6f;
    const vok::V3 e = unitOr(d + vok::V3{a, b, c} * 0.55f, kXAxis);
    const float size = 0.0016f + 0.0029f * randomFraction();
    const float speed = 1.2f + 3.0f * randomFraction();
    AirDrop& drop = nextAirDrop();
    drop.position = at + e * 0.01f;
    drop.velocity = e * speed;
    drop.size = size;
    drop.stopHeight = g;
    drop.active = 1;
  }
  return result;
}

std::uint32_t LW_CDECL hookGameStain(std::uint8_t type, void* texture, const float* position, float axisAX,
                                     float axisAY, float axisBX, float axisBY, std::uint16_t value,
                                     std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, float f1,
                                     std::int32_t lifetimeMs, float f2) {
  if (!isGameBlood(texture, position)) {
    return g_origStain(type, texture, position, axisAX, axisAY, axisBX, axisBY, value, b1, b2, b3, f1,
                       lifetimeMs, f2);
  }
  const float w =
      std::fmax(std::sqrt(axisAX * axisAX + axisAY * axisAY), std::sqrt(axisBX * axisBX + axisBY * axisBY));
  const vok::V3 at = {position[0], position[1], position[2]};
  if (w >= 0.45f) {
    addPool(at, 1.05f * w, 7.0f);
  } else {
    addStain(at, std::fmax(0.8f * w, 0.03f), 0.0f, 0.0f);
  }
  return 1;
}

// Whether the blood-shadow request behind the retargeted jump becomes a pool of the plugin's.
extern "C" std::uint32_t LW_CDECL takeGamePool(const void* texture, const float* position) {
  if (!isGameBlood(texture, position)) return 0;
  addPool({position[0], position[1], position[2]}, 0.8f, 4.0f);
  return 1;
}

// The stub reads the request's texture and position (the third and fourth stack values) with
// every register and flag kept, asks takeGamePool, and either answers 1 itself or goes on at the
// jump's old target exactly as it was entered. On Linux the plugin is position independent: the
// old target is found through the global offset table from the stub's own address, with eax
// kept on the stack across the lookup, and `ret` makes the jump.
#define LW_ASM_STR2(x) #x
#define LW_ASM_STR(x) LW_ASM_STR2(x)
#define LW_ASM_SYMBOL(name) LW_ASM_STR(__USER_LABEL_PREFIX__) #name
extern "C" __attribute__((naked)) void hookGamePool() {
  __asm__(
      "  pushfl\n"
      "  pushal\n"
      // 36 bytes pushed: the first stack value lies at 40(%esp), the fourth (the position) at
      // 52(%esp), and after it is pushed the third (the texture) lies there in turn.
      "  pushl 52(%esp)\n"
      "  pushl 52(%esp)\n"
      "  call " LW_ASM_SYMBOL(takeGamePool) "\n"
      "  addl $8, %esp\n"
      "  testl %eax, %eax\n"
      "  jnz 2f\n"
      "  popal\n"
      "  popfl\n"
#if defined(_WIN32)
      "  jmp *" LW_ASM_SYMBOL(g_origPoolCall) "\n"
#else
      "  pushl %eax\n"
      "  call 1f\n"
      "1:\n"
      "  popl %eax\n"
      "  leal _GLOBAL_OFFSET_TABLE_+(.-1b)(%eax), %eax\n"
      "  movl " LW_ASM_SYMBOL(g_origPoolCall) "@GOTOFF(%eax), %eax\n"
      "  xchgl %eax, (%esp)\n"
      "  ret\n"
#endif
      "2:\n"
      "  popal\n"
      "  popfl\n"
      "  movl $1, %eax\n"
      "  ret\n");
}
