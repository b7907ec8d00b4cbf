// ctest runs every test case in a process of its own, so the tests that sample noise before
// asking for the table really see the table built by their first sample.
#include "flesh/noise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "noise_other_unit.h"

namespace {

using flesh::Noise;
using flesh::V3;

// The gradient of table entry k, straight from its definition, in single precision.
V3 plainGradient(uint32_t k) {
  // Unsigned arithmetic wraps modulo 2^32, so entry k starts from 77 plus k steps of the constant;
  // entry 0 starts from 77 itself. The shifts and multiplications then mix that value by hand,
  // without calling the library's own hash.
  uint32_t h = 77u + k * 0x9E3779B1u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  // The high 16 bits choose the height, 0 giving -1 and 65535 giving 1, and the low 16 bits choose
  // the angle around the z axis.
  const float z = static_cast<float>(h >> 16) / 65535.0f * 2.0f - 1.0f;
  const float phi = static_cast<float>(h & 0xFFFF) / 65535.0f * 6.2831855f;
  // The radius of the circle at height z makes the vector's length one. At z = 1 or -1 it is zero,
  // and the test keeps a negative value out of the square root.
  const float e = 1.0f - z * z > 0.0f ? std::sqrt(1.0f - z * z) : 0.0f;
  return {std::cos(phi) * e, std::sin(phi) * e, z};
}

void expectTableIsTheDefinedOne(const V3* t) {
  for (uint32_t k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    const V3 g = plainGradient(k);
    // z comes from plain arithmetic and must match exactly; x and y pass through a square root and
    // a cosine or sine, so they get a small tolerance.
    EXPECT_EQ(t[k].z, g.z);
    EXPECT_NEAR(t[k].x, g.x, 2e-7f);
    EXPECT_NEAR(t[k].y, g.y, 2e-7f);
    EXPECT_NEAR(flesh::length(t[k]), 1.0f, 1e-6f);
  }
}

// The sample straight from its definition: floor, eight hashed corners, blends along x, y, z.
float plainNoise(uint32_t seed, V3 p) {
  // This builds the table if nothing has yet, so a test that wants its first sample to build it
  // must not call plainNoise before that sample.
  const V3* table = Noise::table();
  const float c[3] = {p.x, p.y, p.z};
  uint32_t cell[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    const float fl = std::floor(c[a]);
    // The step through int32_t matters: converting a negative float straight to unsigned is
    // undefined. Cell -1 becomes 0xFFFFFFFF, and adding 1 for the far corner wraps to 0, as it
    // should.
    cell[a] = static_cast<uint32_t>(static_cast<int32_t>(fl));
    f[a] = c[a] - fl;
  }
  float v[2][2][2];
  for (int dx = 0; dx < 2; ++dx)
    for (int dy = 0; dy < 2; ++dy)
      for (int dz = 0; dz < 2; ++dz) {
        // Multiplication binds tighter than ^, so the three products are formed first and then
        // combined with the seed.
        uint32_t h =
            (cell[0] + dx) * 73856093u ^ (cell[1] + dy) * 19349663u ^ (cell[2] + dz) * 83492791u ^ seed;
        h = (h ^ (h >> 15)) * 739982445u;
        h ^= h >> 12;
        const V3 g = table[h & 255];
        // The dot product of the corner's gradient with the offset from that corner to the point.
        // On a lattice point the offset from corner (0, 0, 0) is zero, and so is the sample.
        v[dx][dy][dz] = g.x * (f[0] - dx) + g.y * (f[1] - dy) + g.z * (f[2] - dz);
      }
  // Runs from 0 at t = 0 to 1 at t = 1; t = 0.5 gives 0.125 * (0.5 * -12 + 10) = 0.5.
  auto fade = [](float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); };
  auto lerp = [](float a, float b, float s) { return a + (b - a) * s; };
  const float sx = fade(f[0]), sy = fade(f[1]), sz = fade(f[2]);
  // Blending along x, then y, then z is part of the definition: another order rounds differently
  // and would break the comparisons by bits.
  float alongX[2][2];
  for (int dy = 0; dy < 2; ++dy)
    for (int dz = 0; dz < 2; ++dz) alongX[dy][dz] = lerp(v[0][dy][dz], v[1][dy][dz], sx);
  const float alongY[2] = {lerp(alongX[0][0], alongX[1][0], sy), lerp(alongX[0][1], alongX[1][1], sy)};
  return lerp(alongY[0], alongY[1], sz);
}

