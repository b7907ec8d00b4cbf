#include "soak.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "blood/scene_entries.h"
#include "callharness.h"
#include "clumps.h"
#include "engine.h"
#include "core/settings.h"
#include "core/testhooks.h"
#include "fight_host.h"
#include "files.h"
#include "geometry.h"
#include "clump_clone.h"
#include "gore/apply_wound.h"
#include "gore/cut_testhooks.h"
#include "gore/gore_jobs.h"
#include "gore/gore_testhooks.h"
#include "gore/ped_gore.h"
#include "host_objects.h"
#include "memory.h"
#include "humanoid.h"
#include "plugin.h"
#include "queries.h"
#include "routines.h"
#include "shots.h"
#include "soak_blunt.h"
#include "tasks.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr int kMaxSlots = 64;

// A dead-simple generator of our own, so that a seed gives the same run on every machine.
class SoakRandom {
 public:
  explicit SoakRandom(std::uint32_t seed) : state_(0x9E3779B97F4A7C15ull * (seed + 1ull)) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform() { return static_cast<float>(next() >> 40) / 16777216.0f; }
  float between(float lo, float hi) { return lo + (hi - lo) * uniform(); }
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(float p) { return uniform() < p; }

 private:
  std::uint64_t state_;
};

// The game's weapon codes and body pieces the damage routine is called with.
constexpr std::int32_t kGunFirst = 22, kGunLast = 34;
constexpr std::int32_t kMeleeFirst = 0, kMeleeLast = 15;
constexpr std::int32_t kBlastCodes[] = {16, 18, 51};
constexpr std::int32_t kPieceFirst = 0, kPieceLast = 9;

constexpr std::uint16_t kCarModel = 400;
constexpr std::int32_t kFemalePedType = 5;
constexpr std::uint16_t kWomanModel = 12;  // the game keeps its women under models of their own
constexpr std::uint16_t kBikeModel = 401;
constexpr float kSpeedUnit = 50.0f;  // the game keeps speeds in metres per 1/50 s

// Frames with a world update after which a slot must have let go of a removed ped: a reaction is
// ended by the second world update (the first passes over a ped seen in the frame before); a
// corpse by the pre-render sweep, which looks at it after 600 frames unseen and runs every 31.
constexpr int kStaleReactionFrames = 2;
constexpr int kStaleCorpseFrames = 600 + 31 + 2;
// A world update paused this long may count as a pause to the plugin, which then takes every slot
// as freshly seen.
constexpr int kLongPause = 25;
constexpr std::int32_t kCorpseState = 3;
constexpr int kLogFileCheckEvery = 500;
// A job the worker has not finished in this much real time is stuck. The plugin applies one done
// job a frame, the lowest slot first, so a done slot may wait while lower slots are filled and
// finished again; it waits at most a few of the plugin's frames in which no job was applied.
constexpr double kStuckJobSeconds = 10.0;
constexpr int kMaxDoneFrames = 5;
// The render state the plugin sets to 1 while it draws the blood.
constexpr std::int32_t kBloodPassState = 18;
constexpr float kMinPool = 0.15f, kMaxPool = 1.7f;  // m, a pool's half-extent
static_assert(sizeof(SoakFigures::peakBlood) / sizeof(int) == kBloodTableCount,
              "a peak for every blood table");
const char* const kBloodTableNames[kBloodTableCount] = {"bleeder",      "drop",     "mist puff", "pool",
                                                        "stain",        "splash",   "footprint", "feet entry",
                                                        "bloody wheel", "tyre mark"};

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Mat& m) { return finite(m.right) && finite(m.up) && finite(m.at) && finite(m.pos); }

struct SoakPed {
  std::uint32_t ped = 0;
  int preRenderUntil = 0;  // soak frame at which the game pre-renders it again; 0: it does
  int hiddenUntil = 0;
  int fireUntil = 0;
  int deferredUntil = 0;  // the game asks for its matrices back only at the next pre-render
  std::uint32_t ridden = 0;
  int rideUntil = 0;
};

struct SoakVehicle {
  std::uint32_t vehicle = 0;
  std::uint32_t target = 0;  // the ped it drives at; 0 once it hit or lost it
  float speed = 0;           // m/s
  int until = 0;
};

struct JobWatch {
  std::int32_t state = 0;
  std::chrono::steady_clock::time_point since;
  int doneFrames = 0;  // frames with the plugin's world update since the slot was seen done
};

struct SlotWatch {
  std::uint32_t ped = 0;
  int staleFrames = -1;  // frames with a world update since its ped was seen removed; -1: it was not
};

class Soak {
 public:
  explicit Soak(const SoakOptions& o)
      : options_(o), rnd_(o.seed), orderRnd_(o.seed ^ 0x5EEDu), bloodRnd_(o.seed ^ 0x5EEDB100u) {}

  SoakResult run() {
    result_.seed = options_.seed;
    settings_ = static_cast<Settings*>(pluginSymbol("S"));
    using Entry = const SoakEntries* (*)();
    const auto entry = reinterpret_cast<Entry>(pluginSymbol("lwTestSoak"));
    if (!settings_ || !entry) {
      fail("the plugin has no settings record or no soak entries");
      return result_;
    }
    entries_ = entry();
    using GoreEntry = const GoreEntries* (*)();
    const auto goreEntry = reinterpret_cast<GoreEntry>(pluginSymbol("lwTestGore"));
    if (!goreEntry) {
      fail("the plugin has no gore entries");
      return result_;
    }
    gore_ = goreEntry();
    using BloodEntry = const BloodSceneEntries* (*)();
    const auto bloodEntry = reinterpret_cast<BloodEntry>(pluginSymbol("lwTestBloodScene"));
    if (!bloodEntry) {
      fail("the plugin has no blood entries");
      return result_;
    }
    blood_ = bloodEntry();
    entries_->countPhysicsAllocations();
    if (entries_->physicsAllocations->liveBlocks != 0) {
      fail("physics blocks counted before any reaction");
      return result_;
    }
    defineModel(kCarModel, {-1.0f, -2.3f, 0.0f}, {1.0f, 2.3f, 1.5f});
    defineModel(kBikeModel, {-0.4f, -1.0f, 0.0f}, {0.4f, 1.0f, 1.2f});
    // Kerbs, steps and a wall to fall against, and a pond to fall into.
    addBlock({-12.0f, -3.2f, 0.0f}, {12.0f, -3.0f, 0.15f});
    addBlock({3.0f, 2.0f, 0.0f}, {5.0f, 4.0f, 0.4f});
    addBlock({-8.0f, 5.0f, 0.0f}, {-7.6f, 11.0f, 2.5f});
    addWater(6.0f, 6.0f, 12.0f, 12.0f, 0.8f);
    setWorldUpdateWork(&Soak::worldUpdateWork, this);
    wantEnabled_ = settings_->Enabled != 0;
    breaksAtStart_ = conventionBreaks();

    for (frame_ = 1; frame_ <= options_.frames; ++frame_) {
      clearHostCalls();
      worldUpdateRan_ = false;
      worldUpdateCallIndex_ = 0;
      removedInWorldUpdate_.clear();
      betweenFrames();
      clearDrawRecord();
      gameMsBefore_ = gameTimeMs();
      runFrame();
      if (options_.afterFrame) options_.afterFrame(frame_, options_.afterFrameData);
      result_.figures.frames = frame_;
      if (!check()) break;
      if (options_.progressEvery > 0 && frame_ % options_.progressEvery == 0) progress();
    }
    setWorldUpdateWork(nullptr, nullptr);
    if (result_.failure.empty()) checkLogFile();
    finishFigures();
    result_.ok = result_.failure.empty();
    return result_;
  }

