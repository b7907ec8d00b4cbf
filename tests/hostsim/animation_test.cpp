// The stand-in's animation system: its clips are sound bodies over their whole playing time,
// associations advance with the frames and end as the game's do, the newest whole-body
// animation covers the older ones, partial ones lay only their own nodes over them, and the
// game's start-animation routine, its play-animation tasks and its damage start them.
#include <cmath>
#include <string>
#include <vector>

#include "host_access.h"

namespace {

using hostsim::AssociationInfo;
using hostsim::Mat;
using hostsim::Routine;
using hostsim::Vec3;
namespace anim = hostsim::anim;

constexpr float kFrameS = hostsim::kFrameMs / 1000.0f;
constexpr int kPelvisBone = 2;

int nodeCount() { return static_cast<int>(hostsim::humanoid().bones.size()); }

std::vector<Mat> clipAt(const hostsim::Clip& clip, float seconds) {
  std::vector<Mat> out(hostsim::kClipNodes);
  hostsim::clipNodes(clip, seconds, out.data());
  out.resize(nodeCount());
  return out;
}

// The node matrices in the ped's own frame.
std::vector<Mat> skeletonOf(std::uint32_t ped) {
  const Mat inverse = hostsim::rigidInverse(hostsim::matrixOf(ped));
  std::vector<Mat> out;
  for (int i = 0; i < nodeCount(); ++i) out.push_back(hostsim::compose(inverse, hostsim::nodeMatrix(ped, i)));
  return out;
}

float farthest(const std::vector<Mat>& a, const std::vector<Mat>& b) {
  float d = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    d = std::fmax(d, hostsim::length(a[i].pos - b[i].pos));
  return d;
}

float pelvisHeight(const std::vector<Mat>& model) {
  return model[hostsim::humanoidNode(kPelvisBone)].pos.z + hostsim::kRootHeight;
}

// The soles' height above the ground: the lower ankle, less the standing ankle's height.
float solesAbove(const std::vector<Mat>& model) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  const int left = hostsim::humanoidNode(43), right = hostsim::humanoidNode(53);
  return std::fmin(model[left].pos.z, model[right].pos.z) - h.bones[left].bind.z;
}

// ---- Clips ------------------------------------------------------------------------------

// Every clip at many moments: bones keep their lengths, matrices stay rotations, the body stays
// above the ground and near its place, and a loop comes back to where it began.
TEST(Clips, EveryClipIsASoundBodyOverItsWholeTime) {
  const hostsim::Humanoid& h = hostsim::humanoid();
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  for (const hostsim::Clip* clip : hostsim::allClips()) {
    SCOPED_TRACE(clip->name);
    for (const auto& key : seen)
      EXPECT_FALSE(key.first == clip->group && key.second == clip->id) << "listed once";
    seen.push_back({clip->group, clip->id});
    EXPECT_EQ(hostsim::findClip(clip->group, clip->id), clip);
    ASSERT_GT(clip->duration, 0.0f);
    for (int k = 0; k <= 60; ++k) {
      const float t = clip->duration * static_cast<float>(k) / 60.0f;
      const std::vector<Mat> pose = clipAt(*clip, t);
      for (int i = 1; i < nodeCount(); ++i) {
        const int p = h.bones[i].parent;
        ASSERT_NEAR(hostsim::length(pose[i].pos - pose[p].pos),
                    hostsim::length(h.bones[i].bind - h.bones[p].bind), 1e-4f)
            << h.bones[i].name << " at " << t << " s";
        ASSERT_NEAR(hostsim::dot(pose[i].right, hostsim::cross(pose[i].up, pose[i].at)), 1.0f, 1e-3f);
      }
      for (int i = 0; i < nodeCount(); ++i) {
        // The tips of toes and fingers may press in a little while a foot or hand turns on the ground.
        const bool tip = h.bones[i].flags & 1;
        ASSERT_GT(pose[i].pos.z + hostsim::kRootHeight, tip ? -0.06f : -0.02f)
            << h.bones[i].name << " below the ground at " << t << " s";
        ASSERT_LT(std::hypot(pose[i].pos.x, pose[i].pos.y), 1.6f)
            << h.bones[i].name << " far from its place at " << t << " s";
      }
    }
    if (clip->looped) {
      EXPECT_LT(farthest(clipAt(*clip, 0.0f), clipAt(*clip, clip->duration * 0.99999f)), 0.01f)
          << "seamless loop";
    }
  }
  for (std::int32_t id : {anim::kIdle, anim::kWalk, anim::kGetUpFromBack, anim::kGetUpFromFront,
                          anim::kHitFront, anim::kHitBack, anim::kHitLeft, anim::kHitRight, anim::kClutch}) {
    EXPECT_NE(hostsim::findClip(0, id), nullptr) << "animation " << id;
  }
  EXPECT_EQ(hostsim::findClip(0, 121), nullptr);
  EXPECT_EQ(hostsim::findClip(1, anim::kIdle), nullptr) << "another group";
}

