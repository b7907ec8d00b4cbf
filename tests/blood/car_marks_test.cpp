// Marks on vehicles: the drawn parts a ray meets, glass and paint, and what lays the marks.
#include <cmath>

#include "blood_fixture.h"
#include "hostsim.h"

namespace bloodtest {
namespace {

// Builds a one-part car and shoots the standard ray at it. The part's box equals the model's
// collision box, so the roof lies at z = 1 + 0.5 = 1.5 whether a hit comes from the drawn mesh or
// from the collision; only the recorded frame tells the two apart.
class CarMarks : public BloodTest {
 protected:
  // A car with one box part of 2 x 4 x 1 m round its origin at (0, 0, 1), facing +y.
  std::uint32_t carWithPart(const std::string& name, std::uint8_t alpha = 255, bool drawn = true) {
    hostsim::defineModel(401, {-1, -2, -0.5f}, {1, 2, 0.5f});
    const std::uint32_t v = hostsim::createVehicle(401, {0, 0, 1});
    part_ = hostsim::addCarPart(v, name, hostsim::identity(), {-1, -2, -0.5f}, {1, 2, 0.5f}, 2, alpha, drawn);
    return v;
  }
  // A ray straight down onto the roof.
  bool roofHit(std::uint32_t v, vok::V3* point = nullptr, vok::V3* normal = nullptr) {
    // The ray falls from z 3 to z 0 at x 0.2, y 0.3, well inside the 2 x 4 m outline.
    vok::V3 p, n;
    const bool hit = b_->vehicleMeshHit(as<CVehicle>(v), {0.2f, 0.3f, 3}, {0.2f, 0.3f, 0}, p, n);
    if (point) *point = p;
    if (normal) *normal = n;
    return hit;
  }
  // Holds the part of the latest carWithPart call only; parts a test adds itself are not recorded
  // here.
  std::uint32_t part_ = 0;
};

TEST_F(CarMarks, ARayMeetsTheDrawnRoofFacingBackAlongIt) {
  const std::uint32_t v = carWithPart("chassis");
  vok::V3 p, n;
  ASSERT_TRUE(roofHit(v, &p, &n));
  EXPECT_NEAR(p.z, 1.5f, 1e-4f);
  EXPECT_NEAR(n.z, 1.0f, 1e-5f);
  EXPECT_EQ(b_->meshHit->frame, as<void>(hostsim::carPartFrame(part_)));
  // Turned the other way round, the normal still faces the ray.
  ASSERT_TRUE(b_->vehicleMeshHit(as<CVehicle>(v), {0.2f, 0.3f, -3}, {0.2f, 0.3f, 0.9f}, p, n));
  // The underside is at 1 - 0.5 = 0.5, and the ray ends at 0.9, short of the roof at 1.5.
  EXPECT_NEAR(p.z, 0.5f, 1e-4f);
  EXPECT_NEAR(n.z, -1.0f, 1e-5f);
}

TEST_F(CarMarks, GlassIsAMaterialAlphaOf249OrLess) {
  struct Case {
    std::uint8_t alpha;
    bool glass;
  };
  // 249 and 250 stand on the two sides of the limit, so moving it by a single step fails here.
  for (Case c : {Case{249, true}, Case{250, false}, Case{120, true}, Case{255, false}}) {
    const std::uint32_t v = carWithPart("windscreen", c.alpha);
    ASSERT_TRUE(roofHit(v));
    EXPECT_EQ(b_->meshHit->glass != 0, c.glass) << int(c.alpha);
    // Each round builds its car at the same place, so the old one has to go before the next ray.
    hostsim::freeVehicle(v);
  }
}

TEST_F(CarMarks, WheelsLowDetailPartsAndHiddenPartsAreNeverHitAnUnnamedPartIs) {
  struct Case {
    const char* name;
    bool drawn;
    bool hit;
  };
  for (Case c : {Case{"wheel_lf_dummy", true, false}, Case{"chassis_vlo", true, false},
                 Case{"bonnet_lo_ok", true, false}, Case{"door_lf_dummy", true, true}, Case{"", true, true},
                 Case{"chassis", false, false}}) {
    const std::uint32_t v = carWithPart(c.name, 255, c.drawn);
    if (!*c.name) hostsim::setFrameName(hostsim::carPartFrame(part_), std::string());
    // A part behind the car that the ray misses keeps the car's mesh readable.
    hostsim::addCarPart(v, "boot", hostsim::translation({0, -3, 0}), {-1, -0.2f, -0.3f}, {1, 0.2f, 0.3f});
    // The boot spans y -3.2 to -2.8 while the ray falls at y 0.3, so a hit can come only from the
    // part under test.
    EXPECT_EQ(roofHit(v), c.hit) << c.name;
    hostsim::freeVehicle(v);
  }
  EXPECT_EQ(*b_->meshHitWarnings, 0) << "a readable part that is missed gives no fallback";
}

TEST_F(CarMarks, AShortSegmentMeetsNothingAndACarWithoutPartsFallsBackToItsCollisionWarningThrice) {
  const std::uint32_t v = carWithPart("chassis");
  vok::V3 p, n;
  // The segment starts at roof height but is only 0.00005 m long, which counts as no ray at all.
  EXPECT_FALSE(b_->vehicleMeshHit(as<CVehicle>(v), {0, 0, 1.5f}, {0, 0, 1.50005f}, p, n));
  // Model 402 gets a collision box but no drawn part, so the hit at 1.5 comes from the box and
  // carries no part frame.
  hostsim::defineModel(402, {-1, -2, -0.5f}, {1, 2, 0.5f});
  const std::uint32_t bare = hostsim::createVehicle(402, {10, 0, 1});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(b_->vehicleMeshHit(as<CVehicle>(bare), {10, 0, 3}, {10, 0, 0}, p, n));
    EXPECT_NEAR(p.z, 1.5f, 1e-4f);
    EXPECT_EQ(b_->meshHit->frame, nullptr);
  }
  // The counter goes on to 5 while the log stops after three lines, so it counts fallbacks and not
  // messages.
  EXPECT_EQ(*b_->meshHitWarnings, 5);
  EXPECT_EQ(countLines("vehicle " + std::string(lwtest::kPointer) +
                       ": no drawn triangles readable \\(0 parts\\) - stains on its collision"),
            3);
}

TEST_F(CarMarks, PaintTakesASmearAndBloodGlassOnlyBloodAndOnlyWhenFast) {
  const std::uint32_t v = carWithPart("chassis");
  const int first = *b_->splashNext;
  // The return value is 1 although two splashes are laid, so it does not count splashes.
  EXPECT_EQ(b_->carMark(as<CVehicle>(v), 10.0f, {0.2f, 0.3f, 3}, {0.2f, 0.3f, 0}, {0, -1, 0}, false), 1);
  const Splash& smear = b_->splashes[first];
  // The splashes form a ring, so the slot after the last one is slot 0; without the modulo this
  // could read past the end.
  const Splash& blood = b_->splashes[(first + 1) % kSplashCount];
  EXPECT_EQ(smear.kind, kSplashSmear);
  EXPECT_NEAR(smear.size, 1.35f * 0.2f, 1e-5f);
  EXPECT_EQ(smear.attach, kAttachEntity);
  EXPECT_EQ(smear.partFrame, as<void>(hostsim::carPartFrame(part_)));
  EXPECT_EQ(blood.kind, kSplashBlood);
  // The size is drawn from a range: 1.35 * 1.175 * 0.07 is about 0.111 and the same with 0.12
  // about 0.190.
  EXPECT_GE(blood.size, 1.35f * 1.175f * 0.07f - 1e-5f);
  EXPECT_LE(blood.size, 1.35f * 1.175f * 0.12f + 1e-5f);
  EXPECT_EQ(blood.partFrame, smear.partFrame) << "each splash gets the hit part's frame";
  hostsim::freeVehicle(v);

  const std::uint32_t glass = carWithPart("windscreen", 100);
  const int next = *b_->splashNext;
  // At 3.0 the glass stays clean and the ring index does not move; at 6.0 one blood splash takes
  // exactly one slot, with no smear before it.
  EXPECT_EQ(b_->carMark(as<CVehicle>(glass), 3.0f, {0.2f, 0.3f, 3}, {0.2f, 0.3f, 0}, {0, -1, 0}, false), 0);
  EXPECT_EQ(*b_->splashNext, next);
  EXPECT_EQ(b_->carMark(as<CVehicle>(glass), 6.0f, {0.2f, 0.3f, 3}, {0.2f, 0.3f, 0}, {0, -1, 0}, false), 1);
  EXPECT_EQ(b_->splashes[next].kind, kSplashBlood);
  EXPECT_EQ(*b_->splashNext, (next + 1) % kSplashCount);
}

TEST_F(CarMarks, ANearOnlyMarkFarFromTheRaysMiddleIsNotLaid) {
  const std::uint32_t v = carWithPart("chassis");
  const int next = *b_->splashNext;
  // The roof at 1.5, the ray's middle at 2.0.
  EXPECT_EQ(b_->carMark(as<CVehicle>(v), 10.0f, {0.2f, 0.3f, 3}, {0.2f, 0.3f, 1}, {0, -1, 0}, true), 0);
  EXPECT_EQ(*b_->splashNext, next);
  // From 2 to 1 the ray's middle is 1.5, on the roof itself, so the same near-only call now lays
  // its mark.
  EXPECT_EQ(b_->carMark(as<CVehicle>(v), 10.0f, {0.2f, 0.3f, 2}, {0.2f, 0.3f, 1}, {0, -1, 0}, true), 1);
}

TEST_F(CarMarks, AMarkOnACarFollowsItAndGoesWithIt) {
  const std::uint32_t v = carWithPart("chassis");
  b_->carMark(as<CVehicle>(v), 10.0f, {0.2f, 0.3f, 3}, {0.2f, 0.3f, 0}, {0, -1, 0}, false);
  Splash& s = b_->splashes[0];
  // Fitting may take several calls, each with a fresh budget of 72; the limit of 20 ends the loop
  // if the splash stays pending.
  for (int i = 0; i < 20 && s.pending; ++i) {
    int budget = 72;
    b_->fitSplash(s, budget);
  }
  ASSERT_TRUE(s.laid) << int(s.hitCount) << " of 36 on the paint";
  b_->bloodLight();
  // The car moves only after the splash is fitted, so the drawn vertices must follow its new
  // place.
  hostsim::setMatrix(v, hostsim::placement({5, 0, 1}, 0));
  hostsim::placeVehicleBody(v);
  *b_->splashPass = kSplashSmear;
  // The batch is emptied first because the checks below count its vertices and read one by index.
  b_->fxBatch->clear();
  b_->drawSplashes(s.visibleFrom + 10);
  ASSERT_EQ(b_->fxBatch->vertices.size(), 36u);
  // The mark was laid at x 0.2, and the car's move by 5 brings it to 5.2.
  EXPECT_NEAR(b_->fxBatch->vertices[14].x, 5.2f, 0.2f) << "carried with the car";
  hostsim::freeVehicle(v);
  // Freeing the car does not touch the splash here; the next draw finds the car gone and drops it.
  b_->drawSplashes(s.visibleFrom + 20);
  EXPECT_FALSE(s.active);
}

TEST_F(CarMarks, AWheelOverABodyIgnoresRepeatsAtTheSamePlaceForAQuarterSecond) {
  const std::uint32_t v = carWithPart("chassis");
  const vok::V3 A = {1, 0, 0}, B = {0, 1, 0}, C = {0, 0, 1}, O = {0, 0, 1};
  // Only the place along y differs between calls, so distance and time alone decide whether one
  // counts as a repeat.
  auto over = [&](float y) {
    b_->wheelOverBody(as<CVehicle>(v), 0.8f, y, -0.5f, A, B, C, O, 0.25f, {0, 5, 0}, 5.0f, 0.5f, false);
  };
  over(1.4f);
  EXPECT_EQ(countLines(".*a body under the wheel - [0-9]+ stains on the body, the tyre prints blood"), 1);
  EXPECT_FLOAT_EQ(b_->bloodyWheels[0].trackLeft, 17.0f);
  setTime(now() + 200);
  over(1.45f);
  EXPECT_EQ(countLines(".*a body under the wheel.*"), 1) << "200 ms later 0.05 m away: ignored";
  // The clock still stands at 200 ms, inside the quarter second, so it is the distance that lets
  // this call through.
  over(1.6f);
  EXPECT_EQ(countLines(".*a body under the wheel.*"), 2) << "0.2 m away: more marks";
}

}  // namespace
}  // namespace bloodtest