 private:
  // ---- What the game does between two frames ------------------------------------------

  // Everything that removes an entity comes first, so that from the mark on the set of removed
  // entities stays as it is for the frame (but for the removals inside the world update).
  void betweenFrames() {
    expireTimers();
    removeCars();
    if (!peds_.empty() && rnd_.chance(0.012f)) scheduleRemoval();
    callsAfterRemovals_ = hostCalls().size();
    if (rnd_.chance(0.002f)) targetPeds_ = rnd_.between(2, 20);
    if (static_cast<int>(peds_.size()) < targetPeds_ && rnd_.chance(0.1f)) createOne();
    if (rnd_.chance(0.06f)) shoot();
    if (rnd_.chance(0.03f)) {
      const int blows = rnd_.between(1, 4);
      for (int i = 0; i < blows; ++i) blow();
    }
    if (rnd_.chance(0.003f)) blast();
    if (rnd_.chance(0.004f)) sendCar();
    if (rnd_.chance(0.002f)) ride();
    if (rnd_.chance(0.002f)) ignite();
    if (!paused_ && rnd_.chance(0.002f)) pause();
    if (rnd_.chance(0.004f)) stopPreRender();
    if (rnd_.chance(0.003f)) hide();
    if (rnd_.chance(0.003f)) deferRestore();
    if (rnd_.chance(0.004f)) move();
    if (rnd_.chance(0.001f)) killOrRevive(true);
    if (rnd_.chance(0.001f)) killOrRevive(false);
    if (wantEnabled_ && rnd_.chance(0.0015f)) switchOff();
    if (rnd_.chance(0.003f)) changeSetting();
    if (rnd_.chance(0.001f)) reloadIni();
    if (timeStepUntil_ == 0 && rnd_.chance(0.002f)) changeTimeStep();
    if (orderRnd_.chance(0.003f)) changeFrameOrder();
    cars();
  }

  void expireTimers() {
    for (SoakPed& p : peds_) {
      if (p.preRenderUntil && frame_ >= p.preRenderUntil) {
        setPedPreRenderStopped(p.ped, false);
        p.preRenderUntil = 0;
      }
      if (p.hiddenUntil && frame_ >= p.hiddenUntil) {
        setPedVisible(p.ped, true);
        p.hiddenUntil = 0;
      }
      if (p.fireUntil && frame_ >= p.fireUntil) {
        setPedOnFire(p.ped, false);
        p.fireUntil = 0;
      }
      if (p.deferredUntil && frame_ >= p.deferredUntil) {
        setPedDeferredRestore(p.ped, 0);
        p.deferredUntil = 0;
      }
      if (p.rideUntil && frame_ >= p.rideUntil) leaveVehicle(p);
    }
    if (paused_ && frame_ >= pauseUntil_) {
      setWorldUpdatePaused(false);
      paused_ = false;
      if (frame_ - pausedAt_ >= kLongPause) {
        for (SlotWatch& w : watch_) {
          if (w.staleFrames > 0) w.staleFrames = 0;
        }
      }
    }
    if (!wantEnabled_ && frame_ >= enableAt_) {
      settings_->Enabled = 1;
      wantEnabled_ = true;
    }
    if (timeStepUntil_ && frame_ >= timeStepUntil_) {
      setTimeStep(1.0f);
      timeStepUntil_ = 0;
    }
  }

  SoakPed* anyPed() {
    return peds_.empty() ? nullptr : &peds_[rnd_.between(0, static_cast<int>(peds_.size()) - 1)];
  }

  // A ped in a reaction when there is one and the dice say so: the cases that matter most.
  SoakPed* pedInReactionOrAny(float preferReacting) {
    if (rnd_.chance(preferReacting)) {
      std::vector<SoakPed*> reacting;
      for (SoakPed& p : peds_) {
        if (slotOf(p.ped) >= 0) reacting.push_back(&p);
      }
      if (!reacting.empty()) return reacting[rnd_.between(0, static_cast<int>(reacting.size()) - 1)];
    }
    return anyPed();
  }

  std::uint32_t victimOrPlayer() {
    if (rnd_.chance(0.03f) || peds_.empty()) return playerPed();
    return pedInReactionOrAny(0.3f)->ped;
  }

  std::uint32_t attackerFor(std::uint32_t victim) {
    const float r = rnd_.uniform();
    if (r < 0.7f && victim != playerPed()) return playerPed();
    if (r < 0.9f && !peds_.empty()) {
      const std::uint32_t other = anyPed()->ped;
      if (other != victim) return other;
    }
    return 0;
  }