// The get-ups begin lying flat, the hand-back's lying frame, and end in the standing pose the
// idle goes on from; the standing clips keep the soles on the ground.
TEST(Clips, GetUpsGoFromLyingToTheStandingPoseAndStandingClipsKeepTheirSoles) {
  const std::vector<Mat> rest = clipAt(*hostsim::findClip(0, anim::kIdle), 0.0f);
  for (std::int32_t id : {anim::kGetUpFromBack, anim::kGetUpFromFront}) {
    const hostsim::Clip& c = *hostsim::findClip(0, id);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.looped);
    EXPECT_LT(pelvisHeight(clipAt(c, 0.0f)), 0.2f) << "lies on the ground";
    EXPECT_LT(pelvisHeight(clipAt(c, 0.4f)), 0.2f) << "still lies while the plugin blends into it";
    EXPECT_LT(farthest(clipAt(c, c.duration), rest), 0.02f) << "ends standing";
    // It rises as it plays: never back down to lying once it sat up.
    float highest = 0;
    for (float t = 0; t <= c.duration; t += 0.05f) {
      const float p = pelvisHeight(clipAt(c, t));
      EXPECT_GT(p, highest - 0.12f) << "at " << t << " s";
      highest = std::fmax(highest, p);
    }
  }
  for (std::int32_t id :
       {anim::kIdle, anim::kWalk, anim::kHitFront, anim::kHitBack, anim::kHitLeft, anim::kHitRight}) {
    const hostsim::Clip& c = *hostsim::findClip(0, id);
    for (float t = 0; t <= c.duration; t += 0.05f) {
      EXPECT_NEAR(solesAbove(clipAt(c, t)), 0.0f, 0.01f) << c.name << " at " << t << " s";
    }
  }
  for (std::int32_t id : {anim::kHitFront, anim::kHitBack, anim::kHitLeft, anim::kHitRight, anim::kClutch}) {
    const hostsim::Clip& c = *hostsim::findClip(0, id);
    EXPECT_LT(farthest(clipAt(c, 0.0f), rest), 0.02f) << c.name << " starts from the stance";
    EXPECT_LT(farthest(clipAt(c, c.duration), rest), 0.02f) << c.name << " goes back to it";
    EXPECT_GT(farthest(clipAt(c, c.duration * 0.25f), rest), 0.1f) << c.name << " moves";
  }
}

// ---- Associations -----------------------------------------------------------------------

class Animation : public testing::Test {
 protected:
  void SetUp() override {
    lwtest::prepareHost();
    if (HasFatalFailure()) return;
    ped_ = hostsim::createPed(0, 5, hostsim::kRootHeight);
  }
  const hostsim::Clip& clip(std::int32_t id) const { return *hostsim::findClip(0, id); }
  std::uint32_t ped_ = 0;
};

TEST_F(Animation, ANewPedPlaysTheIdleFromItsFirstFrame) {
  const std::vector<AssociationInfo> list = hostsim::associations(ped_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, anim::kIdle);
  EXPECT_EQ(list[0].blendAmount, 1.0f);
  EXPECT_LT(farthest(skeletonOf(ped_), clipAt(clip(anim::kIdle), 0.0f)), 1e-5f) << "posed when made";
  hostsim::runFrames(30);
  const AssociationInfo idle = hostsim::associationInfo(hostsim::runningAssociation(ped_, anim::kIdle));
  EXPECT_NEAR(idle.time, 30 * kFrameS, 1e-4f);
  EXPECT_LT(farthest(skeletonOf(ped_), clipAt(clip(anim::kIdle), idle.time)), 1e-5f);
}