// The generator starts from a fixed state, so every call returns the same 4007 points in the same
// order. No noise is sampled here, so the table stays unbuilt.
std::vector<V3> samplePoints() {
  std::vector<V3> pts;
  uint32_t s = 7;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    // The 24 bits left after the shift fit a float exactly, so the quotient can't round up to 1.
    return static_cast<float>(s >> 8) / 16777216.0f;  // [0, 1)
  };
  for (int i = 0; i < 4000; ++i) pts.push_back({next() * 40 - 20, next() * 40 - 20, next() * 40 - 20});
  // Near and on cell borders, on both sides of zero.
  for (float c : {-1.0f, -0.25f, -1e-6f, 0.0f, 1e-6f, 0.999999f, 3.5f})
    pts.push_back({c, 0.5f * c + 0.1f, -c});
  return pts;
}

const uint32_t kSeeds[] = {0u, 1u, 913u, 0x9E3779B1u, 0xFFFFFFFFu};

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN with the same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NoiseTable, SampledFirstItIsTheDefinedTable) {
  EXPECT_NE(Noise(5).at({0.3f, 0.6f, 0.9f}), 0.0f);
  expectTableIsTheDefinedOne(Noise::table());
}

TEST(NoiseTable, AskedForFirstItIsTheDefinedTableAndStaysPut) {
  const V3* t = Noise::table();
  expectTableIsTheDefinedOne(t);
  EXPECT_EQ(Noise::table(), t);
  // A sample taken after the table was handed out must not move it, since callers may hold the
  // pointer.
  Noise(1).at({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(Noise::table(), t);
}

TEST(NoiseTable, EveryTranslationUnitSharesOneTable) {
  EXPECT_EQ(noiseTableFromOtherUnit(), Noise::table());
  for (const V3& p : samplePoints()) ASSERT_TRUE(sameBits(noiseFromOtherUnit(77, p), Noise(77).at(p)));
}

TEST(NoiseTable, PolarHashesGiveStraightUpAndDown) {
  // At the poles the radius is zero, so the low half of the hash, which sets the angle, must make
  // no difference.
  for (uint32_t low : {0u, 0x1234u, 0xFFFFu}) {
    const V3 up = flesh::detail::gradientFromHash(0xFFFF0000u | low);
    const V3 down = flesh::detail::gradientFromHash(low);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_EQ(up.y, 0.0f);
    EXPECT_EQ(up.z, 1.0f);
    EXPECT_EQ(down.x, 0.0f);
    EXPECT_EQ(down.y, 0.0f);
    EXPECT_EQ(down.z, -1.0f);
  }
}

TEST(NoiseTable, SequenceEndsWhereItShould) {
  // Pins the wraparound of the last entry's input, then checks that hashing it gives entry 255 to
  // the bit.
  EXPECT_EQ(77u + 255u * 0x9E3779B1u, 0x9942379Cu);
  const V3 last = flesh::detail::gradientFromHash(flesh::detail::lowbias32(0x9942379Cu));
  EXPECT_EQ(std::memcmp(&last, &Noise::table()[255], sizeof last), 0);
}

TEST(NoiseAt, MatchesItsDefinitionToTheBit) {
  for (uint32_t seed : kSeeds)
    for (const V3& p : samplePoints()) {
      const float got = Noise(seed).at(p), want = plainNoise(seed, p);
      ASSERT_TRUE(sameBits(got, want))
          << "seed " << seed << " at " << p.x << " " << p.y << " " << p.z << ": " << got << " vs " << want;
    }
}

TEST(NoiseAt, IsExactlyZeroOnLatticePoints) {
  // All are whole numbers. The last two are the largest float below 2^31 and the lowest int32_t,
  // the ends of the range a cell can hold.
  const float whole[] = {0.0f,    1.0f,       -1.0f,        7.0f,          -13.0f,
                         1000.0f, 8388608.0f, -16777216.0f, 2147483520.0f, -2147483648.0f};
  for (uint32_t seed : kSeeds)
    for (float x : whole)
      for (float y : whole)
        for (float z : {0.0f, -5.0f, 123456.0f}) {
          const float v = Noise(seed).at({x, y, z});
          ASSERT_EQ(v, 0.0f) << seed << " " << x << " " << y << " " << z;
        }
}

TEST(NoiseAt, FloorsNegativeCoordinates) {
  const struct {
    float c;
    int32_t cell;
    float frac;
  } cases[] = {
      {-0.25f, -1, 0.75f},
      {0.25f, 0, 0.25f},
      {-1.0f, -1, 0.0f},
      {-1.5f, -2, 0.5f},
      {2.0f, 2, 0.0f},
      {-8388609.0f, -8388609, 0.0f},
      {-2147483648.0f, -2147483647 - 1, 0.0f},
  };
  for (const auto& c : cases) {
    // A fraction of -1 can't come from flooring, so an output left unwritten shows up as a
    // failure. Truncating instead of flooring would fail at -0.25, which belongs to cell -1 with
    // fraction 0.75.
    int32_t cell = 0;
    float frac = -1;
    ASSERT_TRUE(flesh::detail::latticeOf(c.c, cell, frac)) << c.c;
    EXPECT_EQ(cell, c.cell) << c.c;
    EXPECT_EQ(frac, c.frac) << c.c;
  }
}

TEST(NoiseAt, SeedsDecide) {
  int differ = 0, total = 0;
  for (const V3& p : samplePoints()) {
    const float a = Noise(1).at(p);
    EXPECT_TRUE(sameBits(a, Noise(1).at(p)));
    ++total;
    differ += a != Noise(2).at(p);
  }
  // A point can only agree by chance (every corner hashing alike); almost none do.
  EXPECT_GT(differ, total * 99 / 100);
  // Of the 4007 points at least 3967 must differ above; this one must differ for certain.
  EXPECT_NE(Noise(1).at({0.3f, 0.6f, 0.9f}), Noise(2).at({0.3f, 0.6f, 0.9f}));
}

TEST(NoiseAt, StaysWithinOneAndVariesSmoothly) {
  const Noise n(913);
  float lo = 0, hi = 0;
  for (const V3& p : samplePoints()) {
    const float v = n.at(p);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    // A millimetre step in a unit cell moves the value by little.
    EXPECT_LT(std::fabs(n.at(p + V3{1e-3f, 1e-3f, 1e-3f}) - v), 0.01f);
  }
  // The outer bounds hold the range, the inner ones make sure that the noise isn't nearly flat.
  EXPECT_GT(lo, -1.0f);
  EXPECT_LT(hi, 1.0f);
  EXPECT_LT(lo, -0.3f);
  EXPECT_GT(hi, 0.3f);
}

TEST(NoiseAt, SameResultsFromEightThreadsStartedTogether) {
  const std::vector<V3> pts = samplePoints();
  // Sized before the threads start, so the outer vector never reallocates and each thread writes
  // to its own element alone.
  std::vector<std::vector<float>> results(8);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // The table is not built yet: all eight race to build it with their first sample.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread reports in and spins until all eight have, so that their first samples fall as
      // close together as possible.
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      std::vector<float>& out = results[static_cast<std::size_t>(t)];
      for (uint32_t seed : kSeeds)
        for (const V3& p : pts) out.push_back(Noise(seed).at(p));
    });
  for (std::thread& th : threads) th.join();

  // The reference values are computed only after the join, because plainNoise asks for the table
  // and would otherwise build it ahead of the race. Seeds and points run in the threads' order, so
  // the arrays compare position by position.
  std::vector<float> here;
  for (uint32_t seed : kSeeds)
    for (const V3& p : pts) here.push_back(plainNoise(seed, p));
  for (int t = 0; t < 8; ++t) {
    // Equal sizes must be certain before memcmp reads here.size() floats from the thread's
    // results.
    ASSERT_EQ(results[static_cast<std::size_t>(t)].size(), here.size());
    EXPECT_EQ(
        std::memcmp(results[static_cast<std::size_t>(t)].data(), here.data(), here.size() * sizeof(float)), 0)
        << "thread " << t;
  }
  expectTableIsTheDefinedOne(Noise::table());
}

}  // namespace