  void createOne() {
    const float angle = rnd_.between(0.0f, 2.0f * kPi);
    float radius = rnd_.between(1.5f, 12.0f);
    Vec3 at = {radius * std::cos(angle), radius * std::sin(angle), kRootHeight};
    // Now and then right beside another, so that falling bodies meet standing ones.
    if (!peds_.empty() && rnd_.chance(0.3f)) {
      const Vec3 other = entityPosition(anyPed()->ped);
      at = {other.x + rnd_.between(-0.8f, 0.8f), other.y + rnd_.between(-0.8f, 0.8f), kRootHeight};
    }
    const std::uint32_t ped = createPed(at.x, at.y, at.z);
    if (!ped) return;
    setMatrix(ped, placement(at, rnd_.between(-kPi, kPi)));
    // Half carry a gun, which a ped clutching its wound would have to let go of.
    if (rnd_.chance(0.5f)) setPedWeapon(ped, rnd_.between(kGunFirst, kGunLast));
    // Two in five are women, whose soft tissue the plugin sets swaying (counted, not drawn, so
    // that a seed plays what it played before).
    if ((result_.figures.pedsCreated + options_.seed) % 5 < 2) {
      setPedType(ped, kFemalePedType);
      setPedModel(ped, kWomanModel);
    }
    SoakPed p;
    p.ped = ped;
    peds_.push_back(p);
    ++result_.figures.pedsCreated;
  }

  void scheduleRemoval() {
    SoakPed* p = pedInReactionOrAny(0.5f);
    if (rnd_.chance(0.5f)) {
      if (std::find(pendingRemovals_.begin(), pendingRemovals_.end(), p->ped) == pendingRemovals_.end()) {
        pendingRemovals_.push_back(p->ped);
      }
      return;
    }
    removePed(p->ped);
  }

  void removePed(std::uint32_t ped) {
    const auto it =
        std::find_if(peds_.begin(), peds_.end(), [ped](const SoakPed& p) { return p.ped == ped; });
    if (it == peds_.end()) return;
    if (slotOf(ped) >= 0) ++result_.figures.removedInReaction;
    if (it->fireUntil) setPedOnFire(ped, false);
    if (it->ridden) leaveVehicle(*it);
    freePed(ped);
    peds_.erase(it);
    ++result_.figures.pedsRemoved;
  }

  static void worldUpdateWork(void* data) { static_cast<Soak*>(data)->inWorldUpdate(); }

  // The game removes peds in its own world update, before the plugin's part of it runs.
  void inWorldUpdate() {
    worldUpdateRan_ = true;
    for (std::uint32_t ped : pendingRemovals_) {
      if (!isLivePed(ped)) continue;
      removePed(ped);
      removedInWorldUpdate_.push_back(ped);
      ++result_.figures.removedInWorldUpdate;
    }
    pendingRemovals_.clear();
    worldUpdateCallIndex_ = hostCalls().size();
  }

  void shoot() {
    const std::uint32_t victim = victimOrPlayer();
    const std::uint32_t attacker = attackerFor(victim);
    const std::int32_t weapon = rnd_.between(kGunFirst, kGunLast);
    const bool lethal = rnd_.chance(0.3f);
    const std::int32_t damage = lethal ? rnd_.between(100, 300) : rnd_.between(5, 60);
    const std::int32_t piece = rnd_.between(kPieceFirst, kPieceLast);
    const Vec3 to = entityPosition(victim);
    const Vec3 from = attacker ? entityPosition(attacker) : Vec3{to.x + 5.0f, to.y, to.z};
    const float start[3] = {from.x, from.y, from.z + 0.5f};
    const float end[3] = {to.x + rnd_.between(-0.2f, 0.2f), to.y + rnd_.between(-0.2f, 0.2f),
                          to.z + rnd_.between(-0.8f, 0.6f)};
    // A round that meets the body goes through the game's bullet impact with its records; one the
    // game scored by its own test reaches only the damage routine, with the piece it chose.
    const Vec3 a = {start[0], start[1], start[2]}, b = {end[0], end[1], end[2]};
    if (gameShot(attacker, victim, weapon, a, a + (b - a) * 1.5f, damage).hit) {
      ++result_.figures.bulletImpacts;
    } else {
      gameBulletImpact(0, attacker, victim, start, end, 0, 0);
      gameDamage(victim, attacker, weapon, damage, piece, 0);
    }
    if (isLivePed(victim)) bleed(victim, weapon, from, end);
    ++result_.figures.shots;
    if (lethal) ++result_.figures.lethalShots;
  }