// Time by its speed, blend by its change a second, both with the game's time step; a looped
// clip wraps, one that is not holds its end, blends out and is let go.
TEST_F(Animation, AssociationsAdvanceWithTheFramesAndEndAsTheGamesDo) {
  const std::uint32_t hit = hostsim::addAssociation(ped_, 0, anim::kHitFront, 0.0f, 5.0f, 0);
  ASSERT_NE(hit, 0u);
  hostsim::writeHost<float>(hit + 0x24, 0.5f);  // half speed
  hostsim::runFrames(5);
  AssociationInfo a = hostsim::associationInfo(hit);
  EXPECT_NEAR(a.time, 5 * kFrameS * 0.5f, 1e-5f);
  EXPECT_NEAR(a.blendAmount, 5 * kFrameS * 5.0f, 1e-5f);
  hostsim::setTimeStep(2.0f);  // frames of 1/25 s
  hostsim::runFrames(5);
  a = hostsim::associationInfo(hit);
  EXPECT_NEAR(a.time, 15 * kFrameS * 0.5f, 1e-5f);
  EXPECT_EQ(a.blendAmount, 1.0f) << "held at full";
  EXPECT_FALSE(a.ended);
  hostsim::setTimeStep(1.0f);
  hostsim::writeHost<float>(hit + 0x24, 1.0f);

  int frames = 0;
  while (!hostsim::associationInfo(hit).ended && frames++ < 100) hostsim::runFrame();
  a = hostsim::associationInfo(hit);
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(a.time, clip(anim::kHitFront).duration) << "holds its last pose";
  EXPECT_EQ(a.blendSpeed, -hostsim::kEndBlendOutPerS);
  // From full to nothing at the end's rate, the first step taken in the frame it ended.
  int blending = 1;
  while (hostsim::associations(ped_).size() == 2 && blending < 100) {
    hostsim::runFrame();
    ++blending;
  }
  EXPECT_EQ(blending, static_cast<int>(std::ceil(1.0f / (hostsim::kEndBlendOutPerS * kFrameS))));
  ASSERT_EQ(hostsim::associations(ped_).size(), 1u) << "let go once blended out";
  EXPECT_EQ(hostsim::associations(ped_)[0].id, anim::kIdle);
  std::string what;
  EXPECT_TRUE(hostsim::freedAssociationsIntact(&what)) << what;
  EXPECT_EQ(hostsim::liveAssociations(), 2) << "the player's idle and this ped's";

  // The idle is looped: it wraps and never ends.
  hostsim::runFrames(static_cast<int>(clip(anim::kIdle).duration / kFrameS));
  const AssociationInfo idle = hostsim::associationInfo(hostsim::runningAssociation(ped_, anim::kIdle));
  EXPECT_LT(idle.time, clip(anim::kIdle).duration);
  EXPECT_FALSE(idle.ended);
}

// The newest whole-body animation covers what plays under it by its blend amount; when it
// goes the older one shows again; with nothing at all the bare T-pose is left.
TEST_F(Animation, TheNewestWholeBodyAnimationCoversTheOlderOnesByItsBlend) {
  const std::uint32_t getUp = hostsim::addAssociation(ped_, 0, anim::kGetUpFromBack, 1.0f, 0.0f, 0);
  hostsim::gamePedPreRender(ped_);
  const float t = hostsim::associationInfo(getUp).time;
  EXPECT_LT(farthest(skeletonOf(ped_), clipAt(clip(anim::kGetUpFromBack), t)), 1e-5f) << "covers the idle";
  EXPECT_LT(pelvisHeight(skeletonOf(ped_)), 0.2f);

  hostsim::writeHost<float>(getUp + 0x18, 0.5f);
  hostsim::gamePedPreRender(ped_);
  const float half = pelvisHeight(skeletonOf(ped_));
  EXPECT_GT(half, 0.3f);
  EXPECT_LT(half, 0.8f) << "half of each";

  // An unknown animation poses nothing and hides nothing.
  hostsim::addAssociation(ped_, 0, 121, 1.0f, 0.0f, 0);
  hostsim::gamePedPreRender(ped_);
  EXPECT_NEAR(pelvisHeight(skeletonOf(ped_)), half, 1e-5f);

  for (const AssociationInfo& a : hostsim::associations(ped_))
    hostsim::writeHost<float>(a.address + 0x18, 0.0f);
  hostsim::gamePedPreRender(ped_);
  std::vector<Mat> bind(nodeCount());
  hostsim::bindPose(bind.data());
  EXPECT_LT(farthest(skeletonOf(ped_), bind), 1e-5f) << "nothing plays: the T-pose";
}

