// A thousand reactions from the shot to their end leave nothing behind: the physics library's live
// memory inside the plugin and the host objects in the stand-in (task memory, animations,
// geometry references, rasters, textures, materials) are what they were before the first shot.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/testhooks.h"
#include "gore/gore_testhooks.h"
#include "reaction_fixture.h"

namespace {

using namespace rxtest;

constexpr int kCycles = 1000;
constexpr int kActors = 8;       // reactions under way at once
constexpr int kStandFrames = 3;  // the game animates a new ped before it is shot
constexpr int kMaxReactionFrames = 900;
constexpr int kKeptCorpses = 5;  // bodies left lying, for later reactions to take their slots
// A removed ped's corpse slot is looked at by the sweep after 600 frames unseen.
constexpr int kSettleFrames = 700;

// How a cycle ends.
enum class Ending {
  corpseThenRemoved,  // shot dead, lies as a corpse, the game removes it
  survivesAndStays,   // shot in the leg, the reaction runs out, the same ped is shot again later
  removedMidway,      // the game removes the ped a few frames into its reaction
  corpseLeftLying,    // shot dead and left: a later reaction takes the corpse's slot
  count
};

struct Actor {
  std::uint32_t ped = 0;
  Ending ending = Ending::corpseThenRemoved;
  int standing = 0;  // frames since it was placed (or since its last reaction ended)
  bool reacting = false;
  int reactionFrames = 0;
  int removeAfter = 0;  // frames into the reaction, for removedMidway
};

class LeakCycles : public ReactionTest {
 protected:
  std::string ini() const override {
    // Short reactions, so that a thousand of them fit a test; corpses few, so that slots are reused.
    return "MaxActive=8\nMaxCorpses=4\nClutchTime=1.0\nPhysicsTime=3.0\nGetUpDelay=0.3\nWounded=0\n";
  }

  void SetUp() override {
    ReactionTest::SetUp();
    if (HasFatalFailure()) return;
    using Entry = const SoakEntries* (*)();
    const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestSoak"));
    ASSERT_NE(entry, nullptr);
    soak_ = entry();
  }

  int ragdolls() const {
    int n = 0;
    for (int i = 0; i < rx_->slotCount; ++i) n += rx_->slots[i].ragdoll.built ? 1 : 0;
    return n;
  }
  int busySlots() const {
    int n = 0;
    for (int i = 0; i < rx_->slotCount; ++i) n += rx_->slots[i].state != SlotState::none ? 1 : 0;
    return n;
  }

  void place(Actor& a, int serial) {
    const float x = static_cast<float>(serial % 9) * 2.5f - 10.0f;
    const float y = 4.0f + static_cast<float>((serial / 9) % 4) * 2.5f;
    a.ped = hostsim::createPed(x, y, hostsim::kRootHeight);
    hostsim::setMatrix(a.ped, hostsim::placement({x, y, hostsim::kRootHeight}, kPi));
    a.standing = 0;
  }

  // The shot that starts the cycle's reaction; false when the plugin started none.
  bool shootFor(Actor& a, int serial) {
    switch (a.ending) {
      case Ending::survivesAndStays: shoot(a.ped, 20, kLeftLeg); break;
      case Ending::corpseLeftLying: shoot(a.ped, 200, kHead, 25); break;
      default: shoot(a.ped, 150, kTorso, kPistol + serial % 13); break;
    }
    a.reacting = slotOf(a.ped) != nullptr;
    a.reactionFrames = 0;
    a.removeAfter = 1 + serial % 40;
    return a.reacting;
  }

  // One frame into the actor's reaction; true when its cycle ended.
  bool follow(Actor& a) {
    ++a.reactionFrames;
    const SlotState state = stateOf(a.ped);
    const bool tooLong = a.reactionFrames > kMaxReactionFrames;
    switch (a.ending) {
      case Ending::corpseThenRemoved:
        if (state != SlotState::corpse && state != SlotState::none && !tooLong) return false;
        hostsim::freePed(a.ped);
        a.ped = 0;
        return true;
      case Ending::removedMidway:
        if (a.reactionFrames < a.removeAfter && state != SlotState::none) return false;
        hostsim::freePed(a.ped);
        a.ped = 0;
        return true;
      case Ending::corpseLeftLying:
        if (state != SlotState::corpse && state != SlotState::none && !tooLong) return false;
        corpses_.push_back(a.ped);
        if (corpses_.size() > kKeptCorpses) {
          hostsim::freePed(corpses_.front());
          corpses_.erase(corpses_.begin());
        }
        a.ped = 0;
        return true;
      case Ending::survivesAndStays:
        if (state != SlotState::none && !tooLong) return false;
        // A ped that did not survive its wound is not shot again.
        if (tooLong || hostsim::pedHealth(a.ped) <= 0.0f) {
          hostsim::freePed(a.ped);
          a.ped = 0;
        }
        return true;
      case Ending::count: break;
    }
    return true;
  }

