#include "core/hooks.h"

#include <type_traits>

#include "core/detour.h"
#include "core/host/access.h"
#include "core/host/addresses.h"
#include "core/host/hooksites.h"
#include "core/log.h"
#include "core/menu.h"
#include "core/settings_host.h"
#include "core/settings.h"

DamageFn g_origDamage = nullptr;
PreRenderFn g_origPreRender = nullptr;
RenderFn g_origRender = nullptr;
ExplosionFn g_origExplosion = nullptr;
BulletImpactFn g_origBulletImpact = nullptr;
FrameFn g_origFrame = nullptr;
SceneFn g_origScene = nullptr;
PlayerFn g_origPlayer = nullptr;
StainFn g_origStain = nullptr;
BloodFxFn g_origBloodFx = nullptr;
extern "C" {
void* g_origPoolCall = nullptr;
}
VehicleFn g_origVehicle = nullptr;
HudFn g_origHud = nullptr;

// ---- Handlers ----------------------------------------------------------------------------
// Each runs the host's routine through its row's trampoline with the arguments it was given.
// The reactions' own handlers (damage, ped pre-render, ped render, explosion, the per-frame
// world update, ped hit by a vehicle) live with the reactions, the bullet impact's with the gore
// pipeline, the player's control hook (playerFightTick) with the fight in reactions/, the blood's
// (scene render, stains, particles, pools) with the blood.

// ---- The table ---------------------------------------------------------------------------

namespace {

template <auto& Slot>
void storeTrampoline(void* p) {
  Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(p);
}

struct HookRow {
  host::Address site;
  const host::SiteBytes* bytes;  // null: the row retargets a jump
  const void* handler;
  void (*store)(void*);
  const char* missingLine;  // logged right after a failed attempt, when there is one
};

template <class Fn>
const void* entry(Fn fn) {
  return reinterpret_cast<const void*>(fn);
}

// Installation order. Rows 1 to 3 are required (checked by DllMain); rows 9 to 11 share one
// line after row 11; row 13's line is the menu line after the table.
const HookRow kHookRows[] = {
    {host::site::kDamage, &host::sitebytes::kDamage, entry(&onDamageEvent), &storeTrampoline<g_origDamage>,
     nullptr},
    {host::site::kPedPreRender, &host::sitebytes::kPedPreRender, entry(&pedPreRender),
     &storeTrampoline<g_origPreRender>, nullptr},
    {host::site::kPedRender, &host::sitebytes::kPedRender, entry(&renderPedHook),
     &storeTrampoline<g_origRender>, nullptr},
    {host::site::kExplosion, &host::sitebytes::kExplosion, entry(&onExplosion),
     &storeTrampoline<g_origExplosion>,
     "explosion hook not installed: blasts react only through weapon damage"},
    {host::site::kBulletImpact, &host::sitebytes::kBulletImpact, entry(&onBulletImpact),
     &storeTrampoline<g_origBulletImpact>, "bullet impact hook not installed: cuts at the bone's middle"},
    {host::site::kWorldUpdate, &host::sitebytes::kWorldUpdate, entry(&frameTick),
     &storeTrampoline<g_origFrame>, nullptr},
    {host::site::kSceneRender, &host::sitebytes::kSceneRender, entry(&sceneHook),
     &storeTrampoline<g_origScene>,
     "scene hook not installed: cut-off parts vanish when their ped is off the screen"},
    {host::site::kPlayerControl, &host::sitebytes::kPlayerControl, entry(&playerFightTick),
     &storeTrampoline<g_origPlayer>, "player hook not installed: VOK Fight off"},
    {host::site::kGroundShadow, &host::sitebytes::kGroundShadow, entry(&hookGameStain),
     &storeTrampoline<g_origStain>, nullptr},
    {host::site::kBloodParticles, &host::sitebytes::kBloodParticles, entry(&hookGameBloodFx),
     &storeTrampoline<g_origBloodFx>, nullptr},
    {host::site::kBloodShadowJump, nullptr, entry(&hookGamePool), &storeTrampoline<g_origPoolCall>, nullptr},
    {host::site::kPedHitByVehicle, &host::sitebytes::kPedHitByVehicle, entry(&vehicleHook),
     &storeTrampoline<g_origVehicle>, "vehicle hook not installed: no reactions to cars"},
    {host::site::kHudDraw, &host::sitebytes::kHudDraw, entry(&menuHook), &storeTrampoline<g_origHud>,
     nullptr},
};
static_assert(sizeof kHookRows / sizeof kHookRows[0] == 13, "thirteen hooks");

}  // namespace

void installHooks() {
  for (const HookRow& row : kHookRows) {
    void* result = row.bytes ? installDetour(row.site, row.bytes->bytes, row.bytes->length, row.handler)
                             : retargetJump(row.site, row.handler);
    row.store(result);
    if (!result && row.missingLine) logLine("%s", row.missingLine);
    if (row.site == host::site::kBloodShadowJump && (!g_origStain || !g_origBloodFx || !g_origPoolCall)) {
      logLine("blood hooks not all installed (%p %p %p): some of the game's own blood stays",
              reinterpret_cast<void*>(g_origStain), reinterpret_cast<void*>(g_origBloodFx), g_origPoolCall);
    }
  }
  if (g_origHud) {
    logLine("menu: %s (key %d)", menuKeyName(S.MenuKey), S.MenuKey);
  } else {
    logLine("menu: HUD hook not installed, no menu");
  }
}