// A partial animation moves only its own nodes, over the whole-body one, by its blend.
TEST_F(Animation, APartialAnimationMovesOnlyItsNodesOverTheRest) {
  hostsim::runFrames(3);
  const std::vector<Mat> idle = skeletonOf(ped_);
  const std::uint32_t clutch = hostsim::addAssociation(ped_, 0, anim::kClutch, 1.0f, 0.0f, 0);
  EXPECT_TRUE(hostsim::associationInfo(clutch).flags & hostsim::kAnimPartial) << "the plugin reads it so";
  hostsim::writeHost<float>(clutch + 0x20, 1.0f);
  hostsim::gamePedPreRender(ped_);
  const std::vector<Mat> held = skeletonOf(ped_);
  for (std::int32_t bone : {41, 42, 43, 51, 52, 53}) {
    const int n = hostsim::humanoidNode(bone);
    EXPECT_LT(hostsim::length(held[n].pos - idle[n].pos), 1e-4f) << "bone " << bone << " keeps the idle";
  }
  const int hand = hostsim::humanoidNode(34), belly = hostsim::humanoidNode(201);
  EXPECT_GT(hostsim::length(held[hand].pos - idle[hand].pos), 0.2f) << "the left hand moved";
  EXPECT_LT(hostsim::length(held[hand].pos - held[belly].pos), 0.2f) << "to the belly";
}

// ---- What starts them ------------------------------------------------------------------

class AnimationStarts : public lwtest::HostAccessTest {
 protected:
  void SetUp() override {
    HostAccessTest::SetUp();
    if (HasFatalFailure()) return;
    ped_ = hostsim::createPed(0, 5, hostsim::kRootHeight);
  }
  std::uint32_t ped_ = 0;
};

TEST_F(AnimationStarts, TheStartRoutineStartsAKnownClipBlendingInAndRefusesAnUnknownOne) {
  const std::uint32_t clump = hostsim::pedClump(ped_);
  const hostsim::CallResult started =
      hostsim::callCalled(Routine::StartAnim, 0, {clump, 0, anim::kWalk, hostsim::floatBits(4.0f)});
  ASSERT_NE(started.eax, 0u);
  AssociationInfo a = hostsim::associationInfo(started.eax);
  EXPECT_EQ(a.id, anim::kWalk);
  EXPECT_EQ(a.blendAmount, 0.0f);
  EXPECT_EQ(a.blendSpeed, 4.0f);
  EXPECT_EQ(hostsim::associations(ped_)[0].address, started.eax) << "first in the list";
  EXPECT_EQ(hostsim::callCalled(Routine::RunningAnim, 0, {clump, anim::kWalk}).eax, started.eax);
  hostsim::runFrames(20);
  a = hostsim::associationInfo(started.eax);
  EXPECT_EQ(a.blendAmount, 1.0f);
  EXPECT_FALSE(a.ended) << "a walk goes on";

  EXPECT_EQ(hostsim::callCalled(Routine::StartAnim, 0, {clump, 0, 121, hostsim::floatBits(4.0f)}).eax, 0u);
  EXPECT_EQ(hostsim::callCalled(Routine::StartAnim, 0, {0, 0, anim::kWalk, hostsim::floatBits(4.0f)}).eax,
            0u);
}