  // More blood beside what the gore pipeline asks for a round that met the body: the splatter
  // behind any round (also one the game scored without meeting the body), and now and then a
  // bleeder of any kind on any node. Its own dice, so that the rest of the run plays as before.
  void bleed(std::uint32_t victim, std::int32_t weapon, Vec3 from, const float* end) {
    if (!bloodRnd_.chance(0.6f)) return;
    Vec3 d = {end[0] - from.x, end[1] - from.y, end[2] - from.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = len > 1e-3f ? d * (1.0f / len) : Vec3{1, 0, 0};
    const float dir[3] = {d.x, d.y, d.z};
    blood_->splatter(end, dir, bloodRnd_.between(0.3f, 1.5f), weapon, victim);
    const int nodes = pedNodeCount(victim);
    if (nodes > 0 && bloodRnd_.chance(0.3f)) {
      const float out[3] = {-d.x, -d.y, -d.z};
      blood_->bleeder(victim, bloodRnd_.between(0, nodes - 1), out, bloodRnd_.between(0, 2),
                      bloodRnd_.between(0.2f, 1.5f), bloodRnd_.between(2.0f, 30.0f));
    }
    ++result_.figures.bleeds;
  }

  void blow() {
    const std::uint32_t victim = victimOrPlayer();
    const std::uint32_t attacker = attackerFor(victim);
    gameDamage(victim, attacker, rnd_.between(kMeleeFirst, kMeleeLast), rnd_.between(3, 50),
               rnd_.between(kPieceFirst, kPieceLast), 0);
    ++result_.figures.blows;
  }

  void blast() {
    Vec3 centre = {rnd_.between(-10.0f, 10.0f), rnd_.between(-10.0f, 10.0f), 0.0f};
    if (!peds_.empty() && rnd_.chance(0.7f)) centre = entityPosition(anyPed()->ped);
    centre.z = rnd_.between(0.0f, 1.0f);
    const float radius = rnd_.between(3.0f, 9.0f);
    const float at[3] = {centre.x, centre.y, centre.z};
    gameExplosion(at, radius, 1.0f, rnd_.between(0, 12), rnd_.chance(0.5f) ? playerPed() : 0, 0, 1.0f);
    const std::int32_t code = kBlastCodes[rnd_.between(0, 2)];
    std::vector<std::uint32_t> caught;
    for (const SoakPed& p : peds_) caught.push_back(p.ped);
    for (std::uint32_t ped : caught) {
      if (!isLivePed(ped)) continue;
      const Vec3 d = entityPosition(ped) - centre;
      const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (dist > radius) continue;
      const std::int32_t damage = static_cast<std::int32_t>(250.0f * (1.0f - dist / radius)) + 1;
      gameDamage(ped, rnd_.chance(0.5f) ? playerPed() : 0, code, damage,
                 rnd_.between(kPieceFirst, kPieceLast), 0);
    }
    ++result_.figures.blasts;
  }

  void sendCar() {
    if (peds_.empty()) return;
    const std::uint32_t target = anyPed()->ped;
    const Vec3 at = entityPosition(target);
    const float angle = rnd_.between(0.0f, 2.0f * kPi);
    const float away = rnd_.between(8.0f, 15.0f);
    const Vec3 from = {at.x + away * std::cos(angle), at.y + away * std::sin(angle), 0.0f};
    const Vec3 dir = {-std::cos(angle), -std::sin(angle), 0.0f};
    // Heading 0 faces +y; positive turns toward -x.
    const std::uint32_t v =
        createVehicle(kCarModel, from, std::atan2(-dir.x, dir.y), kVehicleCar, rnd_.between(800.0f, 3000.0f));
    if (!v) return;
    SoakVehicle car;
    car.vehicle = v;
    car.target = target;
    car.speed = rnd_.between(3.0f, 25.0f);
    car.until = frame_ + rnd_.between(60, 400);
    setMoveSpeed(v, dir * (car.speed / kSpeedUnit));
    cars_.push_back(car);
  }

  void cars() {
    for (SoakVehicle& c : cars_) {
      if (c.target && !isLivePed(c.target)) c.target = 0;
      if (frame_ >= c.until || !c.target) continue;
      const Vec3 d = entityPosition(c.target) - entityPosition(c.vehicle);
      if (d.x * d.x + d.y * d.y >= 2.0f * 2.0f) continue;
      gamePedHitByVehicle(c.target, c.vehicle, c.speed * rnd_.between(1.0f, 5.0f), rnd_.chance(0.5f) ? 1 : 0);
      ++result_.figures.carHits;
      c.target = 0;
      // Some cars leave the world right after the hit, while the body still feels them.
      if (rnd_.chance(0.3f)) c.until = frame_ + 1;
    }
  }

  void removeCars() {
    for (std::size_t i = 0; i < cars_.size();) {
      if (frame_ < cars_[i].until) {
        ++i;
        continue;
      }
      removeVehicle(cars_[i].vehicle);
      cars_.erase(cars_.begin() + static_cast<long>(i));
    }
  }

  void removeVehicle(std::uint32_t v) {
    // The game takes the riders off before the vehicle goes.
    for (SoakPed& p : peds_) {
      if (p.ridden == v) leaveVehicle(p);
    }
    freeVehicle(v);
  }

  // A ped gets on a bike or into a car for a while.
  void ride() {
    SoakPed* p = pedInReactionOrAny(0.3f);
    if (!p || p->ridden) return;
    const float r = rnd_.uniform();
    const std::int32_t type = r < 0.4f ? kVehicleMotorbike : (r < 0.7f ? kVehicleBicycle : kVehicleCar);
    const std::uint32_t ridden =
        createVehicle(type == kVehicleCar ? kCarModel : kBikeModel, entityPosition(p->ped), 0.0f, type,
                      type == kVehicleCar ? 1500.0f : (type == kVehicleMotorbike ? 250.0f : 20.0f));
    if (!ridden) return;
    setPedInVehicle(p->ped, ridden);
    p->ridden = ridden;
    p->rideUntil = frame_ + rnd_.between(20, 300);
    ++result_.figures.rides;
  }

  void leaveVehicle(SoakPed& p) {
    if (!p.ridden) return;
    setPedInVehicle(p.ped, 0);
    freeVehicle(p.ridden);
    p.ridden = 0;
    p.rideUntil = 0;
  }

  void ignite() {
    SoakPed* p = anyPed();
    if (!p || p->fireUntil) return;
    setPedOnFire(p->ped, true);
    p->fireUntil = frame_ + rnd_.between(20, 400);
    ++result_.figures.fires;
  }

  void pause() {
    setWorldUpdatePaused(true);
    paused_ = true;
    pausedAt_ = frame_;
    pauseUntil_ = frame_ + rnd_.between(1, 120);
    ++result_.figures.pauses;
  }

  void stopPreRender() {
    SoakPed* p = pedInReactionOrAny(0.6f);
    if (!p || p->preRenderUntil) return;
    setPedPreRenderStopped(p->ped, true);
    p->preRenderUntil = frame_ + rnd_.between(1, 200);
    ++result_.figures.preRenderStops;
  }

  void hide() {
    SoakPed* p = pedInReactionOrAny(0.6f);
    if (!p || p->hiddenUntil) return;
    setPedVisible(p->ped, false);
    p->hiddenUntil = frame_ + rnd_.between(1, 200);
    ++result_.figures.hides;
  }

  void deferRestore() {
    SoakPed* p = pedInReactionOrAny(0.6f);
    if (!p || p->deferredUntil) return;
    setPedDeferredRestore(p->ped, 1);
    p->deferredUntil = frame_ + rnd_.between(1, 200);
  }

  // The game moves a ped (a corpse pushed, a script placing it).
  void move() {
    SoakPed* p = pedInReactionOrAny(0.6f);
    if (!p) return;
    Mat m = matrixOf(p->ped);
    m.pos = m.pos + Vec3{rnd_.between(-3.0f, 3.0f), rnd_.between(-3.0f, 3.0f), 0.0f};
    setMatrix(p->ped, m);
    ++result_.figures.moves;
  }

  void killOrRevive(bool kill) {
    SoakPed* p = pedInReactionOrAny(0.6f);
    if (!p) return;
    setPedHealth(p->ped, kill ? 0.0f : 100.0f);
    ++(kill ? result_.figures.kills : result_.figures.revivals);
  }

  void switchOff() {
    settings_->Enabled = 0;
    wantEnabled_ = false;
    enableAt_ = frame_ + rnd_.between(1, 90);
    ++result_.figures.switchOffs;
  }

  // A settings host writes the fields in place; the HUD frame applies them.
  void changeSetting() {
    Settings& s = *settings_;
    std::uint8_t* toggles[] = {&s.Debug,      &s.KeepCorpses,  &s.Flinch,         &s.GetUp,
                               &s.ReactShots, &s.ReactMelee,   &s.ReactExplosion, &s.ReactFire,
                               &s.Wounded,    &s.Melee,        &s.JointGuard,     &s.Water,
                               &s.PedCollide, &s.CollideWorld, &s.Fractures,      &s.Disarm,
                               &s.HitStop,    &s.ReactRiders,  &s.ReactCars};
    const int pick = rnd_.between(0, static_cast<int>(sizeof toggles / sizeof toggles[0]) + 1);
    if (pick < static_cast<int>(sizeof toggles / sizeof toggles[0])) {
      *toggles[pick] ^= 1;
    } else if (pick == static_cast<int>(sizeof toggles / sizeof toggles[0])) {
      s.MaxActive = rnd_.between(1, 8);
    } else {
      s.MaxCorpses = rnd_.between(0, 16);
    }
    ++result_.figures.settingChanges;
  }

  void reloadIni() {
    // Values out of their ranges too: the reader clamps them.
    std::string text = "[Limpwright]\n";
    char line[64];
    std::snprintf(line, sizeof line, "MaxActive=%d\nMaxCorpses=%d\n", rnd_.between(0, 10),
                  rnd_.between(-2, 20));
    text += line;
    std::snprintf(line, sizeof line, "KeepCorpses=%d\nGetUp=%d\nFlinch=%d\nEnabled=%d\n", rnd_.between(0, 1),
                  rnd_.between(0, 1), rnd_.between(0, 1), rnd_.between(0, 1));
    text += line;
    std::snprintf(line, sizeof line, "Debug=%d\nPhysicsTime=%.1f\n", rnd_.between(0, 1),
                  rnd_.between(1.0f, 12.0f));
    text += line;
    if (!writeFile(options_.dir + "/Limpwright.ini", text)) return;
    entries_->reloadIni();
    // A reload switches the plugin on, never off.
    if (settings_->Enabled) wantEnabled_ = true;
    ++result_.figures.iniReloads;
  }

  // The game's order of world update, pre-renders and renders within a frame is its own affair.
  void changeFrameOrder() {
    constexpr int kOrders = sizeof kFrameOrders / sizeof kFrameOrders[0];
    setFrameOrder(kFrameOrders[orderRnd_.between(0, kOrders - 1)]);
    ++result_.figures.frameOrders;
  }

  void changeTimeStep() {
    const float steps[] = {0.0f, 0.25f, 0.5f, 1.5f, 2.0f, 3.0f};
    setTimeStep(steps[rnd_.between(0, 5)]);
    timeStepUntil_ = frame_ + rnd_.between(1, 150);
    ++result_.figures.timeSteps;
  }

  // ---- What must hold after every frame -----------------------------------------------

  int slotOf(std::uint32_t ped) {
    SlotView views[kMaxSlots];
    const int n = std::min(entries_->slotViews(views, kMaxSlots), kMaxSlots);
    for (int i = 0; i < n; ++i) {
      if (views[i].state != 0 && views[i].ped == ped) return i;
    }
    return -1;
  }

  bool check() {
    if (conventionBreaks() != breaksAtStart_) return fail("a call broke its calling convention");
    std::string what;
    if (!freedEntitiesIntact(&what)) return fail(what);
    if (!checkCalls()) return false;
    if (!checkSlots()) return false;
    if (!checkPeds()) return false;
    if (!checkPhysicsMemory()) return false;
    if (!checkGoreJobs()) return false;
    if (!checkGeometries()) return false;
    if (!checkBlood()) return false;
    if (!checkGoreRecords()) return false;
    if (!checkBluntRecords(worldUpdateRan_ && settings_->Enabled, &what)) return fail(what);
    if (looseTasks() != 0) return fail(describe(hostObjects()) + ": task memory that no ped holds");
    const int lines = *entries_->logLines;
    if (lines > settings_->LogLineCap)
      return fail("the log counted " + std::to_string(lines) + " lines, past its cap");
    if (frame_ % kLogFileCheckEvery == 0 && !checkLogFile()) return false;
    if (wantEnabled_ && !settings_->Enabled) {
      return fail("the plugin switched itself off (" + std::to_string(*entries_->faultCount) +
                  " soft faults)");
    }
    return true;
  }

  // No routine of the game was called on an entity that had been removed.
  bool checkCalls() {
    const std::vector<HostCall>& calls = hostCalls();
    for (std::size_t i = callsAfterRemovals_; i < calls.size(); ++i) {
      const HostCall& c = calls[i];
      const bool beforeWorldUpdateRemovals = worldUpdateCallIndex_ && i < worldUpdateCallIndex_;
      const auto removed = [&](std::uint32_t word) {
        const std::uint32_t owner = freedOwnerOf(word);
        if (!owner) return false;
        // Removed only inside this frame's world update: still live when the call was made.
        return !(beforeWorldUpdateRemovals &&
                 std::find(removedInWorldUpdate_.begin(), removedInWorldUpdate_.end(), owner) !=
                     removedInWorldUpdate_.end());
      };
      std::uint32_t word = 0;
      if (removed(c.self)) word = c.self;
      for (unsigned a = 0; !word && a < c.argCount; ++a) {
        if (removed(c.args[a])) word = c.args[a];
      }
      if (!word) continue;
      char line[160];
      std::snprintf(line, sizeof line, "the game's %s was called with %08X, of removed entity %08X",
                    routineName(c.routine), word, freedOwnerOf(word));
      return fail(line);
    }
    return true;
  }

  bool checkSlots() {
    SlotView views[kMaxSlots];
    const int n = std::min(entries_->slotViews(views, kMaxSlots), kMaxSlots);
    int busy = 0, ragdolls = 0, worlds = 0;
    for (int i = 0; i < n; ++i) {
      const SlotView& v = views[i];
      SlotWatch& w = watch_[i];
      char line[200];
      worlds += v.worldKept ? 1 : 0;
      // A world kept for the next reaction holds nothing of the last one.
      if (!v.ragdollBuilt && v.worldObjects != 0) {
        std::snprintf(line, sizeof line, "slot %d: its ragdoll is not built, yet its world holds %d objects",
                      i, v.worldObjects);
        return fail(line);
      }
      if (v.state == 0) {
        w = SlotWatch{};
        continue;
      }
      ++busy;
      ragdolls += v.ragdollBuilt ? 1 : 0;
      if (v.ped != w.ped) {
        w.ped = v.ped;
        w.staleFrames = -1;
        ++result_.figures.reactions;
      }
      if (!v.ped) {
        std::snprintf(line, sizeof line, "slot %d is in state %d with no ped", i, v.state);
        return fail(line);
      }
      if (!settings_->Enabled) {
        std::snprintf(line, sizeof line, "slot %d (ped %08X) still busy after the plugin was switched off", i,
                      v.ped);
        return fail(line);
      }
      if (isLivePed(v.ped)) {
        w.staleFrames = -1;
      } else {
        if (w.staleFrames < 0) {
          w.staleFrames = 0;
        } else if (worldUpdateRan_) {
          ++w.staleFrames;
        }
        if (w.staleFrames >= (v.state == kCorpseState ? kStaleCorpseFrames : kStaleReactionFrames)) {
          std::snprintf(line, sizeof line,
                        "slot %d still holds removed ped %08X (state %d) after %d world updates", i, v.ped,
                        v.state, w.staleFrames);
          return fail(line);
        }
      }
      for (int j = 0; j < i; ++j) {
        if (views[j].state != 0 && views[j].ped == v.ped) {
          std::snprintf(line, sizeof line, "slots %d and %d both hold ped %08X", j, i, v.ped);
          return fail(line);
        }
      }
      if (!v.pointsFinite || !v.bodiesFinite) {
        std::snprintf(line, sizeof line, "slot %d (ped %08X, state %d): ragdoll %s not finite", i, v.ped,
                      v.state, v.pointsFinite ? "bodies" : "points");
        return fail(line);
      }
    }
    ragdolls_ = ragdolls;
    worlds_ = worlds;
    result_.figures.peakSlots = std::max(result_.figures.peakSlots, busy);
    result_.figures.peakRagdolls = std::max(result_.figures.peakRagdolls, ragdolls);
    return true;
  }

  // What the plugin writes into the game's peds stays a place and a pose.
  bool checkPeds() {
    for (std::uint32_t ped : livePeds()) {
      bool ok = finite(matrixOf(ped));
      const int nodes = pedNodeCount(ped);
      for (int i = 0; ok && i < nodes; ++i) ok = finite(nodeMatrix(ped, i));
      if (!ok) {
        char line[120];
        std::snprintf(line, sizeof line, "ped %08X has a matrix or a node matrix that is not finite", ped);
        return fail(line);
      }
    }
    return true;
  }

  bool checkPhysicsMemory() {
    const PhysicsAllocCounts& a = *entries_->physicsAllocations;
    result_.figures.peakPhysicsBlocks =
        std::max(result_.figures.peakPhysicsBlocks, static_cast<long long>(a.liveBlocks));
    result_.figures.peakPhysicsBytes =
        std::max(result_.figures.peakPhysicsBytes, static_cast<long long>(a.liveBytes));
    char line[200];
    if (worlds_ == 0 && (a.liveBlocks != 0 || a.liveBytes != 0)) {
      std::snprintf(line, sizeof line,
                    "no ragdoll holds a world, yet %lld physics blocks (%lld bytes) are live",
                    static_cast<long long>(a.liveBlocks), static_cast<long long>(a.liveBytes));
      return fail(line);
    }
    if (worlds_ > 0) {
      const long long per = a.liveBlocks / worlds_;
      result_.figures.peakBlocksPerRagdoll = std::max(result_.figures.peakBlocksPerRagdoll, per);
    }
    if (a.liveBlocks > worlds_ * kSoakBlocksPerRagdoll || a.liveBytes > worlds_ * kSoakBytesPerRagdoll) {
      std::snprintf(line, sizeof line,
                    "%lld physics blocks (%lld bytes) live for %d worlds: more than %lld (%lld) each",
                    static_cast<long long>(a.liveBlocks), static_cast<long long>(a.liveBytes), worlds_,
                    kSoakBlocksPerRagdoll, kSoakBytesPerRagdoll);
      return fail(line);
    }
    return true;
  }

  // The job slots: one ped in at most one, the worker finishing what it takes, done slots applied
  // within a few of the plugin's frames.
  bool checkGoreJobs() {
    const auto now = std::chrono::steady_clock::now();
    const bool applied = worldUpdateRan_ && settings_->Enabled;
    // A slot may be applied, refilled and finished again between two checks: the plugin's own
    // frame of its last apply tells.
    const bool oneApplied = *gore_->lastApplyFrame != lastApplyFrame_;
    lastApplyFrame_ = *gore_->lastApplyFrame;
    char line[200];
    for (int i = 0; i < gore_->jobCount; ++i) {
      const GoreJob& j = *gore_->job(i);
      const std::int32_t state = j.state.load();
      JobWatch& w = jobs_[i];
      if (state < 0 || state > 3) {
        std::snprintf(line, sizeof line, "job slot %d is in state %d", i, state);
        return fail(line);
      }
      if (state != w.state) {
        w = JobWatch{state, now, 0};
        if (state == static_cast<std::int32_t>(GoreJobState::done)) ++result_.figures.goreJobs;
      }
      if ((state == 1 || state == 2) &&
          std::chrono::duration<double>(now - w.since).count() > kStuckJobSeconds) {
        std::snprintf(line, sizeof line, "job slot %d stayed %s for %.0f s: the worker is stuck", i,
                      state == 1 ? "queued" : "running", kStuckJobSeconds);
        return fail(line);
      }
      if (state == 3 && applied && !oneApplied && ++w.doneFrames > kMaxDoneFrames) {
        std::snprintf(line, sizeof line, "job slot %d was done for %d frames and not applied", i,
                      w.doneFrames);
        return fail(line);
      }
      if (state != 0 && !j.ped) {
        std::snprintf(line, sizeof line, "job slot %d is in state %d with no ped", i, state);
        return fail(line);
      }
      for (int k = 0; k < i; ++k) {
        const GoreJob& o = *gore_->job(k);
        if (state != 0 && o.state.load() != 0 && o.ped == j.ped) {
          std::snprintf(line, sizeof line, "job slots %d and %d both hold ped %p", k, i,
                        static_cast<void*>(j.ped));
          return fail(line);
        }
      }
    }
    if (result_.figures.goreJobs > 0 && !*gore_->workerThread) return fail("jobs were done without a worker");
    return true;
  }

  // Every geometry the plugin had made is held exactly by the atomics that wear it and the
  // player's kept mesh; no skin or triangle list outlives its geometry; no write went outside a lock.
  // Every cut-off piece is a live clone of the engine held by exactly one gore record, and every
  // clone is such a piece; each record's lists stay within their bounds.
  bool checkGoreRecords() {
    using Entry = const CutEntries* (*)();
    static const CutEntries* cut = reinterpret_cast<Entry>(pluginSymbol("lwTestCut"))();
    if (!cut) return fail("the plugin has no cut entries");
    std::vector<std::uint32_t> pieces;
    for (int i = 0; i < cut->pedGoreCount; ++i) {
      const PedGore& g = cut->pedGore[i];
      if (!g.ped && (g.pieceCount || !g.strands.empty() || !g.stubs.empty() || !g.shards.empty()))
        return fail("a free gore record holds pieces or extras");
      if (g.pieceCount < 0 || g.pieceCount > kMaxPieces || g.strands.size() > 64 || g.stubs.size() > 49 ||
          g.shards.size() > 130 || g.spotCount < 0 || g.spotCount > kWoundSpots)
        return fail("a gore record past its bounds");
      for (int k = 0; k < g.pieceCount; ++k) {
        const std::uint32_t p = addressOf(g.pieces[k]);
        if (!isClone(p)) return fail("a gore record's piece is no live clone");
        pieces.push_back(p);
      }
    }
    std::sort(pieces.begin(), pieces.end());
    if (std::adjacent_find(pieces.begin(), pieces.end()) != pieces.end())
      return fail("a piece in two records");
    if (pieces.size() != liveClones().size()) return fail("a clone that no gore record holds");
    result_.figures.pieces = std::max<int>(result_.figures.pieces, static_cast<int>(pieces.size()));
    return true;
  }

  bool checkGeometries() {
    const void* kept = gore_->playerOwnMesh->geometry;
    char line[200];
    const auto expect = [&](std::uint32_t g, int own) {
      const GeometryInfo info = geometryInfo(g);
      const int want = own + atomicsWearing(g) +
                       (kept == reinterpret_cast<const void*>(static_cast<std::uintptr_t>(g)) ? 1 : 0);
      if (info.refs == want && info.writesWhileUnlocked == 0) return true;
      std::snprintf(line, sizeof line,
                    "geometry %08X has %d references for %d holders, %d writes while unlocked", g, info.refs,
                    want, info.writesWhileUnlocked);
      return fail(line);
    };
    if (!expect(humanoidGeometry(), 1)) return false;
    int skins = 0, blocks = 0;
    for (std::uint32_t g : madeGeometries()) {
      if (!expect(g, 0)) return false;
      const GeometryInfo info = geometryInfo(g);
      skins += info.skin ? 1 : 0;
      blocks += info.meshHeader ? 1 : 0;
    }
    result_.figures.peakGeometries =
        std::max(result_.figures.peakGeometries, static_cast<int>(madeGeometries().size()));
    if (liveSkins() != skins || liveEngineBlocks() != blocks) {
      std::snprintf(line, sizeof line, "%d skins and %d engine blocks live for %d and %d in geometries",
                    liveSkins(), liveEngineBlocks(), skins, blocks);
      return fail(line);
    }
    return true;
  }

  // Every blood record in use holds numbers, within its table and its sizes; none that the frame
  // drew or bled from still belongs to a ped or vehicle the game removed.
  bool checkBlood() {
    BloodRings rings;
    blood_->rings(&rings);
    char line[200];
    for (int t = 0; t < kBloodTableCount; ++t) {
      const bool ring = !(t == kBloodBleeders || t == kBloodFeet || t == kBloodWheels);
      if (ring ? rings.next[t] >= 0 && rings.next[t] < rings.count[t] : rings.next[t] == -1) continue;
      std::snprintf(line, sizeof line, "the %s table's next record %d lies outside its %d",
                    kBloodTableNames[t], rings.next[t], rings.count[t]);
      return fail(line);
    }
    bloodViews_.resize(4096);
    int n = blood_->views(bloodViews_.data(), static_cast<int>(bloodViews_.size()));
    if (n > static_cast<int>(bloodViews_.size())) {
      bloodViews_.resize(static_cast<std::size_t>(n));
      n = blood_->views(bloodViews_.data(), n);
    }
    bool drew = false;
    for (const RenderStateChange& c : renderStateChanges())
      drew = drew || (c.state == kBloodPassState && c.value == 1);
    const bool bled = settings_->Enabled && settings_->Bleed && gameTimeMs() != gameMsBefore_;
    const std::uint32_t now = gameTimeMs();
    std::array<int, kBloodTableCount> inUse = {};
    for (int i = 0; i < n; ++i) {
      const BloodView& v = bloodViews_[static_cast<std::size_t>(i)];
      const char* name = v.table >= 0 && v.table < kBloodTableCount ? kBloodTableNames[v.table] : nullptr;
      if (!name || v.index < 0 || v.index >= rings.count[v.table]) {
        std::snprintf(line, sizeof line, "a blood record %d of table %d lies outside its table", v.index,
                      v.table);
        return fail(line);
      }
      ++inUse[static_cast<std::size_t>(v.table)];
      result_.figures.peakBlood[v.table] = std::max(result_.figures.peakBlood[v.table], inUse[v.table]);
      if (!v.finite) {
        std::snprintf(line, sizeof line, "%s %d holds a value that is not a number", name, v.index);
        return fail(line);
      }
      if (v.table == kBloodPools && !(v.size >= kMinPool && v.size <= kMaxPool)) {
        std::snprintf(line, sizeof line, "pool %d has size %.3f, outside %.2f..%.2f m", v.index, v.size,
                      kMinPool, kMaxPool);
        return fail(line);
      }
      if (v.entity && v.node >= 0 && isLivePed(v.entity) && v.node >= pedNodeCount(v.entity)) {
        std::snprintf(line, sizeof line, "%s %d hangs on node %d of ped %08X, which has %d", name, v.index,
                      v.node, v.entity, pedNodeCount(v.entity));
        return fail(line);
      }
      if (!v.entity || !freedOwnerOf(v.entity)) continue;
      // What belongs to a removed entity may wait in its table until the code that would draw or
      // bleed from it looks at it, and must be gone after.
      const bool shown = (v.table == kBloodSplashes && drew && v.laid &&
                          static_cast<std::int32_t>(now - v.visibleFrom) >= 0) ||
                         (v.table == kBloodWheels && drew && v.size > 0.0f) ||
                         (v.table == kBloodBleeders && bled);
      if (shown) {
        std::snprintf(line, sizeof line,
                      "%s %d still belongs to removed entity %08X after a frame that %s it", name, v.index,
                      v.entity, v.table == kBloodBleeders ? "bled from" : "drew");
        return fail(line);
      }
    }
    return true;
  }

  bool checkLogFile() {
    const std::vector<std::string> lines = readLines(options_.dir + "/Limpwright.log");
    result_.figures.logLines = static_cast<int>(lines.size());
    if (static_cast<int>(lines.size()) > settings_->LogLineCap) {
      return fail("the log file holds " + std::to_string(lines.size()) + " lines, past its cap of " +
                  std::to_string(settings_->LogLineCap));
    }
    return true;
  }

  void finishFigures() {
    result_.figures.faults = *entries_->faultCount;
    result_.figures.physicsAllocations = entries_->physicsAllocations->allocations;
  }

  void progress() {
    std::printf("soak: seed %u frame %d: %zu peds, %d ragdolls, %lld physics blocks, %d soft faults\n",
                options_.seed, frame_, peds_.size(), ragdolls_,
                static_cast<long long>(entries_->physicsAllocations->liveBlocks), *entries_->faultCount);
    std::fflush(stdout);
  }

  // Keeps the first failure; false, for the checks to return.
  bool fail(const std::string& what) {
    if (result_.failure.empty()) {
      result_.failure = what;
      result_.frame = frame_;
    }
    return false;
  }

  const SoakOptions options_;
  SoakRandom rnd_;
  // The frame order's draws apart, so that they leave the sequence of the run's other events as it was.
  SoakRandom orderRnd_;
  SoakRandom bloodRnd_;
  SoakResult result_;
  Settings* settings_ = nullptr;
  const SoakEntries* entries_ = nullptr;
  const GoreEntries* gore_ = nullptr;
  JobWatch jobs_[kGoreJobCount];
  const BloodSceneEntries* blood_ = nullptr;
  std::vector<BloodView> bloodViews_;
  std::uint32_t gameMsBefore_ = 0;
  std::uint32_t lastApplyFrame_ = 0;
  int frame_ = 0;
  int targetPeds_ = 8;
  std::vector<SoakPed> peds_;
  std::vector<SoakVehicle> cars_;
  std::vector<std::uint32_t> pendingRemovals_;
  std::vector<std::uint32_t> removedInWorldUpdate_;
  std::size_t callsAfterRemovals_ = 0;
  std::size_t worldUpdateCallIndex_ = 0;
  bool worldUpdateRan_ = false;
  SlotWatch watch_[kMaxSlots];
  int ragdolls_ = 0;
  int worlds_ = 0;  // ragdolls that hold a physics world, built or kept
  bool paused_ = false;
  int pauseUntil_ = 0;
  int pausedAt_ = 0;
  bool wantEnabled_ = true;
  int enableAt_ = 0;
  int timeStepUntil_ = 0;
  unsigned breaksAtStart_ = 0;
};

}  // namespace

