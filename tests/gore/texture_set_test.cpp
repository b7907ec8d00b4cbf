// The generated texture set in the loaded plugin: each kind from its own generator at its size,
// built on the caller's thread until the prebuild thread has published the set, copies after
// it, and the skin materials made once from it with the engine's rasters and textures.
#include <chrono>
#include <thread>
#include <vector>

#include "flesh/mesh.h"
#include "gore_fixture.h"
#include "texture_kinds.h"

namespace {

using goretest::addr;
using goretest::GoreTest;
using hostsim::Routine;

// The reference the plugin's output is held against: the generator is called straight from the
// test's table, without the plugin. The kind is used as an index unchecked, so it must be one the
// table has.
flesh::GenTex generated(int kind) {
  flesh::GenTex t;
  texkinds::all()[static_cast<std::size_t>(kind)].make(t);
  return t;
}

using TextureSet = GoreTest;

TEST_F(TextureSet, EveryKindComesFromItsOwnGeneratorAtItsSize) {
  // Several kinds are not square, such as kind 5 at 512 by 64, so exchanged width and height would
  // show.
  const struct {
    int kind, w, h;
  } sizes[] = {{0, 64, 64},  {1, 64, 64},    {2, 256, 256},  {3, 64, 64},    {4, 64, 64},
               {5, 512, 64}, {6, 64, 64},    {7, 512, 512},  {8, 512, 512},  {9, 512, 512},
               {10, 64, 64}, {11, 512, 256}, {12, 128, 256}, {13, 512, 256}, {14, 256, 256}};
  for (const auto& s : sizes) {
    SCOPED_TRACE("kind " + std::to_string(s.kind));
    flesh::GenTex t;
    gore_->genTexture(s.kind, t);
    EXPECT_EQ(t.w, s.w);
    EXPECT_EQ(t.h, s.h);
    EXPECT_EQ(t.px, generated(s.kind).px);
  }
  // Any kind the set does not have gives the mist sprite.
  for (int kind : {15, 99, -1}) {
    // 15 is the first number past the table, 99 lies well beyond it and -1 below it, so both ends
    // of the range check are covered.
    flesh::GenTex t;
    gore_->genTexture(kind, t);
    EXPECT_EQ(t.w, 64);
    EXPECT_EQ(t.h, 64);
    EXPECT_EQ(t.px, generated(10).px) << "kind " << kind;
  }
}

TEST_F(TextureSet, IsBuiltOnTheCallersThreadUntilThePrebuildPublishesIt) {
  // No frame has run: the prebuild thread does not exist yet.
  ASSERT_EQ(gore_->genTexReady->load(), 0);
  // Kept until the end of the test, where it is compared again after the set is published.
  flesh::GenTex early;
  gore_->getGenTex(2, early);
  EXPECT_EQ(early.w, 256);
  EXPECT_EQ(early.px, generated(2).px);
  EXPECT_EQ(gore_->prebuilt(2).w, 0) << "a texture built before publication stays out of the set";

  hostsim::runFrames(2);  // the first enabled frame starts the prebuild
  // A prebuild that never publishes runs into this limit and fails the assertion below instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (gore_->genTexReady->load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(gore_->genTexReady->load(), 1);

  // The set is filled by another thread, so it is read only after the ready flag was seen as 1.
  for (int kind = 0; kind < 15; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    EXPECT_EQ(gore_->prebuilt(kind).px, generated(kind).px);
  }
  // After publication every call is a copy of its own.
  flesh::GenTex a, b;
  gore_->getGenTex(7, a);
  gore_->getGenTex(7, b);
  ASSERT_EQ(a.px, gore_->prebuilt(7).px);
  // Flipping every bit is sure to change the pixel whatever it held. Had the two calls shared
  // memory with each other or with the set, the change would appear in b or in the prebuilt
  // texture.
  a.px[0] ^= 0xFFFFFFFFu;
  EXPECT_EQ(b.px, gore_->prebuilt(7).px);
  EXPECT_EQ(gore_->prebuilt(7).px, generated(7).px);
  EXPECT_EQ(early.px, generated(2).px) << "the texture built early equals the prebuilt one";
}

TEST_F(TextureSet, SkinMaterialsAreMadeOnceWithAThirtyTwoBitLinearTexture) {
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    hostsim::clearHostCalls();
    void* material = gore_->skinMaterial(kind);
    ASSERT_NE(material, nullptr);
    const hostsim::MaterialInfo m = hostsim::materialInfo(addr(material));
    ASSERT_TRUE(m.live);
    EXPECT_EQ(m.refs, 1) << "the cache's own, never released";
    const hostsim::TextureInfo t = hostsim::textureInfo(m.texture);
    ASSERT_TRUE(t.live);
    EXPECT_EQ(t.refs, 1) << "the material holds the texture, the maker's reference went";
    EXPECT_EQ(t.filterAddressing, 0x3302u);
    const hostsim::RasterInfo r = hostsim::rasterInfo(t.raster);
    EXPECT_EQ(r.depth, 32);
    EXPECT_EQ(r.type, 0x504);
    EXPECT_EQ(hostsim::rasterPixels(t.raster), generated(kind).px);

    // The calls that made the material are dropped here, so whatever is recorded next belongs to
    // the second request alone.
    hostsim::clearHostCalls();
    EXPECT_EQ(gore_->skinMaterial(kind), material) << "the same material every time";
    EXPECT_TRUE(hostsim::hostCalls().empty()) << "and nothing built again";
    EXPECT_EQ(gore_->skinMaterials[kind], material);
  }
  hostsim::clearHostCalls();
  // 6 and 14 are valid texture kinds but not skin kinds, which end at 5. They must be turned away
  // before any host call is made.
  for (int kind : {6, 14, -1}) EXPECT_EQ(gore_->skinMaterial(kind), nullptr) << "kind " << kind;
  EXPECT_TRUE(hostsim::hostCalls().empty());
}

TEST_F(TextureSet, AHalfMadeSkinMaterialIsNotKeptAndIsMadeAgainNextTime) {
  for (Routine failing : {Routine::MaterialCreate, Routine::TextureCreate, Routine::RasterCreate}) {
    SCOPED_TRACE(hostsim::routineName(failing));
    // Each failure gets a kind of its own. A kind that was made in an earlier round is cached and
    // returned without a host call, so the failure would never be met.
    const int kind = failing == Routine::MaterialCreate ? 0 : (failing == Routine::TextureCreate ? 1 : 3);
    // Counted before the failure, because the step that fails can come after another object was
    // already created, and that one has to be released again.
    const int materials = hostsim::liveMaterials(), textures = hostsim::liveTextures();
    hostsim::failNextCalls(failing);
    EXPECT_EQ(gore_->skinMaterial(kind), nullptr);
    EXPECT_EQ(gore_->skinMaterials[kind], nullptr);
    EXPECT_EQ(hostsim::liveMaterials(), materials) << "nothing of the half-made one is left";
    EXPECT_EQ(hostsim::liveTextures(), textures);

    // The injected failure was used up by the first request, so the same kind can now be made.
    // This works only if the failed attempt left the cache entry empty.
    void* again = gore_->skinMaterial(kind);
    ASSERT_NE(again, nullptr);
    // A material without a texture would also be non-null, so the texture is checked as well.
    EXPECT_NE(hostsim::materialInfo(addr(again)).texture, 0u);
    EXPECT_EQ(gore_->skinMaterials[kind], again);
  }
}

}  // namespace
