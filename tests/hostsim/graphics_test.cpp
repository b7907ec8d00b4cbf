// Textures from generated pixels, tinted materials and immediate-mode drawing, against the
// stand-in's graphics engine: its objects, its reference counts, and its record of render
// states and Im3D batches.
#include <cstring>
#include <vector>

#include "flesh/mesh.h"
#include "host_access.h"

namespace {

using hostsim::Routine;
using lwtest::as;
using lwtest::HostAccessTest;

std::vector<Routine> routinesCalled() {
  std::vector<Routine> out;
  for (const hostsim::HostCall& c : hostsim::hostCalls()) out.push_back(c.routine);
  return out;
}

// Gives every pixel its own value while both sides are at most 256, so a swapped, shifted or
// skipped pixel shows. Column 3 of row 2 is 0x80020301: alpha 0x80, then y, x and x ^ y.
flesh::GenTex pattern(int w, int h) {
  flesh::GenTex t;
  t.w = w;
  t.h = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      t.px.push_back(0x80000000u | static_cast<std::uint32_t>(y << 16 | x << 8 | (x ^ y)));
  }
  return t;
}

using Graphics = HostAccessTest;

TEST_F(Graphics, ATextureHoldsThePixelsItWasMadeFrom) {
  const flesh::GenTex tex = pattern(5, 3);
  void* texture = api_->textureFromPixels(tex);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(routinesCalled(), (std::vector<Routine>{Routine::RasterCreate, Routine::RasterLock,
                                                    Routine::RasterUnlock, Routine::TextureCreate}));
  const hostsim::HostCall& create = hostsim::hostCalls()[0];
  EXPECT_EQ(create.args[0], 5u);
  EXPECT_EQ(create.args[1], 3u);
  EXPECT_EQ(create.args[2], 32u);
  EXPECT_EQ(create.args[3], 0x504u);
  const hostsim::HostCall& lock = hostsim::hostCalls()[1];
  // The lock must be given the raster that the create call returned.
  EXPECT_EQ(lock.args[0], create.result);
  EXPECT_EQ(lock.args[1], 0u);
  EXPECT_EQ(lock.args[2], 1u) << "locked for writing";

  const hostsim::TextureInfo info = hostsim::textureInfo(hostsim::addressOf(texture));
  ASSERT_TRUE(info.live);
  EXPECT_EQ(info.refs, 1) << "the caller's one reference";
  EXPECT_EQ(info.raster, create.result);
  EXPECT_EQ(info.filterAddressing, 0x3302u);
  EXPECT_FALSE(hostsim::rasterInfo(info.raster).locked);
  EXPECT_EQ(hostsim::rasterPixels(info.raster), tex.px);
}

TEST_F(Graphics, RowsGoAtTheRastersOwnStride) {
  // A row of 7 pixels is 28 bytes, so the strides are padded (40), tight (28) and two that cannot
  // hold a row (0 and -8). The pixels must arrive whole in each case.
  for (std::int32_t stride : {7 * 4 + 12, 7 * 4, 0, -8}) {
    SCOPED_TRACE("stride " + std::to_string(stride));
    const flesh::GenTex tex = pattern(7, 4);
    // Applies to the next raster only, so it is set again for each case.
    hostsim::setNextRasterStride(stride);
    void* texture = api_->textureFromPixels(tex);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(hostsim::rasterPixels(hostsim::textureInfo(hostsim::addressOf(texture)).raster), tex.px);
  }
}