  const SoakEntries* soak_ = nullptr;
  std::vector<std::uint32_t> corpses_;
};

TEST_F(LeakCycles, AThousandReactionsEndWithTheAllocationsTheyStartedWith) {
  // The blood's seven textures are made once the texture set is ready and kept for the run.
  for (int i = 0; i < 10000 && hostsim::hostObjects().textures < 7; ++i) {
    hostsim::runFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(hostsim::hostObjects().textures, 7);
  // The gore pipeline's six skin materials are made on first use and kept for good: a cut's copy
  // looks them up, so they are made before the count.
  const auto gore = reinterpret_cast<const GoreEntries* (*)()>(hostsim::pluginSymbol("lwTestGore"))();
  ASSERT_NE(gore, nullptr);
  for (int kind = 0; kind < 6; ++kind) ASSERT_NE(gore->skinMaterial(kind), nullptr) << kind;
  // The worlds made ahead go before the count starts, so that it starts from none and ends at
  // none; the next frame makes them again.
  soak_->freeKeptWorlds();
  soak_->countPhysicsAllocations();
  const PhysicsAllocCounts physicsBefore = *soak_->physicsAllocations;
  const hostsim::HostObjects hostBefore = hostsim::hostObjects();
  ASSERT_EQ(physicsBefore.liveBlocks, 0);

  Actor actors[kActors];
  int started = 0, cycles = 0, frames = 0, notStarted = 0;
  int endings[static_cast<int>(Ending::count)] = {};
  long long lengths[static_cast<int>(Ending::count)] = {};
  long long peakBlocks = 0;
  int peakTasks = 0, peakAnimations = 0;
  while (cycles < kCycles) {
    for (Actor& a : actors) {
      if (a.reacting) continue;
      if (!a.ped) place(a, started);
      if (++a.standing <= kStandFrames) continue;
      // A survivor stays for the next cycle, whatever that cycle's ending: the same ped reacts again.
      a.ending = static_cast<Ending>(started % static_cast<int>(Ending::count));
      if (shootFor(a, started)) {
        ++started;
      } else {
        // The damage killed it without a reaction (a second round on a corpse, say): not a cycle.
        ++notStarted;
        hostsim::freePed(a.ped);
        a.ped = 0;
      }
    }
    hostsim::runFrame();
    ++frames;
    ASSERT_LT(frames, kCycles * 200) << "the cycles do not come to their end";
    peakBlocks = std::max<long long>(peakBlocks, soak_->physicsAllocations->liveBlocks);
    const hostsim::HostObjects now = hostsim::hostObjects();
    peakTasks = std::max(peakTasks, now.tasks);
    peakAnimations = std::max(peakAnimations, now.associations);
    for (Actor& a : actors) {
      if (!a.reacting || !follow(a)) continue;
      a.reacting = false;
      a.standing = 0;
      ++endings[static_cast<int>(a.ending)];
      lengths[static_cast<int>(a.ending)] += a.reactionFrames;
      ++cycles;
    }
  }

  // Every ped goes, and the corpses of removed peds are let go by the plugin's sweep.
  for (Actor& a : actors) {
    if (a.ped) hostsim::freePed(a.ped);
  }
  for (std::uint32_t ped : corpses_) hostsim::freePed(ped);
  hostsim::runFrames(kSettleFrames);
  frames += kSettleFrames;
  EXPECT_EQ(busySlots(), 0);
  EXPECT_EQ(ragdolls(), 0);

  // The slots keep their ragdolls' worlds for the next reactions; the exit handler frees them.
  const PhysicsAllocCounts physicsKept = *soak_->physicsAllocations;
  soak_->freeKeptWorlds();
  const PhysicsAllocCounts physicsAfter = *soak_->physicsAllocations;
  const hostsim::HostObjects hostAfter = hostsim::hostObjects();
  const auto mean = [&](Ending e) {
    const int i = static_cast<int>(e);
    return endings[i] ? static_cast<int>(lengths[i] / endings[i]) : 0;
  };
  std::printf(
      "leak cycles: %d reactions in %d frames; frames a reaction on average: %d to a corpse then removed "
      "(%d), "
      "%d survived (%d), %d removed midway (%d), %d corpses left lying (%d); %d shots started nothing\n",
      cycles, frames, endings[0], mean(Ending::corpseThenRemoved), endings[1], mean(Ending::survivesAndStays),
      endings[2], mean(Ending::removedMidway), endings[3], mean(Ending::corpseLeftLying), notStarted);
  std::printf(
      "leak cycles: physics blocks live %lld before, %lld after (%lld bytes after), at most %lld; %lld "
      "allocations, %lld frees\n",
      static_cast<long long>(physicsBefore.liveBlocks), static_cast<long long>(physicsAfter.liveBlocks),
      static_cast<long long>(physicsAfter.liveBytes), peakBlocks,
      static_cast<long long>(physicsAfter.allocations), static_cast<long long>(physicsAfter.frees));
  std::printf(
      "leak cycles: host objects before: %s\nleak cycles: host objects after:  %s\n"
      "leak cycles: at most %d tasks and %d animations on the way\n",
      hostsim::describe(hostBefore).c_str(), hostsim::describe(hostAfter).c_str(), peakTasks, peakAnimations);

  EXPECT_GE(cycles, kCycles);
  for (int e = 0; e < static_cast<int>(Ending::count); ++e)
    EXPECT_GT(endings[e], kCycles / 8) << "ending " << e;
  EXPECT_GT(physicsKept.liveBlocks, physicsAfter.liveBlocks) << "worlds were kept";
  EXPECT_EQ(physicsAfter.liveBlocks, physicsBefore.liveBlocks);
  EXPECT_EQ(physicsAfter.liveBytes, physicsBefore.liveBytes);
  EXPECT_GT(peakBlocks, physicsBefore.liveBlocks + 1000) << "the counter saw the reactions' worlds";
  // Each reaction takes hundreds of blocks; the library's pool gives them from what the reactions
  // before gave back.
  EXPECT_LT(physicsAfter.allocations, kCycles) << "the heap under the library's pool";
  EXPECT_EQ(hostAfter, hostBefore);
  EXPECT_EQ(faults(), 0);
}

}  // namespace
