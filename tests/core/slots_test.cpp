// The reaction slots as a table: which slot is a ped's, and resetting a slot by assigning a
// fresh one, which must take the slot's physics world down rather than copy or leak it.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "reactions/slots.h"

namespace {

CPed* ped(std::uintptr_t address) { return reinterpret_cast<CPed*>(address); }

class Slots : public testing::Test {
 protected:
  void SetUp() override {
    for (PedSlot& s : g_pedSlots) s = PedSlot{};
  }
};

TEST_F(Slots, APedsSlotIsTheFirstTakenSlotThatHoldsIt) {
  g_pedSlots[2].ped = ped(0x1000);  // free, whatever its ped says
  g_pedSlots[5].ped = ped(0x1000);
  g_pedSlots[5].state = SlotState::corpse;
  g_pedSlots[9].ped = ped(0x1000);
  g_pedSlots[9].state = SlotState::physics;
  g_pedSlots[7].ped = ped(0x2000);
  g_pedSlots[7].state = SlotState::handback;
  EXPECT_EQ(findSlot(ped(0x1000)), &g_pedSlots[5]);
  EXPECT_EQ(findSlot(ped(0x2000)), &g_pedSlots[7]);
  EXPECT_EQ(findSlot(ped(0x3000)), nullptr);
  EXPECT_EQ(findSlot(nullptr), nullptr) << "free slots hold null peds, and are never matched";
}

// A standing body, 17 points in the body model's order.
const vok::V3 kStanding[vok::kPointCount] = {
    {0, 0, 0.95f},         {0, 0, 1.10f},      {0, 0, 1.32f},          {0, 0, 1.52f},     {0, 0.02f, 1.68f},
    {-0.19f, 0, 1.45f},    {-0.22f, 0, 1.17f}, {-0.23f, 0.02f, 0.93f}, {0.19f, 0, 1.45f}, {0.22f, 0, 1.17f},
    {0.23f, 0.02f, 0.93f}, {-0.1f, 0, 0.90f},  {-0.1f, 0.01f, 0.50f},  {-0.1f, 0, 0.07f}, {0.1f, 0, 0.90f},
    {0.1f, 0.01f, 0.50f},  {0.1f, 0, 0.07f},
};

TEST_F(Slots, AssigningAFreshSlotResetsEveryFieldAndReleasesTheRagdoll) {
  PedSlot& s = g_pedSlots[4];
  s.ped = ped(0x1000);
  s.state = SlotState::physics;
  s.lastToldPos = {1, 2, 3};
  s.getUpAt = 4.0f;
  s.nodeStride = 20;
  s.recNumber = 7;
  s.pose[95].pos = {5, 5, 5};
  s.ragdoll.initFrom(kStanding, {0, 1, 0});
  ASSERT_TRUE(s.ragdoll.built);
  s.ragdoll.stiffness = 0.25f;

  s = PedSlot{};
  EXPECT_EQ(s.ped, nullptr);
  EXPECT_EQ(s.state, SlotState::none);
  EXPECT_EQ(s.lastToldPos.x, 1e9f);
  EXPECT_EQ(s.getUpAt, -1.0f);
  EXPECT_EQ(s.nodeStride, 16);
  EXPECT_EQ(s.recNumber, -1);
  EXPECT_EQ(s.pose[95].pos.x, 0.0f);
  EXPECT_FALSE(s.ragdoll.built);
  EXPECT_EQ(s.ragdoll.world, nullptr);
  EXPECT_EQ(s.ragdoll.stiffness, 1.0f) << "the ragdoll is back at its defaults";
}

TEST_F(Slots, AssigningAnotherSlotCopiesItsFieldsButNeverItsPhysicsWorld) {
  PedSlot& from = g_pedSlots[0];
  from.ped = ped(0x4000);
  from.clock = 2.5f;
  from.ragdoll.initFrom(kStanding, {0, 1, 0});
  ASSERT_TRUE(from.ragdoll.built);
  PedSlot& to = g_pedSlots[1];
  to = from;
  EXPECT_EQ(to.ped, ped(0x4000));
  EXPECT_EQ(to.clock, 2.5f);
  EXPECT_FALSE(to.ragdoll.built);
  EXPECT_TRUE(from.ragdoll.built) << "the source keeps its own";
  from.ragdoll.release();
}

int slotsWithWorlds() {
  int n = 0;
  for (const PedSlot& s : g_pedSlots) n += s.ragdoll.world ? 1 : 0;
  return n;
}

// Worlds are made ahead for as many reactions as may run at once, and a reaction's slot takes
// one over from a slot without a reaction in the physics, never from one with a built ragdoll.
TEST_F(Slots, WorldsMadeAheadGoToTheSlotsThatStartReactions) {
  prepareSlotWorlds(3);
  for (int i = 0; i < kPedSlotCount; ++i) EXPECT_EQ(g_pedSlots[i].ragdoll.world != nullptr, i < 3) << i;
  prepareSlotWorlds(3);
  prepareSlotWorlds(2);
  EXPECT_EQ(slotsWithWorlds(), 3) << "no second set, and none taken down";

  // Slot 0 runs a reaction in its own world; slot 1's is taken by slot 7, slot 2's by slot 9.
  g_pedSlots[0].ragdoll.initFrom(kStanding, {0, 1, 0});
  const btDiscreteDynamicsWorld* second = g_pedSlots[1].ragdoll.world;
  giveSlotAWorld(g_pedSlots[7]);
  EXPECT_EQ(g_pedSlots[7].ragdoll.world, second);
  EXPECT_EQ(g_pedSlots[1].ragdoll.world, nullptr);
  g_pedSlots[7].ragdoll.initFrom(kStanding, {0, 1, 0});
  giveSlotAWorld(g_pedSlots[9]);
  g_pedSlots[9].ragdoll.initFrom(kStanding, {0, 1, 0});
  EXPECT_EQ(slotsWithWorlds(), 3);

  // No world is free: the fourth reaction's ragdoll makes its own.
  giveSlotAWorld(g_pedSlots[4]);
  EXPECT_EQ(g_pedSlots[4].ragdoll.world, nullptr);
  g_pedSlots[4].ragdoll.initFrom(kStanding, {0, 1, 0});
  EXPECT_TRUE(g_pedSlots[4].ragdoll.built);
  for (int i : {0, 7, 9}) EXPECT_TRUE(g_pedSlots[i].ragdoll.built) << "slot " << i << " kept its world";

  // A slot with a world of its own keeps it.
  g_pedSlots[0].ragdoll.release();
  const btDiscreteDynamicsWorld* own = g_pedSlots[9].ragdoll.world;
  g_pedSlots[9].ragdoll.release();
  giveSlotAWorld(g_pedSlots[9]);
  EXPECT_EQ(g_pedSlots[9].ragdoll.world, own);
  for (PedSlot& s : g_pedSlots) s.ragdoll.releaseWorld();
}

}  // namespace
