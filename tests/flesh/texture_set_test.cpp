// What every one of the fifteen generated textures must do alike: the size of its kind, a
// full replacement of whatever the record held, the same pixels on every call and every
// thread, a transparent frame round every cell (or none at all where the texture is opaque),
// and a picture that is more than one flat colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "texture_kinds.h"

namespace {

using flesh::GenTex;

const std::vector<texkinds::Kind>& kinds() { return texkinds::all(); }

GenTex make(std::size_t kind) {
  GenTex t;
  kinds()[kind].make(t);
  return t;
}

class EveryKind : public testing::TestWithParam<std::size_t> {};

TEST_P(EveryKind, HasItsSizeAndFullyReplacesWhatTheRecordHeld) {
  const texkinds::Kind& kind = kinds()[GetParam()];
  // A record from an earlier use: another size, stale pixels and a recipe that must survive.
  GenTex t;
  t.w = 3;
  t.h = 1000;
  t.px.assign(3000 + 17, 0xDEADBEEFu);
  auto owner = std::make_shared<int>(7);
  t.recipe = std::shared_ptr<flesh::TexRecipe>(owner, reinterpret_cast<flesh::TexRecipe*>(owner.get()));
  const void* recipe = t.recipe.get();

  kind.make(t);
  EXPECT_EQ(t.w, kind.w);
  EXPECT_EQ(t.h, kind.h);
  ASSERT_EQ(t.px.size(), static_cast<std::size_t>(kind.w) * kind.h);
  EXPECT_EQ(t.recipe.get(), recipe);
  EXPECT_EQ(owner.use_count(), 2);
  for (uint32_t p : t.px) ASSERT_NE(p, 0xDEADBEEFu);

  EXPECT_EQ(t.px, make(GetParam()).px) << "a stale record and a fresh one must come out alike";
}

TEST_P(EveryKind, IsTheSameOnEveryCallAndEveryThread) {
  const GenTex first = make(GetParam());
  EXPECT_EQ(make(GetParam()).px, first.px);

  constexpr int kThreads = 4;
  const std::size_t kind = GetParam();
  std::vector<GenTex> got(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) threads.emplace_back([&got, k, kind] { got[k] = make(kind); });
  for (std::thread& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_EQ(got[k].w, first.w);
    EXPECT_EQ(got[k].h, first.h);
    EXPECT_TRUE(got[k].px == first.px) << "thread " << k;
  }
}

TEST_P(EveryKind, IsNotOneFlatColour) {
  const GenTex t = make(GetParam());
  std::set<uint32_t> colours(t.px.begin(), t.px.end());
  std::set<uint32_t> alphas;
  for (uint32_t p : t.px) alphas.insert(p >> 24);
  EXPECT_GT(colours.size(), 60u);
  // The opaque skin textures have one alpha; everything else shades its shape in alpha.
  const std::size_t kind = GetParam();
  const bool opaque = kind == 0 || kind == 1 || kind == 3 || kind == 4;
  if (opaque)
    EXPECT_EQ(alphas.size(), 1u);
  else
    EXPECT_GT(alphas.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(GeneratedTextures, EveryKind, testing::Range<std::size_t>(0, 15),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kinds()[info.param].name);
                         });

// The cells of each texture and the transparent frame each cell keeps; a frame of 0 marks an
// opaque texture, which must be opaque everywhere.
struct Frame {
  std::size_t kind;
  int cellW, cellH;
  int frame;
};

const Frame kFrames[] = {
    {0, 64, 64, 0},  {1, 64, 64, 0},    {2, 256, 256, 1},  {3, 64, 64, 0},    {4, 64, 64, 0},
    {5, 64, 64, 1},  {6, 64, 64, 1},    {7, 256, 256, 2},  {8, 128, 128, 2},  {9, 256, 256, 2},
    {10, 64, 64, 1}, {11, 256, 256, 2}, {13, 256, 256, 2}, {14, 256, 256, 1},
};

TEST(GeneratedTextureFrames, EveryCellKeepsItsTransparentFrameAndShowsSomethingInside) {
  for (const Frame& f : kFrames) {
    SCOPED_TRACE(kinds()[f.kind].name);
    const GenTex t = make(f.kind);
    for (int cy = 0; cy < t.h / f.cellH; ++cy)
      for (int cx = 0; cx < t.w / f.cellW; ++cx) {
        int inside = 0;
        for (int y = 0; y < f.cellH; ++y)
          for (int x = 0; x < f.cellW; ++x) {
            const uint32_t a =
                t.px[static_cast<std::size_t>(cy * f.cellH + y) * t.w + cx * f.cellW + x] >> 24;
            const bool onFrame =
                x < f.frame || y < f.frame || x >= f.cellW - f.frame || y >= f.cellH - f.frame;
            if (f.frame == 0) {
              ASSERT_EQ(a, 255u) << "opaque texture, pixel " << x << "," << y;
            } else if (onFrame) {
              ASSERT_EQ(a, 0u) << "cell " << cx << "," << cy << " pixel " << x << "," << y;
            }
            inside += !onFrame && a > 0;
          }
        EXPECT_GT(inside, f.cellW * f.cellH / 50) << "cell " << cx << "," << cy << " is empty";
      }
  }
}

}  // namespace
