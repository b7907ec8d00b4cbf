// Seeded random play against the loaded plugin, every invariant checked after every frame; and
// the checks themselves, each shown to stop the run at the frame where something broke it.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blood/scene_entries.h"
#include "blood/test_entries.h"
#include "clumps.h"
#include "core/host/records.h"
#include "core/testhooks.h"
#include "engine.h"
#include "gore/blunt_testhooks.h"
#include "gore/soft_tissue.h"
#include "host_objects.h"
#include "layout.h"
#include "plugin_run.h"
#include "reactions/slots.h"
#include "soak.h"

namespace {

constexpr int kSoakFrames = 3000;

class SoakRun : public testing::Test {
 protected:
  void SetUp() override {
    lwtest::prepareHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(hostsim::writeFile(folder_.file("Limpwright.ini"), hostsim::soakIni()));
    ASSERT_TRUE(lwtest::startPlugin(folder_));
  }

  hostsim::SoakOptions options(std::uint32_t seed, int frames) const {
    hostsim::SoakOptions o;
    o.frames = frames;
    o.seed = seed;
    o.dir = folder_.dir();
    return o;
  }

  lwtest::PluginFolder folder_;
};

// ---- The run ---------------------------------------------------------------------------

class SeededSoak : public SoakRun, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(SeededSoak, HoldsEveryInvariantAfterEveryFrame) {
  const hostsim::SoakResult r = hostsim::runSoak(options(GetParam(), kSoakFrames));
  EXPECT_TRUE(r.ok) << hostsim::describe(r);
  EXPECT_EQ(r.figures.frames, kSoakFrames);
  // The run must have played what it is there for, or passing says nothing.
  EXPECT_GT(r.figures.removedInReaction, 0) << hostsim::describe(r);
  EXPECT_GT(r.figures.removedInWorldUpdate, 0);
  EXPECT_GT(r.figures.lethalShots, 0);
  EXPECT_GT(r.figures.blows, 0);
  EXPECT_GT(r.figures.switchOffs, 0);
  EXPECT_GT(r.figures.peakRagdolls, 1);
  EXPECT_GT(r.figures.bleeds, 0);
  EXPECT_GT(r.figures.peakBlood[kBloodSplashes], 0);
  EXPECT_GT(r.figures.peakBlood[kBloodBleeders], 0);
  std::printf("%s", hostsim::describe(r).c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededSoak, testing::Values(1u, 2u, 3u));

// ---- The checks bite -------------------------------------------------------------------
// Each case breaks one thing the way a faulty plugin would, once its moment has come, and the
// run must stop right after that frame naming what broke.

struct Breakage {
  const char* name;
  // Breaks the thing when it can at this frame: true the frame it did.
  bool (*act)(int frame);
  const char* expected;  // part of the failure text
  int extraFrames;       // frames the check may need after the breakage to see it
};

const ReactionEntries& reactions() {
  using Entry = const ReactionEntries* (*)();
  return *reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestReactions"))();
}

// A ped the game has just removed, with the hierarchy it had.
std::uint32_t removedPed(std::uint32_t* hierarchy) {
  const std::uint32_t ped = hostsim::createPed(40, 40, hostsim::kRootHeight);
  if (hierarchy) *hierarchy = hostsim::pedHierarchy(ped);
  hostsim::freePed(ped);
  return ped;
}

const BloodEntries& blood() {
  using Entry = const BloodEntries* (*)();
  return *reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestBlood"))();
}

// This frame drew the blood: its textures are made and it set its pass state. Until the texture
// set is there, the frames give its thread time, as the game's first seconds would.
bool bloodDrawnThisFrame() {
  if (hostsim::hostObjects().textures < 7) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return false;
  }
  for (const hostsim::RenderStateChange& c : hostsim::renderStateChanges())
    if (c.state == host::renderstate::kBloodPassState && c.value == 1) return true;
  return false;
}

// The game's clock moved in this frame while the plugin bled: its bleeders had their step.
bool bledThisFrame() {
  static std::uint32_t last = 0;
  const std::uint32_t now = hostsim::gameTimeMs();
  const bool moved = now != last;
  last = now;
  const Settings& s = lwtest::pluginSettings();
  return moved && s.Enabled && s.Bleed;
}

const Breakage kBreakages[] = {
    {"WriteIntoARemovedPedsEntry",
     [](int frame) {
       if (frame < 40) return false;
       const std::uint32_t ped = removedPed(nullptr);
       hostsim::writeHost<float>(ped + hostsim::layout::kPedHealth, 1.0f);  // as a stale hit would set it
       return true;
     },
     "freed ped entry", 0},
    {"PoseIntoARemovedPedsSkeleton",
     [](int frame) {
       if (frame < 40) return false;
       std::uint32_t hierarchy = 0;
       removedPed(&hierarchy);
       hostsim::writeHost<std::uint32_t>(hierarchy, 1);
       return true;
     },
     "body", 0},
    {"CallOnARemovedPed",
     [](int frame) {
       if (frame < 40) return false;
       const std::uint32_t ped = removedPed(nullptr);
       hostsim::callCalled(hostsim::Routine::PedHandBack, ped, {});
       return true;
     },
     "of removed entity", 0},
    {"ReadOfARemovedPedsClump",
     [](int frame) {
       if (frame < 40) return false;
       const std::uint32_t ped = hostsim::createPed(40, 40, hostsim::kRootHeight);
       const std::uint32_t clump = hostsim::pedClump(ped);
       hostsim::freePed(ped);
       hostsim::callCalled(hostsim::Routine::ClumpHierarchy, 0, {clump});
       return true;
     },
     "clump hierarchy was called", 0},
    {"TaskMemoryNoPedHolds",
     [](int frame) {
       if (frame < 40) return false;
       hostsim::callCalled(hostsim::Routine::TaskMemory, 0, {24});
       return true;
     },
     "task memory that no ped holds", 0},
    {"ANodeMatrixThatIsNotANumber",
     [](int frame) {
       if (frame < 40) return false;
       hostsim::Mat m = hostsim::nodeMatrix(hostsim::playerPed(), 3);
       m.pos.z = std::numeric_limits<float>::quiet_NaN();
       hostsim::setNodeMatrix(hostsim::playerPed(), 3, m);
       return true;
     },
     "not finite", 0},
    {"ARagdollPointThatIsNotANumber",
     [](int) {
       const ReactionEntries& rx = reactions();
       for (int i = 0; i < rx.slotCount; ++i) {
         PedSlot& s = rx.slots[i];
         if (!s.ragdoll.built) continue;
         s.ragdoll.points[vok::kHead].x = std::numeric_limits<float>::infinity();
         return true;
       }
       return false;
     },
     "ragdoll points not finite", 0},
    {"APhysicsWorldLostTrackOf",
     [](int) {
       // The only ragdoll forgets it was built: its bodies are never released.
       const ReactionEntries& rx = reactions();
       PedSlot* built = nullptr;
       for (int i = 0; i < rx.slotCount; ++i) {
         if (!rx.slots[i].ragdoll.built) continue;
         if (built) return false;
         built = &rx.slots[i];
       }
       if (!built) return false;
       built->ragdoll.built = 0;
       return true;
     },
     "not built, yet its world holds", 0},
    {"TwoSlotsForOnePed",
     [](int) {
       const ReactionEntries& rx = reactions();
       PedSlot* busy = nullptr;
       PedSlot* idle = nullptr;
       for (int i = 0; i < rx.slotCount; ++i) {
         PedSlot& s = rx.slots[i];
         if (s.state == SlotState::corpse && !busy) busy = &s;
         if (s.state == SlotState::none && !idle) idle = &s;
       }
       if (!busy || !idle) return false;
       idle->ped = busy->ped;
       idle->state = SlotState::corpse;
       idle->lastSeenFrame = busy->lastSeenFrame;
       return true;
     },
     "both hold ped", 0},
    {"ASlotThatNeverLetsGoOfARemovedEntity",
     [](int frame) {
       // A plugin that kept telling itself the ped was seen this frame would never end the slot.
       if (frame < 40) return false;
       const ReactionEntries& rx = reactions();
       PedSlot& s = rx.slots[rx.slotCount - 1];
       const std::uint32_t gone = hostsim::poolEntry(hostsim::Pool::Objects, 0);  // the soak makes no objects
       const bool first = s.state == SlotState::none;
       if (first) {
         s.ped = reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(gone));
         s.state = SlotState::handback;
       }
       if (s.ped == reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(gone)))
         s.lastSeenFrame = hostsim::frameCounter();
       return first;
     },
     "still holds removed ped", 200},
    {"ASoftTissueRecordWaitingOnAJobThatIsNot",
     [](int frame) {
       // A record marked queued whose job never was would wait for good.
       if (frame < 40) return false;
       const auto entry = reinterpret_cast<const BluntEntries* (*)()>(hostsim::pluginSymbol("lwTestBlunt"));
       SoftRec& r = entry()->softRecs[entry()->softRecCount - 1];
       if (r.ped) return false;
       for (const std::uint32_t ped : hostsim::livePeds()) {
         if (ped == hostsim::playerPed() || entry()->findSoftRec(reinterpret_cast<CPed*>(ped))) continue;
         r.ped = reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(ped));
         r.clump = reinterpret_cast<void*>(static_cast<std::uintptr_t>(hostsim::pedClump(ped)));
         r.queued = 1;
         return true;
       }
       return false;
     },
     "queued with no soft-tissue job", 0},
    {"AGeometryThatNobodyHolds",
     [](int) {
       // A rebuilt geometry the plugin took a reference to and forgot: it would never go.
       const std::vector<std::uint32_t> made = hostsim::madeGeometries();
       if (made.empty()) return false;
       hostsim::takeGeometryRef(made.front());
       return true;
     },
     "references for", 0},
    {"ABloodRecordThatIsNotANumber",
     [](int frame) {
       if (frame < 40) return false;
       blood().stains[0] = Stain{{std::numeric_limits<float>::quiet_NaN(), 0, 0}, 0.1f, 0, 0, 1, 0};
       return true;
     },
     "stain 0 holds a value that is not a number", 0},
    {"APoolOutsideItsSizes",
     [](int frame) {
       if (frame < 40) return false;
       BloodPool& p = blood().pools[0];
       p = BloodPool{};
       p.active = 1;
       p.size = 2.5f;  // past the largest pool
       return true;
     },
     "pool 0 has size 2.500", 0},
    {"ARingPastItsTable",
     [](int frame) {
       if (frame < 40) return false;
       *blood().splashNext = kSplashCount;
       return true;
     },
     "the splash table's next record 360 lies outside its 360", 0},
    {"ASplashDrawnOnARemovedPed",
     [](int) {
       if (!bloodDrawnThisFrame()) return false;
       Splash& s = blood().splashes[0];
       s = Splash{};
       s.active = 1;
       s.attach = kAttachPedBone;
       s.entity = reinterpret_cast<Entity*>(static_cast<std::uintptr_t>(removedPed(nullptr)));
       s.bone = 3;
       s.size = 0.1f;
       s.normal = {0, 0, 1};
       s.tangent = {1, 0, 0};
       s.laid = 1;
       return true;
     },
     "still belongs to removed entity", 0},
    {"ABleederOnARemovedPed",
     [](int) {
       if (!bledThisFrame()) return false;
       Bleeder& b = blood().bleeders[0];
       b = Bleeder{};
       b.ped = reinterpret_cast<CPed*>(static_cast<std::uintptr_t>(removedPed(nullptr)));
       b.node = 3;
       b.kind = kBleedSteady;
       b.strength = 1;
       b.life = 30;
       b.start = hostsim::gameTimeMs();
       return true;
     },
     "after a frame that bled from it", 0},
};