TEST_F(Graphics, NoTextureWhenTheEngineRefusesAStep) {
  // Each row lists the calls up to and including the one that fails; nothing may follow it. When
  // the texture cannot be made, the raster has already been unlocked.
  const struct {
    Routine failing;
    std::vector<Routine> called;
  } cases[] = {
      {Routine::RasterCreate, {Routine::RasterCreate}},
      {Routine::RasterLock, {Routine::RasterCreate, Routine::RasterLock}},
      {Routine::TextureCreate,
       {Routine::RasterCreate, Routine::RasterLock, Routine::RasterUnlock, Routine::TextureCreate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hostsim::routineName(c.failing));
    // Without this, the calls of earlier cases would still be in the log and the comparison would
    // fail.
    hostsim::clearHostCalls();
    hostsim::failNextCalls(c.failing);
    EXPECT_EQ(api_->textureFromPixels(pattern(4, 4)), nullptr);
    EXPECT_EQ(routinesCalled(), c.called);
  }
  EXPECT_EQ(hostsim::liveTextures(), 0);
}

TEST_F(Graphics, GeneratedTexturesWithoutPixelsMakeNoRaster) {
  // Leaves 15 pixels for a 4 by 4 texture; copying it would read past the end of the list. The
  // other two have all their pixels but a size of zero or below.
  flesh::GenTex shortOfPixels = pattern(4, 4);
  shortOfPixels.px.pop_back();
  flesh::GenTex noWidth = pattern(4, 4);
  noWidth.w = 0;
  flesh::GenTex negative = pattern(4, 4);
  negative.h = -4;
  for (const flesh::GenTex* t : {&shortOfPixels, &noWidth, &negative})
    EXPECT_EQ(api_->textureFromPixels(*t), nullptr);
  EXPECT_TRUE(hostsim::hostCalls().empty());
}

TEST_F(Graphics, MaterialsTakeTheHoldersTextureAndABrighterBaseColour) {
  void* texture = api_->textureFromPixels(pattern(2, 2));
  ASSERT_NE(texture, nullptr);
  void* const holder = texture;  // a record whose first word is a texture
  // The brightening is random, so one material would try a single step; twenty try the limits on a
  // spread of them.
  for (int i = 0; i < 20; ++i) {
    void* material = api_->materialWithColor(&holder, 100, 60, 40);
    ASSERT_NE(material, nullptr);
    const hostsim::MaterialInfo m = hostsim::materialInfo(hostsim::addressOf(material));
    EXPECT_EQ(m.texture, hostsim::addressOf(texture));
    // One random step k of 0..13 brightens the three channels by k, 3k/4 and k/2.
    const int k = m.rgba[0] - 100;
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 13);
    // The division drops the remainder: with k = 13 the base 100, 60, 40 becomes 113, 69, 46.
    EXPECT_EQ(m.rgba[1], 60 + 3 * k / 4);
    EXPECT_EQ(m.rgba[2], 40 + k / 2);
    EXPECT_EQ(m.rgba[3], 255);
  }
  // One reference for the caller and one for each of the 20 materials.
  EXPECT_EQ(hostsim::textureInfo(hostsim::addressOf(texture)).refs, 21) << "each material holds the texture";
}

TEST_F(Graphics, AGamesMaterialCanBeTheTextureHolder) {
  void* texture = api_->textureFromPixels(pattern(2, 2));
  // A null holder is allowed and gives a material without a texture.
  void* first = api_->materialWithColor(nullptr, 10, 10, 10);
  hostsim::clearHostCalls();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(hostsim::materialInfo(hostsim::addressOf(first)).texture, 0u);
  hostsim::callCalled(Routine::MaterialSetTexture, 0,
                      {hostsim::addressOf(first), hostsim::addressOf(texture)});
  // The material itself is passed as the holder. This works because the first word of its record
  // is its texture, the same layout as the plain pointer used in the test above.
  void* copy = api_->materialWithColor(static_cast<void* const*>(first), 10, 10, 10);
  EXPECT_EQ(hostsim::materialInfo(hostsim::addressOf(copy)).texture, hostsim::addressOf(texture));
}

TEST_F(Graphics, MaterialsWithoutATextureOrWithBrightBasesStayInRange) {
  // Here the holder exists but its texture is null, which must skip MaterialSetTexture altogether.
  void* const empty = nullptr;
  void* plain = api_->materialWithColor(&empty, 250, 254, 255);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(hostsim::callCount(Routine::MaterialSetTexture), 0u);
  const hostsim::MaterialInfo m = hostsim::materialInfo(hostsim::addressOf(plain));
  EXPECT_EQ(m.texture, 0u);
  // A step of 13 on 250 gives 263, which would be 7 if cut to a byte. The sum has to stop at 255,
  // so no channel may end below its base.
  EXPECT_GE(m.rgba[0], 250) << "a bright base never wraps round to dark";
  EXPECT_GE(m.rgba[1], 254);
  EXPECT_EQ(m.rgba[2], 255);
  hostsim::failNextCalls(Routine::MaterialCreate);
  EXPECT_EQ(api_->materialWithColor(nullptr, 1, 2, 3), nullptr);
}