std::string soakIni() {
  // The diagnostic lines on from the start: every one of them is formatted from live state, and
  // the log reaches its cap early.
  return "[Limpwright]\nDebug=1\n";
}

SoakResult runSoak(const SoakOptions& options) {
  Soak soak(options);
  return soak.run();
}

std::string describe(const SoakResult& r) {
  const SoakFigures& f = r.figures;
  char text[2000];
  const int head = r.ok ? std::snprintf(text, sizeof text, "soak: seed %u: %d frames, every check held\n",
                                        r.seed, f.frames)
                        : std::snprintf(text, sizeof text, "soak: seed %u: FAILED after frame %d: %s\n",
                                        r.seed, r.frame, r.failure.c_str());
  if (head < 0 || head >= static_cast<int>(sizeof text)) return r.failure;
  std::snprintf(
      text + head, sizeof text - static_cast<std::size_t>(head),
      "  peds %d created, %d removed (%d in a reaction, %d in the world update)\n"
      "  shots %d (%d lethal, %d through the bullet impact), blows %d, blasts %d, car hits %d, rides %d, "
      "fires %d\n"
      "  gore jobs done %d, at most %d rebuilt geometries and %d cut-off pieces at once\n"
      "  pauses %d, pre-render stops %d, hidden %d, moves %d, kills %d, revivals %d, time steps %d\n"
      "  switch-offs %d, setting changes %d, ini reloads %d, frame orders %d\n"
      "  reactions %d, at most %d slots and %d ragdolls at once\n"
      "  physics memory: at most %lld blocks (%lld bytes), %lld blocks a ragdoll, %lld allocations\n"
      "  soft faults %d, log lines %d\n"
      "  blood: %d shots splattered; at most %d bleeders, %d drops, %d mist puffs, %d pools, %d stains,\n"
      "    %d splashes, %d footprints, %d feet, %d bloody wheels, %d tyre marks at once\n",
      f.pedsCreated, f.pedsRemoved, f.removedInReaction, f.removedInWorldUpdate, f.shots, f.lethalShots,
      f.bulletImpacts, f.goreJobs, f.peakGeometries, f.pieces, f.blows, f.blasts, f.carHits, f.rides, f.fires,
      f.pauses, f.preRenderStops, f.hides, f.moves, f.kills, f.revivals, f.timeSteps, f.switchOffs,
      f.settingChanges, f.iniReloads, f.frameOrders, f.reactions, f.peakSlots, f.peakRagdolls,
      f.peakPhysicsBlocks, f.peakPhysicsBytes, f.peakBlocksPerRagdoll, f.physicsAllocations, f.faults,
      f.logLines, f.bleeds, f.peakBlood[0], f.peakBlood[1], f.peakBlood[2], f.peakBlood[3], f.peakBlood[4],
      f.peakBlood[5], f.peakBlood[6], f.peakBlood[7], f.peakBlood[8], f.peakBlood[9]);
  return text;
}

}  // namespace hostsim
