// The player's side of the melee fight: the tick behind the player's control hook, the input,
// stamina, dodges and blocks, the choice and start of his moves, and the watch that hands his
// controls back when a reaction or a fight left him without them.
#include <cmath>

#include "core/anim_tasks.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/menu.h"
#include "core/settings.h"
#include "core/settings_host.h"
#include "core/skeleton.h"
#include "platform/win32.h"
#include "reactions/fight.h"
#include "reactions/fight_moves.h"
#include "reactions/fight_testhooks.h"
#include "reactions/slots.h"
#include "reactions/stability.h"
#include "reactions/world_scans.h"

// The tick runs in front of the game's own player control, so the buttons the fight uses are
// blanked before the game reads them. It checks that fighting is allowed, regains stamina, steps
// the other fighters, turns mouse and keys into requests and hands those to a small state machine.
// The state is the phase in g_playerFight: 0 idle, 1 a move, 2 a block, 3 a dodge. The phase also
// decides how fast stamina returns. Apart from the fight, g_unstick follows the player through
// physics and get-up and decides when his controls must be handed back.
PlayerFight g_playerFight;
UnstickWatch g_unstick;
std::uint32_t g_lastBreathLog = 0;

const FightStyle g_fightStyles[kFightStyleCount] = {
    {"street", 33}, {"boxing", 34}, {"kung-fu", 35}, {"kick-boxing", 36}};

namespace {

constexpr std::uint32_t kHoldMs = 280;
constexpr std::uint32_t kEngagedMs = 1999;
constexpr float kEngageRange = 3.5f;
// Shares of a full stamina of 1. Nothing comes back during a move, so a chain from full allows
// eight light strikes: after seven 0.16 is left, the eighth leaves 0.04, and that is under
// kMinStamina.
constexpr float kStrikeCost = 0.12f, kHeavyCost = 0.24f;
constexpr float kMinStamina = 0.1f;
constexpr std::uint32_t kComboResetMs = 900;
constexpr std::uint32_t kBreathLogMs = 1500;
constexpr std::uint32_t kDodgeWindowMs = 380, kCounterWindowMs = 900;
constexpr std::uint32_t kGetUpLimitMs = 4000, kDriftWatchMs = 15000, kDriftMs = 700;
// These and the kRow values below are indices into g_playerMoves, so the order of that table must
// not change without them.
constexpr std::int32_t kComboRows[3] = {0, 1, 2};
constexpr std::int32_t kRowJab = 0, kRowLunge = 3, kRowKick = 4, kRowStomp = 5, kRowHeavy = 6, kRowGround = 7;
constexpr std::int32_t kAnimBlock = 222, kAnimStepLeft = 42, kAnimStepBack = 43, kAnimStepRight = 44;
constexpr std::int32_t kAnimIdle = 3, kFirstGetUp = 112, kLastGetUp = 115;
constexpr int kKeyLeftButton = 0x01, kKeyRightButton = 0x02, kKeySpace = 0x20;
constexpr int kDriftKeys[] = {'W', 'A', 'S', 'D', 0x25, 0x26, 0x27, 0x28};

// The signed difference keeps the comparison right when the millisecond counter wraps: now
// 0xFFFFFFF0 and deadline 0x10 give -32, which is still before. It holds only for times less than
// 2^31 ms apart.
bool before(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) < 0;
}