// A play-animation task starts its animation when it first runs (taking over the one that was
// just started on the clump), and ends with it: the manager lets the task go.
TEST_F(AnimationStarts, APlayAnimationTaskPlaysItsClipAndEndsWithIt) {
  const std::uint32_t clump = hostsim::pedClump(ped_);
  const std::uint32_t own =
      hostsim::callCalled(Routine::StartAnim, 0,
                          {clump, 0, anim::kGetUpFromFront, hostsim::floatBits(1000.0f)})
          .eax;
  ASSERT_NE(own, 0u);
  const int tasksBefore = hostsim::liveTasks();
  ASSERT_TRUE(api_->playAnimTask(lwtest::as(ped_), 0, anim::kGetUpFromFront, 1000.0f, 0));
  EXPECT_EQ(hostsim::liveTasks(), tasksBefore + 1);
  hostsim::runFrame();
  int getUps = 0;
  for (const AssociationInfo& a : hostsim::associations(ped_))
    getUps += a.id == anim::kGetUpFromFront ? 1 : 0;
  EXPECT_EQ(getUps, 1) << "the task took over the running get-up";
  EXPECT_NE(hostsim::pedTask(ped_), 0u);

  const float duration = hostsim::findClip(0, anim::kGetUpFromFront)->duration;
  hostsim::runFrames(static_cast<int>(duration / kFrameS) - 3);
  EXPECT_NE(hostsim::pedTask(ped_), 0u) << "still playing";
  hostsim::runFrames(5);
  EXPECT_EQ(hostsim::pedTask(ped_), 0u) << "ended with its animation";
  EXPECT_EQ(hostsim::liveTasks(), tasksBefore);
  EXPECT_EQ(hostsim::looseTasks(), 0);
  hostsim::runFrames(20);
  ASSERT_EQ(hostsim::associations(ped_).size(), 1u);
  EXPECT_EQ(hostsim::associations(ped_)[0].id, anim::kIdle);
  EXPECT_LT(farthest(skeletonOf(ped_),
                     clipAt(*hostsim::findClip(0, anim::kIdle), hostsim::associations(ped_)[0].time)),
            1e-5f)
      << "standing in the idle again";

  // A task for a clip the game does not have ends at once; a looped one plays until another
  // task takes its place, and then blends out.
  ASSERT_TRUE(api_->playAnimTask(lwtest::as(ped_), 0, 121, 4.0f, 0));
  hostsim::runFrame();
  EXPECT_EQ(hostsim::pedTask(ped_), 0u);
  ASSERT_TRUE(api_->playAnimTask(lwtest::as(ped_), 0, anim::kWalk, 4.0f, 0));
  hostsim::runFrames(100);
  const std::uint32_t walk = hostsim::runningAssociation(ped_, anim::kWalk);
  ASSERT_NE(walk, 0u);
  EXPECT_NE(hostsim::pedTask(ped_), 0u);
  EXPECT_EQ(hostsim::associationInfo(walk).blendAmount, 1.0f);
  ASSERT_TRUE(api_->startFallTask(lwtest::as(ped_), 0, 1000));
  hostsim::runFrames(15);
  EXPECT_EQ(hostsim::runningAssociation(ped_, anim::kWalk), 0u) << "blended out and let go";
}

// The game's damage plays a hit from the side the attacker stands on, on a ped that lives
// through it; a wound in the trunk brings the hand to it too.
struct HitCase {
  const char* name;
  Vec3 attacker;  // in the victim's frame: +y ahead, +x its right
  std::int32_t piece;
  std::int32_t damage;
  std::int32_t hit;  // -1: none
  bool clutch;
};

void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

class HitReactions : public lwtest::HostAccessTest, public testing::WithParamInterface<HitCase> {};