// A unit square whose corners differ in position, colour, alpha and texture coordinates, so a lost
// or reordered vertex cannot go unnoticed.
std::vector<rw::Im3DV> quad() {
  return {{0, 0, 1, 0, 0, 1, 0xFF800000u, 0, 0},
          {1, 0, 1, 0, 0, 1, 0x80FF0000u, 1, 0},
          {1, 1, 1, 0, 0, 1, 0x4000FF00u, 1, 1},
          {0, 1, 1, 0, 0, 1, 0x200000FFu, 0, 1}};
}

TEST_F(Graphics, ADrawnBatchArrivesWithItsVerticesFlagsAndRenderStates) {
  void* texture = api_->textureFromPixels(pattern(2, 2));
  std::vector<rw::Im3DV> vertices = quad();
  std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 3};
  // drawIm3D empties the lists it is given, so copies are kept to compare with what the engine
  // received.
  const std::vector<rw::Im3DV> sent = vertices;
  const std::vector<std::uint16_t> sentIndices = indices;
  // Noted before the draw, to show later that emptying the lists does not give up their storage,
  // so the next batch need not allocate again.
  const std::size_t room = vertices.capacity();
  hostsim::clearDrawRecord();
  api_->drawIm3D(texture, vertices, indices);

  const std::uint32_t raster = hostsim::textureInfo(hostsim::addressOf(texture)).raster;
  // The changes are expected in this order. The last one carries the texture's raster, not the
  // texture itself.
  const std::vector<hostsim::RenderStateChange> states = {{12, 1}, {8, 0}, {10, 5}, {11, 6}, {1, raster}};
  ASSERT_EQ(hostsim::renderStateChanges().size(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(hostsim::renderStateChanges()[i].state, states[i].state);
    EXPECT_EQ(hostsim::renderStateChanges()[i].value, states[i].value);
  }
  ASSERT_EQ(hostsim::im3dBatches().size(), 1u);
  const hostsim::Im3DBatch& b = hostsim::im3dBatches()[0];
  ASSERT_EQ(b.vertices.size(), sent.size());
  EXPECT_EQ(std::memcmp(b.vertices.data(), sent.data(), sent.size() * sizeof sent[0]), 0);
  EXPECT_EQ(b.flags, 25u);
  EXPECT_EQ(b.matrix, 0u);
  EXPECT_TRUE(b.drawn);
  EXPECT_EQ(b.primitive, 3);
  EXPECT_EQ(b.indices, sentIndices);
  ASSERT_EQ(b.draws.size(), 1u);
  EXPECT_EQ(b.draws[0].indices, sentIndices);
  EXPECT_FALSE(b.transformed) << "world space";
  EXPECT_TRUE(b.ended);
  // The log of changes alone would also accept a state set after the draw. This looks in the
  // states the batch recorded, so each one must have been in force when it was drawn.
  for (const hostsim::RenderStateChange& s : states) {
    bool seen = false;
    for (const hostsim::RenderStateChange& in : b.states)
      seen = seen || (in.state == s.state && in.value == s.value);
    EXPECT_TRUE(seen) << "state " << s.state << " in force at the draw";
  }
  EXPECT_TRUE(vertices.empty());
  EXPECT_TRUE(indices.empty());
  EXPECT_EQ(vertices.capacity(), room) << "the lists keep their storage";
  EXPECT_EQ(hostsim::renderState(8), 0u) << "z-write stays off after the draw";
}

TEST_F(Graphics, AnUntexturedBatchUsesTheOtherFlagsAndNoRaster) {
  std::vector<rw::Im3DV> vertices = quad();
  std::vector<std::uint16_t> indices = {0, 1, 2};
  api_->drawIm3D(nullptr, vertices, indices);
  ASSERT_EQ(hostsim::im3dBatches().size(), 1u);
  // The textured batch has 25, so the two differ in the lowest bit alone.
  EXPECT_EQ(hostsim::im3dBatches()[0].flags, 24u);
  EXPECT_EQ(hostsim::renderStateChanges().back().state, 1);
  // State 1 is set to 0 explicitly, so a raster left by an earlier draw cannot show up on this
  // batch.
  EXPECT_EQ(hostsim::renderStateChanges().back().value, 0u);
}

TEST_F(Graphics, NothingHappensForAnEmptyIndexList) {
  std::vector<rw::Im3DV> vertices = quad();
  std::vector<std::uint16_t> indices;
  api_->drawIm3D(nullptr, vertices, indices);
  EXPECT_TRUE(hostsim::hostCalls().empty());
  // Only the missing indices stop this draw. Unlike a failed transform, it leaves the vertices in
  // place.
  EXPECT_EQ(vertices.size(), 4u) << "the vertices are left for a later draw";
}