bool keyDown(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// Key state from Windows is global, so without this test clicks in another program would make him
// strike.
bool gameHasFocus() {
  HWND window = GetForegroundWindow();
  if (!window) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

void clearTask(CPed* ped) {
  if (void* manager = host::pedTaskManager(ped)) host::giveTask(manager, nullptr, 0, 0);
}

// The game's state word at the index it keeps, read only where the game has memory.
bool stateAllowsFight() {
  const std::int32_t index = host::stateIndex();
  // Index 0 has no state word to check and allows the fight without touching memory; at any other
  // index an unreadable word counts as a refusal.
  if (index == 0) return true;
  const host::Address at = host::stateWordAddress(index);
  const void* p = reinterpret_cast<const void*>(at);
  if (!isMemoryUsable(p, 4)) return false;
  return host::at<std::int32_t>(at) == 0;
}

bool inPhysics(const CPed* ped) {
  const PedSlot* slot = findSlot(ped);
  return slot && slot->state == SlotState::physics;
}

bool fightConditions(CPed* ped) {
  return S.VokFight && !host::pedVehicle(ped) && fightsUnarmed(ped) && stateAllowsFight() &&
         host::pedHealth(ped) > 0.0f && host::busyByte() == 0 && host::controlFlags() == 0 && !g_menuOpen &&
         !inPhysics(ped);
}

// Does nothing when the fight is already off, so it can be called on each tick that fails
// fightConditions. The task is cleared only if a phase was running, which leaves tasks the fight
// did not start alone.
void switchOff(CPed* ped) {
  PlayerFight& f = g_playerFight;
  if (!f.active) return;
  f.active = 0;
  if (f.phase != 0) clearTask(ped);
  f.phase = 0;
  if (S.Debug) logLine("VOK Fight: off");
}

void regainStamina(std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  // The step is capped at 0.1 s, so a long gap between ticks cannot refill him at once.
  const float dt = std::fmin(static_cast<float>(now - f.lastTick) / 1000.0f, 0.1f);
  f.lastTick = now;
  // A move gives nothing back, a block 0.12 a second and the rest 0.4, so an empty bar fills in
  // 2.5 s when he is idle or dodging.
  const float rate = f.phase == 1 ? 0.0f : (f.phase == 2 ? 0.12f : 0.4f);
  const float s = f.stamina + dt * rate;
  if (s >= 1.0f) {
    f.stamina = 1.0f;
    f.tired = 0;
  } else {
    f.stamina = s;
    // Tiredness starts below 0.25 in tryFightMove but ends here only above 0.45, so it does not
    // flicker around one limit.
    if (s > 0.45f) f.tired = 0;
  }
}

void loadBlocks() {
  PlayerFight& f = g_playerFight;
  // One attempt only: each successful load takes a reference, and a repeat would pile them up and
  // could stall every tick on a missing block. Moves whose block failed are refused by
  // moveAllowed.
  if (f.blocksTried) return;
  f.blocksTried = 1;
  f.boxingLoaded = loadAnimBlock("fight_b");
  f.kungFuLoaded = loadAnimBlock("fight_c");
  f.kickBoxingLoaded = loadAnimBlock("fight_d");
  f.kicksLoaded = loadAnimBlock("fight_e");
  logLine("VOK Fight: moves loaded (boxing %d, kung-fu %d, kick-boxing %d, kicks %d)", f.boxingLoaded,
          f.kungFuLoaded, f.kickBoxingLoaded, f.kicksLoaded);
}

void separation(CPed* player) {
  for (FighterRec& r : g_fighters) {
    if (r.ped && isPedValid(r.ped) && host::pedHealth(r.ped) > 0.0f && !host::pedVehicle(r.ped))
      separateFighters(player, r.ped);
  }
  const PlayerFight& f = g_playerFight;
  // The current target may have no fighter record. He is handled here only in that case, because
  // the loop above has already separated him otherwise.
  if (f.phase == 1 && f.target && isPedValid(f.target) && host::pedHealth(f.target) > 0.0f &&
      !fighterRec(f.target, false))
    separateFighters(player, f.target);
}

struct Requests {
  bool dodge = false;
  bool strike = false;
  bool hold = false;
  bool block = false;
};

// Mouse and space are read from Windows and not from the pad, so blanking the pad words here does
// not disturb the fight's own input. Requests last one tick; what must survive between ticks, such
// as a button still held, stays in g_playerFight.
Requests readInput(CPed* player, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  const bool focus = gameHasFocus();
  const bool left = focus && keyDown(kKeyLeftButton);
  const bool right = focus && keyDown(kKeyRightButton);
  bool space = focus && keyDown(kKeySpace);
  // Space is a dodge only in a running phase, within two seconds of the last move or with someone
  // in range. Elsewhere its pad words are left as they are, so the key keeps its normal use.
  const bool engaged = f.phase != 0 || now - f.lastMoveEnd <= kEngagedMs || pickTarget(player, kEngageRange);
  if (!engaged) space = false;

  // The game's own melee must not act while the fight runs.
  for (host::Address a : host::global::kPadMeleeWords) host::clearPadWord(a);
  if (space || f.phase == 3) {
    for (host::Address a : host::global::kPadSpaceWords) host::clearPadWord(a);
  }

  Requests r;
  // Only the change from up to down asks for a dodge, so holding space does not repeat it.
  r.dodge = space && !f.prevSpace;
  f.prevSpace = space;
  if (left && !f.lmbHeld) {
    f.lmbHeld = 1;
    f.lmbDownAt = now;
    f.holdFired = 0;
  } else if (left) {
    // A heavy strike fires while the button is still down, once it has been held over 280 ms, and
    // holdFired keeps the release from adding a second strike. A press of 150 ms therefore gives
    // one light strike on release, a press of 400 ms one heavy strike at about 280.
    if (!f.holdFired && now - f.lmbDownAt > kHoldMs) {
      f.holdFired = 1;
      r.strike = r.hold = true;
    }
  } else if (f.lmbHeld) {
    f.lmbHeld = 0;
    if (!f.holdFired && now - f.lmbDownAt <= kHoldMs) r.strike = true;
  }
  r.block = right && !before(now, f.guardLockUntil);
  return r;
}

// Dodge step: true when it ends the tick (a dodge request always does).
bool dodgeStep(CPed* player, const Requests& r, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  // Without enough stamina the request is dropped and the tick goes on to block or strike. With
  // enough, the cost is paid even if the animation then fails to start.
  if (!r.dodge || f.stamina < kMinStamina) return false;
  f.stamina = std::fmax(f.stamina - kStrikeCost, 0.0f);
  const std::uint16_t h = static_cast<std::uint16_t>(std::abs(host::padWord(host::global::kPadMoveX)));
  const std::uint16_t v = static_cast<std::uint16_t>(std::abs(host::padWord(host::global::kPadMoveY)));
  std::int32_t anim = kAnimStepBack;
  // He steps sideways only when the sideways input exceeds both 40 and the forward or backward
  // input: 100 across and 60 along goes sideways, 30 across and 0 along goes back.
  if ((v > 40 ? v : 40) < h)
    anim = host::padWord(host::global::kPadMoveX) < 0 ? kAnimStepLeft : kAnimStepRight;
  if (playAnimTask(player, 0, anim, 12.0f, 0)) {
    f.phase = 3;
    f.moveStart = now;
    f.dodgeUntil = now + kDodgeWindowMs;
    // The dodge phase lasts 0.6 s, so of these 900 ms about 300 remain in which a strike can use
    // the counter.
    f.counterUntil = now + kCounterWindowMs;
    if (S.Debug) logLine("VOK Fight: dodge");
  }
  return true;
}

// Block step: true when it ends the tick.
bool blockStep(CPed* player, const Requests& r, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  if (r.block && !r.strike) {
    // The loaded flag is 0 or 1 and so picks group 33 or 34. The phase test keeps a held block
    // from restarting its animation each tick.
    if (f.phase != 2 && playAnimTask(player, 33 + f.boxingLoaded, kAnimBlock, 8.0f, 1)) {
      f.phase = 2;
      f.blockStart = now;
      if (CPed* t = pickTarget(player, 3.0f)) faceTarget(player, t);
    }
    return true;
  }
  if (f.phase == 2) {
    clearTask(player);
    f.phase = 0;
    f.blockStart = 0;
  }
  // A strike request lifts the block above and carries on to strikeStep in the same tick; with no
  // strike there is nothing left to do.
  return !r.strike;
}

void strikeStep(CPed* player, const Requests& r, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  if (f.stamina < kMinStamina) {
    if (now - g_lastBreathLog > kBreathLogMs) {
      if (S.Debug) logLine("VOK Fight: out of breath");
      g_lastBreathLog = now;
    }
    return;
  }
  // A pause of over 900 ms starts the combo again from its first row. Moves chained in phaseLogic
  // do not pass here and keep their count.
  if (now - f.lastMoveEnd > kComboResetMs) f.comboCount = 0;
  tryFightMove(player, choosePlayerMove(r.hold, pickTarget(player, 3.0f)));
}

void phaseLogic(CPed* player, const Requests& r, std::uint32_t now) {
  PlayerFight& f = g_playerFight;
  const float t = static_cast<float>(now - f.moveStart) / 1000.0f;
  if (f.phase == 1) {
    const FightMove& row =
        g_playerMoves[f.moveIndex >= 0 && f.moveIndex < kPlayerMoveCount ? f.moveIndex : 0];
    // A target picked on an earlier tick may have gone since.
    if (f.target && !isPedValid(f.target)) f.target = nullptr;
    // He turns with the target only in the first 60 percent of the time before the hit, so a late
    // sidestep can still make the blow miss.
    if (f.target && t < 0.6f * row.hitTime) faceTarget(player, f.target);
    landPlayerBlow(player);
    // A click during a move is remembered, and the latest one decides whether the next move is
    // light or heavy.
    if (r.strike) {
      f.chainQueued = 1;
      f.chainHold = r.hold;
    }
    // The next move waits for 62 percent of this one but at least 0.15 s past its hit. With an end
    // at 1.0 s and a hit at 0.3 s that is 0.62 s, or 0.80 s when tiredness adds its 0.18 s
    // recovery.
    const float chainTime = f.recovery + std::fmax(0.62f * row.endTime, row.hitTime + 0.15f);
    if (f.chainQueued && t > chainTime && f.stamina >= kMinStamina) {
      f.chainQueued = 0;
      tryFightMove(player, choosePlayerMove(f.chainHold, f.target));
      return;
    }
    if (r.dodge) {
      // A dodge cancels a move only once its blow is past.
      if (t <= row.hitTime) return;
      f.phase = 0;
    } else {
      // The move ends 0.05 s before its clip does. After that the code falls through, so a request
      // made in this very tick is still served.
      if (t <= row.endTime - 0.05f) return;
      f.phase = 0;
      f.lastMoveEnd = now;
    }
  } else if (f.phase == 3) {
    if (t < 0.6f) return;
    f.phase = 0;
  }
  if (dodgeStep(player, r, now)) return;
  if (blockStep(player, r, now)) return;
  strikeStep(player, r, now);
}

void fightTick(CPed* player) {
  PlayerFight& f = g_playerFight;
  const std::uint32_t now = host::gameTimeMs();
  if (!f.active) {
    f.active = 1;
    // Without this the first step would count the time since the fight was last on.
    f.lastTick = now;
    f.stamina = 1.0f;
    if (S.Debug) logLine("VOK Fight: on");
  }
  regainStamina(now);
  loadBlocks();
  separation(player);
  watchFighterStep(true);
  stepFighters(player);
  watchFighterStep(false);
  const Requests r = readInput(player, now);
  phaseLogic(player, r, now);
}

bool getUpPlaying(void* clump) {
  for (std::int32_t id = kFirstGetUp; id <= kLastGetUp; ++id) {
    void* a = host::runningAnim(clump, id);
    // A clip that is fading out has a negative blend delta and no longer counts, even while it is
    // still partly visible.
    if (a && host::associationBlendAmount(a) > 0.25f && host::associationBlendDelta(a) >= 0.0f) return true;
  }
  return false;
}

bool driftKeysUp() {
  for (int vk : kDriftKeys) {
    if (keyDown(vk)) return false;
  }
  return true;
}

// Works in two stages. While a slot shows physics or a get-up the watch is armed; once the slot is
// gone, it waits for the get-up clip to end and gives the controls back once. For 15 s after the
// last stamp in armedAt it then looks for a player who moves without input. Fighting renews the
// stamp but does not arm it.
void unstickWatch(CPed* player) {
  UnstickWatch& u = g_unstick;
  if (S.PlayerUnstick != 1 || !player || host::pedVehicle(player) || host::pedHealth(player) <= 0.0f) {
    u.movingSince = 0;
    return;
  }
  const std::uint32_t now = host::gameTimeMs();
  const bool fighting = g_playerFight.phase != 0;
  if (const PedSlot* slot = findSlot(player)) {
    if (slot->state == SlotState::physics || slot->getUpStarted || slot->awaitLyingFrame) {
      u.armed = 1;
      u.armedAt = now;
    } else if (fighting) {
      u.armedAt = now;
    }
    u.movingSince = 0;
    return;
  }
  if (g_cjInPhysics || fighting) {
    u.movingSince = 0;
    if (fighting) u.armedAt = now;
    return;
  }
  void* clump = host::entityClump(host::asEntity(player));
  if (!clump) return;
  if (u.armed) {
    void* watched = host::runningAnim(clump, kFirstGetUp);
    if (!watched) watched = host::runningAnim(clump, kLastGetUp);
    bool giveBack;
    // A get-up clip whose time has not moved since the previous tick is stuck and will not end by
    // itself, so the controls are given back without waiting for the four-second limit.
    if (watched && std::fabs(host::associationTime(watched) - u.getUpAnimTime) < 0.0001f) {
      u.getUpAnimTime = host::associationTime(watched);
      giveBack = true;
    } else {
      u.getUpAnimTime = watched ? host::associationTime(watched) : -1.0f;
      giveBack = !getUpPlaying(clump) || now - u.armedAt > kGetUpLimitMs;
    }
    if (giveBack) {
      u.armed = 0;
      giveControlsBack(player, "after the get-up");
    }
    return;
  }
  if (now - u.armedAt > kDriftWatchMs) {
    u.movingSince = 0;
    return;
  }
  const float* speed = host::entityMoveSpeed(host::asEntity(player));
  const float planar = std::sqrt(speed[0] * speed[0] + speed[1] * speed[1]) * S.MoveSpeedScale;
  const float vertical = std::fabs(speed[2] * S.MoveSpeedScale);
  // Drifting means no movement key, a centred pad and over 1.1 of horizontal speed. The vertical
  // limit leaves out falls, where moving without input is normal.
  const bool drifting = driftKeysUp() && host::padWord(host::global::kPadMoveX) == 0 &&
                        host::padWord(host::global::kPadMoveY) == 0 && planar > 1.1f && vertical < 1.0f;
  if (!drifting) {
    u.movingSince = 0;
  } else if (u.movingSince == 0) {
    u.movingSince = now;
  } else if (now - u.movingSince > kDriftMs) {
    u.movingSince = 0;
    // Zero puts the stamp far in the past, which closes the drift watch until physics or a fight
    // renews it.
    u.armedAt = 0;
    giveControlsBack(player, "moving on his own");
  }
}

bool targetLying(CPed* target) {
  if (const PedSlot* slot = findSlot(target)) {
    if (slot->state == SlotState::corpse) return true;
    if (slot->state == SlotState::physics &&
        (slot->ragdoll.mode == vok::kModeLimp || slot->ragdoll.mode == vok::kModeGround))
      return true;
  }
  bool found = false;
  // Without a telling slot the pose decides: a neck less than 0.1 above the ped's position means
  // he is down. If the bone is not found he counts as standing.
  const vok::V3 neck = bonePosition(target, host::bone::kNeck, &found);
  return found && neck.z - pedPosition(target).z < 0.1f;
}

bool targetStaggered(CPed* target, std::uint32_t now) {
  if (const PedSlot* slot = findSlot(target)) {
    const int m = slot->ragdoll.mode;
    if (slot->state == SlotState::physics &&
        (m == vok::kModeStand || m == vok::kModeStep || m == vok::kModeKneel))
      return true;
  }
  for (const DazeEntry& d : g_meleeDaze) {
    if (d.ped != target) continue;
    // The stored daze is not reduced over time; its decay of 0.12 a second is worked out here. A
    // daze of 0.8 still counts after 2 s (0.56) but not after 3 s (0.44).
    return d.daze - 0.12f * static_cast<float>(now - d.stampMs) / 1000.0f > 0.55f;
  }
  return false;
}

int heavyMove(std::uint32_t now) {
  if (before(now, g_playerFight.counterUntil) && moveAllowed(kRowKick)) return kRowKick;
  return moveAllowed(kRowLunge) ? kRowLunge : kRowHeavy;
}

}  // namespace

bool moveAllowed(int row) {
  if (row < 0 || row >= kPlayerMoveCount) return false;
  const PlayerFight& f = g_playerFight;
  switch (g_playerMoves[row].group) {
    case 33: return true;
    case 34: return f.boxingLoaded != 0;
    case 35: return f.kungFuLoaded != 0;
    case 36: return f.kickBoxingLoaded != 0;
    case 44: return f.kicksLoaded != 0;
    default: return false;
  }
}

bool loadAnimBlock(const char* name) {
  const std::int32_t index = host::animBlockIndex(name);
  if (index < 0) return false;
  // The load is forced to finish here, then checked again, since the request alone does not prove
  // the block arrived. The reference is taken even for a block that was already in memory, so that
  // it stays while moves use it.
  if (!host::animBlockLoaded(index)) {
    host::requestModel(index + host::global::kAnimBlockStreamBase, 10);
    host::loadRequested(0);
    if (!host::animBlockLoaded(index)) {
      logLine("VOK Fight: animation block %s not loaded", name);
      return false;
    }
  }
  host::animBlockAddRef(index);
  return true;
}

// The order of the tests is the priority: a lying target, a finisher on a staggered one, a heavy
// move, a counter, then the combo. Holding with stamina under 0.2 falls through to the last two.
// The call also sets finisher, so it must come before tryFightMove, which logs it.
int choosePlayerMove(bool hold, CPed* target) {
  PlayerFight& f = g_playerFight;
  f.finisher = 0;
  const std::uint32_t now = host::gameTimeMs();
  if (target && !isPedValid(target)) target = nullptr;
  if (target && targetLying(target)) {
    f.finisher = hold && host::pedHealth(target) > 0.0f;
    return moveAllowed(kRowStomp) ? kRowStomp : kRowGround;
  }
  if (hold && target && targetStaggered(target, now)) {
    f.finisher = 1;
    if (moveAllowed(kRowKick)) return kRowKick;
    return moveAllowed(kRowLunge) ? kRowLunge : kRowHeavy;
  }
  if (hold && f.stamina >= 0.2f) return heavyMove(now);
  if (before(now, f.counterUntil) && moveAllowed(kRowKick)) return kRowKick;
  const int row = kComboRows[f.comboCount % 3];
  return moveAllowed(row) ? row : kRowJab;
}

void tryFightMove(CPed* player, int row) {
  if (row < 0 || row >= kPlayerMoveCount) return;
  PlayerFight& f = g_playerFight;
  const FightMove& m = g_playerMoves[row];
  const std::uint32_t now = host::gameTimeMs();
  // The target is picked again because the reach depends on the chosen move. It may come out null,
  // and then he strikes without one.
  f.target = pickTarget(player, m.kind == 1 || m.kind == 3 ? 3.2f : 2.4f);
  if (f.target) faceTarget(player, f.target);
  // Nothing is changed or paid before the animation has started, so after a failure the old phase
  // simply goes on. A chained move blends in more slowly, at 5 instead of 8.
  if (!playAnimTask(player, m.group, m.anim, f.phase == 1 ? 5.0f : 8.0f, 0)) {
    logLine("VOK Fight: %s could not start", m.name);
    return;
  }
  f.phase = 1;
  f.moveIndex = row;
  f.moveStart = now;
  f.hitLanded = 0;
  f.chainQueued = 0;
  f.prevStrikeValid = 0;
  f.whiffAt = 0;
  if (m.kind == 0) {
    f.stamina -= kStrikeCost;
    f.comboCount += 1;
  } else {
    f.stamina -= kHeavyCost;
    f.comboCount = 0;
  }
  // A heavy move may cost more than is left: 0.2 minus 0.24 is negative, so it is set to 0 and he
  // is tired.
  if (f.stamina <= 0.0f) {
    f.stamina = 0.0f;
    f.tired = 1;
    f.recovery = 0.18f;
  } else if (f.stamina < 0.25f) {
    f.tired = 1;
    f.recovery = 0.18f;
  } else {
    f.tired = 0;
    f.recovery = 0.0f;
  }
  if (f.target) keepFighterUntil(f.target, 6000);
  if (S.Debug)
    logLine("VOK Fight: %s%s%s%s, target %p, stamina %.2f", m.name,
            before(now, f.counterUntil) ? " (counter)" : "", f.finisher ? " (finisher)" : "",
            f.tired ? " (tired)" : "", static_cast<void*>(f.target), static_cast<double>(f.stamina));
}

void giveControlsBack(CPed* ped, const char* reason) {
  void* intelligence = ped ? host::pedIntelligence(ped) : nullptr;
  void* clump = ped ? host::entityClump(host::asEntity(ped)) : nullptr;
  if (!intelligence || !clump) return;
  clearTask(ped);
  host::playerControlSwitch(intelligence, 1);
  host::startAnim(clump, 0, kAnimIdle, 8.0f);
  logLine("player: controls given back (%s)", reason);
}

// Each path calls the original exactly once and after any clearing of the pad, or the game would
// act on the input first. Other peds, and a null one, go straight through.
void LW_THISCALL playerFightTick(CPed* ped) {
  if (!ped || ped != host::playerPed()) {
    g_origPlayer(ped);
    return;
  }
  if (g_menuOpen) {
    host::clearPadInput();
    g_origPlayer(ped);
    return;
  }
  registerWithHost();
  if (!S.Enabled) {
    g_origPlayer(ped);
    return;
  }
  unstickWatch(ped);
  if (g_cjInPhysics) host::clearPadInput();
  if (!fightConditions(ped)) {
    switchOff(ped);
  } else {
    fightTick(ped);
  }
  g_origPlayer(ped);
}