void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

class BrokenSoak : public SoakRun, public testing::WithParamInterface<Breakage> {
 protected:
  // Asked every frame: a breakage may have to keep itself up.
  static void afterFrame(int frame, void* data) {
    auto* self = static_cast<BrokenSoak*>(data);
    if (self->GetParam().act(frame) && !self->brokenAt_) self->brokenAt_ = frame;
  }
  int brokenAt_ = 0;
};

TEST_P(BrokenSoak, StopsAtTheFrameThatBrokeAnInvariant) {
  hostsim::SoakOptions o = options(5, kSoakFrames);
  o.afterFrame = &BrokenSoak::afterFrame;
  o.afterFrameData = this;
  const hostsim::SoakResult r = hostsim::runSoak(o);
  ASSERT_NE(brokenAt_, 0) << "the breakage found no moment in " << kSoakFrames << " frames";
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.failure.find(GetParam().expected), std::string::npos) << r.failure;
  EXPECT_GE(r.frame, brokenAt_);
  EXPECT_LE(r.frame, brokenAt_ + GetParam().extraFrames) << r.failure;
  EXPECT_EQ(r.seed, 5u);
  const std::string text = hostsim::describe(r);
  EXPECT_NE(text.find("seed 5"), std::string::npos) << text;
  EXPECT_NE(text.find("after frame " + std::to_string(r.frame)), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Breakages, BrokenSoak, testing::ValuesIn(kBreakages),
                         [](const testing::TestParamInfo<Breakage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