TEST_F(Graphics, AFailedTransformDrawsNothingAndStillEmptiesTheLists) {
  std::vector<rw::Im3DV> vertices = quad();
  std::vector<std::uint16_t> indices = {0, 1, 2};
  hostsim::failNextCalls(Routine::Im3DTransform);
  api_->drawIm3D(nullptr, vertices, indices);
  EXPECT_EQ(hostsim::callCount(Routine::Im3DTransform), 1u);
  EXPECT_EQ(hostsim::callCount(Routine::Im3DRenderIndexed), 0u);
  // The end call belongs to a transform that succeeded, so a failed one must not be followed by
  // it.
  EXPECT_EQ(hostsim::callCount(Routine::Im3DEnd), 0u);
  // If the lists were kept, the next draw would send this batch again together with its own.
  EXPECT_TRUE(vertices.empty());
  EXPECT_TRUE(indices.empty());
}

// What another caller of the engine may do: vertices in a matrix's space, drawn twice (a strip,
// then a list) before the end. The matrix is kept as it was at the transform.
TEST_F(Graphics, ATransformKeepsItsMatrixAndEveryDrawOfItsVertices) {
  using Transform = std::uint32_t (*)(void*, std::uint32_t, void*, std::uint32_t);
  using RenderIndexed = std::int32_t (*)(std::int32_t, std::uint16_t*, std::int32_t);
  using End = std::int32_t (*)();
  std::vector<rw::Im3DV> vertices = quad();
  // A quarter turn about z, right pointing along +y and up along -x, plus a shift, so a transform
  // that was ignored or left at identity would show in the checks below.
  hostsim::Mat m;
  m.right = {0, 1, 0};
  m.up = {-1, 0, 0};
  m.at = {0, 0, 1};
  m.pos = {2, 3, 4};
  // As a strip, the four indices give the triangles 0, 1, 3 and 1, 3, 2, which cover the whole
  // square; the list draws one triangle.
  std::uint16_t strip[] = {0, 1, 3, 2}, list[] = {0, 1, 2};
  hostsim::clearDrawRecord();
  // Calls the engine's functions at their fixed addresses instead of going through api_, which is
  // how another user of the engine would reach them.
  ASSERT_NE(reinterpret_cast<Transform>(hostsim::layout::kIm3DTransform)(vertices.data(), 4, &m, 25), 0u);
  m.pos = {9, 9, 9};  // changed after the transform: the engine has its copy
  reinterpret_cast<RenderIndexed>(hostsim::layout::kIm3DRenderIndexed)(4, strip, 4);
  reinterpret_cast<RenderIndexed>(hostsim::layout::kIm3DRenderIndexed)(3, list, 3);
  reinterpret_cast<End>(hostsim::layout::kIm3DEnd)();
  ASSERT_EQ(hostsim::im3dBatches().size(), 1u);
  const hostsim::Im3DBatch& b = hostsim::im3dBatches()[0];
  EXPECT_TRUE(b.transformed);
  EXPECT_EQ(b.transform.pos.x, 2.0f);
  EXPECT_EQ(b.transform.right.y, 1.0f);
  ASSERT_EQ(b.draws.size(), 2u);
  EXPECT_EQ(b.draws[0].primitive, 4);
  EXPECT_EQ(b.draws[0].indices, std::vector<std::uint16_t>(strip, strip + 4));
  EXPECT_EQ(b.draws[1].primitive, 3);
  EXPECT_EQ(b.draws[1].indices, std::vector<std::uint16_t>(list, list + 3));
  EXPECT_TRUE(b.ended);
}

TEST_F(Graphics, WithoutTheEnginesRenderStateFunctionNothingIsDrawn) {
  // With no engine instance there is no render state function to fetch, so drawIm3D has to notice
  // this before it calls anything. The indices are still emptied, as after a failed transform.
  hostsim::writeHost<std::uint32_t>(hostsim::layout::kGraphicsEngineGlobal, 0);
  std::vector<rw::Im3DV> vertices = quad();
  std::vector<std::uint16_t> indices = {0, 1, 2};
  api_->drawIm3D(nullptr, vertices, indices);
  EXPECT_TRUE(hostsim::hostCalls().empty());
  EXPECT_TRUE(indices.empty());
}

}  // namespace