TEST_P(HitReactions, TheGamesDamagePlaysTheHitFromTheAttackersSide) {
  const HitCase& c = GetParam();
  const std::uint32_t victim = hostsim::createPed(2, 2, hostsim::kRootHeight);
  const Mat at = hostsim::placement({2, 2, hostsim::kRootHeight}, 0.7f);
  hostsim::setMatrix(victim, at);
  const Vec3 where = hostsim::apply(at, c.attacker);
  const std::uint32_t attacker = hostsim::createPed(where.x, where.y, where.z);
  hostsim::gameDamage(victim, c.attacker.x == 0 && c.attacker.y == 0 ? 0 : attacker, 22, c.damage, c.piece,
                      0);
  std::int32_t hit = -1;
  bool clutch = false;
  for (const AssociationInfo& a : hostsim::associations(victim)) {
    if (a.id == anim::kClutch) {
      clutch = true;
    } else if (a.id != anim::kIdle) {
      EXPECT_EQ(hit, -1) << "one hit";
      hit = a.id;
    }
  }
  EXPECT_EQ(hit, c.hit);
  EXPECT_EQ(clutch, c.clutch);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, HitReactions,
    testing::Values(HitCase{"FromAhead", {0.3f, 5, 0}, 7, 10, anim::kHitFront, false},
                    HitCase{"FromBehind", {-0.5f, -4, 0}, 9, 10, anim::kHitBack, false},
                    HitCase{"FromItsLeft", {-3, 1, 0}, 5, 10, anim::kHitLeft, false},
                    HitCase{"FromItsRight", {6, -2, 0}, 6, 10, anim::kHitRight, false},
                    HitCase{"WithoutAnAttackerFromAhead", {0, 0, 0}, 8, 10, anim::kHitFront, false},
                    HitCase{"InTheChestHoldsTheWound", {0, 5, 0}, 3, 10, anim::kHitFront, true},
                    HitCase{"InThePelvisToo", {0, 5, 0}, 4, 10, anim::kHitFront, true},
                    HitCase{"KilledPlaysNone", {0, 5, 0}, 3, 150, -1, false},
                    HitCase{"NoDamageNone", {0, 5, 0}, 3, 0, -1, false}),
    [](const testing::TestParamInfo<HitCase>& info) { return info.param.name; });

// ---- Walking ----------------------------------------------------------------------------

// A walker at several speeds: each foot lifts clear of the ground (above 0.15 m) and comes down
// (below 0.11 m) once a cycle of the walk clip, and the clip plays at the rate that matches its
// stride to the speed, so that a faster walker takes more steps, not longer ones.
class Walking : public Animation, public testing::WithParamInterface<float> {};

TEST_P(Walking, EachFootLiftsAndComesDownOnceACycleOfItsStride) {
  const float speed = GetParam();
  hostsim::walkPed(ped_, {0, 1, 0}, speed);
  hostsim::runFrames(50);  // the walk blended in
  const Vec3 start = hostsim::entityPosition(ped_);
  const int seconds = 4, frames = static_cast<int>(seconds / kFrameS);
  const int heels[2] = {hostsim::nodeOfBone(ped_, 43), hostsim::nodeOfBone(ped_, 53)};
  const int toes[2] = {hostsim::nodeOfBone(ped_, 44), hostsim::nodeOfBone(ped_, 54)};
  int lifts[2] = {}, landings[2] = {};
  bool up[2] = {};
  for (int f = 0; f < frames; ++f) {
    hostsim::runFrame();
    for (int foot : {0, 1}) {
      const float h = std::fmin(hostsim::nodeMatrix(ped_, heels[foot]).pos.z,
                                hostsim::nodeMatrix(ped_, toes[foot]).pos.z);
      if (!up[foot] && h > 0.15f) up[foot] = true, ++lifts[foot];
      if (up[foot] && h < 0.11f) up[foot] = false, ++landings[foot];
    }
  }
  const float cycles = speed * seconds / hostsim::walkStride();
  for (int foot : {0, 1}) {
    SCOPED_TRACE(foot);
    EXPECT_NEAR(lifts[foot], cycles, 1.0f);
    EXPECT_NEAR(landings[foot], cycles, 1.0f);
  }
  EXPECT_NEAR(hostsim::entityPosition(ped_).y - start.y, speed * (frames + 1) * kFrameS, 0.05f);
  hostsim::stopWalking(ped_);
  hostsim::runFrames(50);
  EXPECT_EQ(hostsim::runningAssociation(ped_, anim::kWalk), 0u) << "the walk blended out";
}

INSTANTIATE_TEST_SUITE_P(Speeds, Walking, testing::Values(1.0f, 1.4f, 2.0f));

}  // namespace
