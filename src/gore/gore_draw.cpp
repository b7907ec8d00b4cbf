/*
 * Draws a ped's gore: cut pieces posed like the ped, strands, bone stubs and flying shards.
 * drawPedGore copies the ped's bone matrices into each piece and renders it, then drawGoreExtras
 * lays due pools, advances the record's simulation at most once a frame and collects triangles in
 * g_goreBatch, which drawBatch sends in one call. The batch must be emptied and the camera read
 * before anything is added, since shading depends on g_camPos. Stubs and strand anchors are taken
 * from the bones at each drawing, while chain points and shard positions are world-space state
 * kept in the record.
 */
#include "gore/gore_draw.h"

#include <cmath>
#include <cstdlib>

#include "blood/blood_ops.h"
#include "blood/driver.h"
#include "core/hooks.h"
#include "core/host/access.h"
#include "core/settings.h"
#include "gore/ped_gore.h"

// Shared by all peds: emptied and refilled for each record that has strands, stubs or shards.
GoreBatch g_goreBatch;
// The substeps of the record drawn last; 0 when that was a repeated drawing within one frame.
int g_goreSubsteps = 0;
float g_goreStepSeconds = 0.0f;

namespace {

using vok::V3;

constexpr float kPi = 3.14159265f;
// Of unit length, so its dot product with a unit normal is a cosine.
constexpr V3 kSun = {0.3094264f, 0.20628427f, 0.92827916f};
constexpr float kMaxStep = 0.05f;     // s of simulation a frame at most
constexpr float kFirstStep = 0.016f;  // s the first drawing steps
constexpr std::uint32_t kPoolAfterMs = 899;
// A height at or below this counts as no ground, even when the engine reports a hit.
constexpr float kNoGround = -1e8f;
// Covers the 41 vertices of a stub: three rings of ten, a cap ring of ten and the centre.
constexpr std::size_t kStubRoom = 64;
constexpr std::uint32_t kStrandColour[6] = {0xC98A80, 0xE0BC6C, 0x7E141A, 0xD8CDBE, 0x8C1820, 0xC27C78};

// Plain comparisons: the library's fmax and fmin keep their NaN rules out of line.
inline float maxf(float a, float b) { return a > b ? a : b; }
inline float minf(float a, float b) { return a < b ? a : b; }

float len(V3 v) { return std::sqrt(vok::dot(v, v)); }

// v made unit, or the fallback for v of no length: in line, as it runs several times for every
// vertex of the batch (the same rule and arithmetic as the blood's out-of-line one).
inline V3 normalised(V3 v, V3 fallback) {
  const float l = len(v);
  return l > 1e-6f ? v * (1.0f / l) : fallback;
}

V3 transform(const HostMatrix& m, V3 p) { return m.right * p.x + m.up * p.y + m.at * p.z + m.pos; }
// A point and a unit direction out of a bone's space: (1, 0, 0) for a direction of no length.
void transformDir(const HostMatrix& m, V3 p, V3 d, V3* point, V3* dir) {
  *point = transform(m, p);
  // The difference of two transformed points cancels the bone's position and leaves the turned
  // direction.
  const V3 q = transform(m, p + d) - *point;
  const float l = len(q);
  *dir = l > 1e-6f ? q * (1.0f / l) : V3{1.0f, 0.0f, 0.0f};
}

float ground(V3 p, float lift, bool* found) {
  std::uint8_t f = 0;
  // The search starts `lift` above p, so a point sunk slightly into the surface still finds it.
  // The height is returned even without a hit; callers must look at found first.
  const float g = host::groundUnderPoint(p.x, p.y, p.z + lift, &f);
  *found = f && g > kNoGround;
  return g;
}

// x to the power p: by squaring for the whole powers the gore shading uses, else the library's.
float power(float x, float p) {
  const int k = static_cast<int>(p);
  // Fractional, negative and large powers go to the library. For 22, which is 16 + 4 + 2, the loop
  // multiplies those three powers of x.
  if (static_cast<float>(k) != p || k < 0 || k > 64) return std::pow(x, p);
  float r = 1.0f, b = x;
  for (int e = k; e > 0; e >>= 1) {
    if (e & 1) r *= b;
    b *= b;
  }
  return r;
}

// The colour scaling and the gore shading, in line for the batch's every vertex (the exported
// scaleColor and shadeColor are these).
inline std::uint32_t scaled(std::uint32_t colour, float f) {
  // The alpha is set to full whatever the input holds, so the colour constants can leave it out. A
  // channel of 200 gives 100 at 0.5 and is capped at 255 at 1.5.
  std::uint32_t out = 0xFF000000u;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const float c = static_cast<float>((colour >> shift) & 0xFFu) * f;
    const std::uint32_t b = c >= 255.0f ? 255u : (c > 0.0f ? static_cast<std::uint32_t>(c) : 0u);
    out |= b << shift;
  }
  return out;
}

inline std::uint32_t shaded(V3 p, float specStrength, float specPower, V3 n, std::uint32_t colour) {
  const V3 v = normalised(g_camPos - p, V3{1.0f, 0.0f, 0.0f});
  // The direction halfway between viewer and sun: the highlight is strongest where the normal
  // matches it.
  const V3 h = normalised(v + kSun, V3{1.0f, 0.0f, 0.0f});
  const float spec = power(maxf(vok::dot(n, h), 0.0f), specPower);
  // 0 where the surface faces the camera, 1 at its outline, where the next line takes away 60
  // percent of the light.
  const float rim = 1.0f - std::fabs(vok::dot(v, n));
  float diffuse = (0.78f * maxf(vok::dot(n, kSun), 0.0f) + 0.22f) * (1.0f - 0.6f * rim * rim);
  // Surfaces that face down darken further, to 55 percent for a normal straight down.
  if (n.z < 0.0f) diffuse *= 1.0f + 0.45f * n.z;
  const std::uint32_t base = scaled(colour, diffuse);
  // The highlight is added after the scaling and is weaker in green and blue, which keeps it warm:
  // strength 0.45 at full highlight adds 114 to red, 97 to green and 91 to blue.
  const float e = specStrength * 255.0f * spec;
  const auto add = [](std::uint32_t c, float x) {
    const std::uint32_t s = c + static_cast<std::uint32_t>(x);
    return s > 255u ? 255u : s;
  };
  const std::uint32_t r = add((base >> 16) & 0xFFu, e), g = add((base >> 8) & 0xFFu, 0.85f * e),
                      b = add(base & 0xFFu, 0.8f * e);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// The cosines and sines of a ring of `sides` evenly spaced angles from 0, made once for each
// ring size the drawing uses: the same values the angles give each time.
struct Ring {
  float cos[10], sin[10];
};
// The arrays hold ten entries, so sides must not be above 10.
Ring makeRing(int sides) {
  Ring r{};
  for (int j = 0; j < sides; ++j) {
    const float a = 2.0f * kPi * static_cast<float>(j) / static_cast<float>(sides);
    r.cos[j] = std::cos(a);
    r.sin[j] = std::sin(a);
  }
  return r;
}
const Ring& ring(int sides) {
  static const Ring seven = makeRing(7), ten = makeRing(10);
  // Every size but 7 gets the ring of ten; a new ring size needs its own table here.
  return sides == 7 ? seven : ten;
}

inline void vertex(V3 p, V3 n, std::uint32_t colour) {
  rw::Im3DV v;
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
  v.nx = n.x;
  v.ny = n.y;
  v.nz = n.z;
  v.color = colour;
  v.u = v.v = 0.0f;
  g_goreBatch.vertices.push_back(v);
}

inline void tri(std::size_t a, std::size_t b, std::size_t c) {
  // Indices are cut to 16 bits, so whoever adds vertices checks kGoreBatchLimit first.
  g_goreBatch.indices.push_back(static_cast<std::uint16_t>(a));
  g_goreBatch.indices.push_back(static_cast<std::uint16_t>(b));
  g_goreBatch.indices.push_back(static_cast<std::uint16_t>(c));
}

// What all parts of one drawing share. On a repeated drawing in the same frame substeps, h and dt
// stay 0, so chains and shards are drawn without advancing; h is the length of a substep, dt that
// of the whole step.
struct Step {
  bool newFrame = false;
  int substeps = 0;
  float h = 0.0f;
  float dt = 0.0f;
  float floor = 0.0f;
};

// A whole strand is one chain pinned at both anchors. Once torn it becomes two chains, one hanging
// from each anchor, that share the same point arrays, split behind tearIndex.
void drawStrand(Strand& s, const HostMatrix* mats, int n, const Step& step) {
  if (s.boneA < 0 || s.boneA >= n || s.boneB < 0 || s.boneB >= n) return;
  const V3 A = transform(mats[s.boneA], s.anchorA);
  const V3 B = transform(mats[s.boneB], s.anchorB);
  const float l = len(B - A);
  V3 cA{}, nA{}, cB{}, nB{};
  if (s.discAValid) transformDir(mats[s.boneA], s.discACentre, s.discANormal, &cA, &nA);
  if (s.discBValid) transformDir(mats[s.boneB], s.discBCentre, s.discBNormal, &cB, &nB);
  // At least two points, so the divisions by pc - 1 below have no zero.
  const int pc = s.pointCount < 2 ? 2 : (s.pointCount > kStrandPoints ? kStrandPoints : s.pointCount);
  if (!s.chainReady) {
    // With the anchors nearly together the set-up waits for a later drawing, except for kind 5.
    if (l < 0.005f && s.kind != 5) return;
    s.chainReady = 1;
    for (int j = 0; j < pc; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(pc - 1);
      s.pos[j] = A + (B - A) * t;
      // Speed is the gap between pos and prev, so this starts the chain bulging along A's disc
      // normal, most in the middle and not at the ends. Without a valid disc nA is zero and the
      // chain starts at rest.
      s.prev[j] = s.pos[j] - nA * (0.012f * std::sin(kPi * t));
    }
  }
  if (step.newFrame) s.age += step.dt;
  // A hanging strand pays out with age up to hangLength: for l = 0.1, age 0.2 and hangLength 0.5
  // the length is 0.102 + 0.02 + 0.18 = 0.302. Others get 3 percent of slack and a little more.
  const float total =
      s.hangLength > 0.0f ? minf(1.02f * l + 0.02f + 0.9f * s.age, s.hangLength) : 1.03f * l + 0.004f;
  // Points stay a little over a radius above the floor, because the tube is drawn around them.
  const float simFloor = step.floor + 1.05f * s.radius + 0.01f;
  const float discRadius = 1.25f * s.sectionRadius;
  const float margin = 0.004f + 0.9f * s.radius;
  // Tearing is one-way: nothing here clears broken when the anchors come close again.
  if (!s.broken && l > s.tearLength) {
    s.broken = 1;
    s.tornAge = 0.0f;
  }
  const std::uint32_t colour = kStrandColour[s.kind < 6 ? s.kind : 4];
  const float flatten = s.kind == 2 ? 0.6f : 1.0f;
  if (!s.broken) {
    for (int i = 0; i < step.substeps; ++i) {
      stepChain(s.pos, s.prev, pc, total / static_cast<float>(pc - 1), step.h, simFloor, 0.96f, A, true, B);
      // The count leaves out the last point, which is pinned to B; pushOutOfPlane itself leaves
      // out the first.
      if (s.discAValid) pushOutOfPlane(s.pos, s.prev, pc - 1, margin, discRadius, cA, nA);
      if (s.discBValid) pushOutOfPlane(s.pos, s.prev, pc - 1, margin, discRadius, cB, nB);
    }
    float b = 1.0f;
    // Stretching thins the strand so that radius squared times length stays constant: at l = 0.12
    // the factor is 0.5. It stops at 0.3, reached at about a third of a unit.
    if (!(s.hangLength > 0.0f) && l > 0.03f) b = minf(maxf(std::sqrt(0.03f / l), 0.3f), 1.0f);
    const float x = s.radius * b;
    const float wobble = s.kind == 5 ? 0.18f : 0.3f;
    addTube(s.pos, pc, colour, x, x, b * s.ribbonWidth, wobble, s.phase, s.kind == 5 ? 1.0f : flatten);
    return;
  }
  if (step.newFrame) s.tornAge += step.dt;
  // Held between 0 and pc - 2, so each side keeps at least one point: with six points and
  // tearIndex 2, A keeps points 0 to 2 and B points 3 to 5.
  const int k = s.tearIndex < 0 ? 0 : (s.tearIndex > pc - 2 ? pc - 2 : s.tearIndex);
  const float seg = s.hangLength > 0.0f ? s.hangLength / static_cast<float>(pc - 1)
                                        : maxf(0.55f * s.tearLength / static_cast<float>(pc - 1), 0.003f);
  for (int i = 0; i < step.substeps; ++i) {
    stepChain(s.pos, s.prev, k + 1, seg, step.h, simFloor, 0.975f, A, false);
    if (s.discAValid) pushOutOfPlane(s.pos, s.prev, k + 1, margin, discRadius, cA, nA);
  }
  const int nb = pc - k - 1;
  // B's part is copied in reverse, because stepChain pins index 0 and the anchor is at the far end
  // of the array. It has to be copied back afterwards or the motion would be lost.
  V3 bp[kStrandPoints], bq[kStrandPoints];
  for (int j = 0; j < nb; ++j) {
    bp[j] = s.pos[pc - 1 - j];
    bq[j] = s.prev[pc - 1 - j];
  }
  for (int i = 0; i < step.substeps; ++i) {
    stepChain(bp, bq, nb, seg, step.h, simFloor, 0.975f, B, false);
    if (s.discBValid) pushOutOfPlane(bp, bq, nb, margin, discRadius, cB, nB);
  }
  for (int j = 0; j < nb; ++j) {
    s.pos[pc - 1 - j] = bp[j];
    s.prev[pc - 1 - j] = bq[j];
  }
  addTube(s.pos, k + 1, colour, 0.9f * s.radius, 0.35f * s.radius, s.ribbonWidth, 0.3f, s.phase, flatten);
  // The shifted phase gives this half other bumps than the first; both taper towards the tear.
  addTube(bp, nb, colour, 0.9f * s.radius, 0.35f * s.radius, s.ribbonWidth, 0.3f, s.phase + 7.0f, flatten);
  if (step.newFrame && s.tornAge < 2.5f && S.Bleed) {
    s.dripTimer -= step.dt;
    if (s.dripTimer <= 0.0f) {
      // While bleeding is on, a drop falls every 0.12 to 0.35 s for the first 2.5 s after the
      // tear, from either torn end at random.
      s.dripTimer = 0.12f + 0.23f * randomFraction();
      const V3 end = (std::rand() & 1) ? s.pos[k] : s.pos[k + 1];
      const float at[3] = {end.x, end.y, end.z};
      const float down[3] = {0.0f, 0.0f, -0.3f};
      // Through the game's routine, where the plugin's own hook takes it.
      host::routineAt<BloodFxFn>(host::site::kBloodParticles)(host::effects(), at, down, 1, 0.6f);
    }
  }
}

std::uint32_t rimColour(const BoneStub& b, int k) {
  // Two bits of the stub's seed choose the colour, pale for three of their four values, so a rim
  // point keeps its colour from frame to frame.
  const bool white = ((b.seed >> k) & 3u) != 0;
  int r = white ? 228 : 138, g = white ? 216 : 42, bl = white ? 190 : 34;
  if (b.scale[k] < 0.9f) {
    // Points drawn well inwards get 15 percent of a dark red mixed in: a red of 228 becomes 216.
    r = static_cast<int>(0.85f * static_cast<float>(r) + 23.1f);
    g = static_cast<int>(0.85f * static_cast<float>(g) + 8.7f);
    bl = static_cast<int>(0.85f * static_cast<float>(bl) + 7.2f);
  }
  return static_cast<std::uint32_t>(r << 16 | g << 8 | bl);
}

void drawStub(const BoneStub& b, const HostMatrix* mats, int n) {
  if (b.bone < 0 || b.bone >= n) return;
  if (g_goreBatch.vertices.size() + kStubRoom > kGoreBatchLimit) return;
  const HostMatrix& m = mats[b.bone];
  const V3 C = transform(m, b.centre);
  const V3 D = normalised(transform(m, b.centre + b.axis) - C, V3{0.0f, 0.0f, 1.0f});
  // Not normalised: the lengths of the two half axes are the radii of the stub's elliptical
  // section.
  const V3 E1 = transform(m, b.centre + b.halfAxisU) - C;
  const V3 E2 = transform(m, b.centre + b.halfAxisV) - C;
  float w = 1e9f;
  // The lowest point of the jagged rim, so that the cap can sit just under it.
  for (int i = 0; i < 10; ++i) w = minf(w, b.length + b.jag[i]);
  w = maxf(w, 0.004f);
  // Layout from here on: 0 to 9 the base ring, 10 to 19 the middle, 20 to 29 the rim, 30 to 39 the
  // cap ring, 40 the centre. The index arithmetic below relies on this order.
  const std::size_t first = g_goreBatch.vertices.size();
  const Ring& around = ring(10);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 10; ++k) {
      const V3 dir = E1 * around.cos[k] + E2 * around.sin[k];
      const V3 normal = normalised(dir, V3{1.0f, 0.0f, 0.0f});
      V3 p;
      std::uint32_t base;
      if (r == 0) {
        p = C - D * 0.03f + dir;
        base = 0x6E1612;
      } else if (r == 1) {
        p = C + D * (0.25f * w) + dir;
        base = 0x8E2C24;
      } else {
        p = C + D * maxf(b.length + b.jag[k], 0.003f) + dir * b.scale[k];
        base = rimColour(b, k);
      }
      vertex(p, normal, shaded(p, 0.45f, 22.0f, normal, base));
    }
  }
  const std::uint32_t capBase = b.marrowKind == 1 ? 0xA43A2C : (b.marrowKind == 2 ? 0xE6D6C2 : 0xC4B092);
  for (int k = 0; k < 10; ++k) {
    const V3 dir = E1 * around.cos[k] + E2 * around.sin[k];
    const V3 p = C + D * (w - 0.0015f) + dir * 0.6f;
    vertex(p, D, shaded(p, 0.6f, 30.0f, D, capBase));
  }
  const std::uint32_t centreBase = b.marrowKind == 1 ? 0x701612 : (b.marrowKind == 2 ? 0xD8C2AE : 0xA89070);
  const V3 centre = C + D * (w - 0.005f);
  vertex(centre, D, shaded(centre, 0.6f, 30.0f, D, centreBase));
  for (std::size_t k = 0; k < 10; ++k) {
    const std::size_t k2 = (k + 1) % 10;
    for (std::size_t r = 0; r < 2; ++r) {
      tri(first + 10 * r + k, first + 10 * (r + 1) + k, first + 10 * r + k2);
      tri(first + 10 * r + k2, first + 10 * (r + 1) + k, first + 10 * (r + 1) + k2);
    }
    // The rim is joined to the cap ring, and the cap ring is closed by a fan around the centre.
    tri(first + 20 + k, first + 30 + k, first + 20 + k2);
    tri(first + 20 + k2, first + 30 + k, first + 30 + k2);
    tri(first + 30 + k, first + 30 + k2, first + 40);
  }
}

void moveShard(Shard& s, const Step& step) {
  if (s.resting || step.substeps <= 0) return;
  bool found = false;
  const float g = ground(s.pos, 0.5f, &found);
  // Ground is looked up once per drawing, before the move. Without any, the floor lies 5 units
  // below the shard, so it goes on falling.
  const float floor = (found ? g : s.pos.z - 5.0f) + 0.006f;
  for (int i = 0; i < step.substeps; ++i) {
    s.vel.z -= 9.81f * step.h;
    s.pos += s.vel * step.h;
    s.angle += step.h * s.spinRate;
    if (s.pos.z < floor) {
      s.spinRate *= 0.5f;
      s.vel.x *= 0.55f;
      s.vel.y *= 0.55f;
      s.vel.z = -0.25f * s.vel.z;
      // A landing at 0.8 straight down rebounds at 0.2 and so comes to rest; a resting shard is
      // not moved again.
      if (len(s.vel) < 0.25f) {
        s.pos.z = floor;
        s.vel = {0.0f, 0.0f, 0.0f};
        s.resting = 1;
        return;
      }
      s.pos.z = floor;
    }
  }
}

// Rodrigues' rotation of v about the unit axis k.
V3 rotate(V3 v, V3 k, float angle) {
  const float c = std::cos(angle), sn = std::sin(angle);
  return v * c + vok::cross(k, v) * sn + k * (vok::dot(k, v) * (1.0f - c));
}

void drawShard(const Shard& s) {
  V3 corner[4];
  V3 mean{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    corner[i] = rotate(s.shape[i], s.spinAxis, s.angle) + s.pos;
    mean += corner[i];
  }
  mean = mean * 0.25f;
  const std::size_t first = g_goreBatch.vertices.size();
  for (int i = 0; i < 4; ++i) {
    const V3 normal = normalised(corner[i] - mean, V3{1.0f, 0.0f, 0.0f});
    vertex(corner[i], normal, shaded(corner[i], 0.5f, 24.0f, normal, i == 1 ? 0x8A2420u : s.colour));
  }
  // The four faces of a tetrahedron over shared corners, whose normals point away from its middle.
  tri(first, first + 1, first + 2);
  tri(first, first + 3, first + 1);
  tri(first, first + 2, first + 3);
  tri(first + 1, first + 3, first + 2);
}

void* stateWord(std::uint32_t v) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)); }

void drawBatch() {
  if (g_goreBatch.indices.empty()) return;
  const host::RenderStateGetFn get = host::renderStateGetFunction();
  const host::RenderStateSetFn set = host::renderStateFunction();
  if (!get || !set) return;
  using namespace host::renderstate;
  constexpr std::int32_t kShadeState = 18;
  // The three states are saved, changed and put back even when the transform fails, so later
  // drawing finds them as they were.
  void* raster = nullptr;
  void* shade = nullptr;
  void* alpha = nullptr;
  get(kTextureRaster, &raster);
  get(kShadeState, &shade);
  get(kVertexAlpha, &alpha);
  set(kTextureRaster, nullptr);
  set(kShadeState, stateWord(1));
  set(kVertexAlpha, stateWord(0));
  if (host::im3dTransform(g_goreBatch.vertices.data(),
                          static_cast<std::uint32_t>(g_goreBatch.vertices.size()), nullptr,
                          host::im3d::kFlagsUntextured)) {
    host::im3dRenderIndexed(host::im3d::kTriangleList, g_goreBatch.indices.data(),
                            static_cast<std::int32_t>(g_goreBatch.indices.size()));
    host::im3dEnd();
  }
  set(kTextureRaster, raster);
  set(kShadeState, shade);
  set(kVertexAlpha, alpha);
}

void readCamera() {
  void* camera = host::at<void*>(host::global::kSceneCamera);
  void* frame = camera ? host::field<void*>(camera, 4) : nullptr;
  const float* m = frame ? host::frameWorldMatrix(frame) : nullptr;
  // The translation of a matrix with four floats to a row. Without a camera g_camPos keeps its
  // last value.
  if (m) g_camPos = {m[12], m[13], m[14]};
}

}  // namespace

std::uint32_t scaleColor(std::uint32_t colour, float f) { return scaled(colour, f); }

std::uint32_t shadeColor(V3 p, float specStrength, float specPower, V3 n, std::uint32_t colour) {
  return shaded(p, specStrength, specPower, n, colour);
}

// Position-based rope: speed is implied by pos - prev, then the segment lengths are restored by
// repeated correction. pos and prev must belong to the same chain and persist between calls.
void stepChain(V3* pos, V3* prev, int count, float segLength, float h, float floorZ, float damping,
               V3 anchorA, bool bothEnds, V3 anchorB) {
  if (count < 1) return;
  const int last = bothEnds ? count - 1 : count;
  for (int i = 1; i < last; ++i) {
    V3 d = (pos[i] - prev[i]) * damping;
    const float dl = len(d);
    // No point carries over more than 0.04 a substep, which keeps a sudden jump of an anchor from
    // flinging the chain away.
    if (dl > 0.04f) d = d * (0.04f / dl);
    prev[i] = pos[i];
    pos[i] += d;
    pos[i].z -= 9.81f * h * h;
    if (pos[i].z < floorZ) {
      // Equal heights remove the vertical speed, and moving prev 30 percent towards pos leaves 70
      // percent of the sliding speed.
      pos[i].z = prev[i].z = floorZ;
      prev[i].x = 0.7f * prev[i].x + 0.3f * pos[i].x;
      prev[i].y = 0.7f * prev[i].y + 0.3f * pos[i].y;
    }
  }
  for (int pass = 0; pass < 6; ++pass) {
    pos[0] = anchorA;
    if (bothEnds) pos[count - 1] = anchorB;
    for (int i = 1; i < count; ++i) {
      const V3 s = pos[i] - pos[i - 1];
      const float l = len(s);
      if (l < 1e-6f) continue;
      if (count == 2 && bothEnds) continue;
      // A segment 0.03 long that should be 0.02 gives k = 1/3, a correction of 0.01. Two free
      // points take half each; beside a pinned end the free one takes it all.
      const float k = (l - segLength) / l;
      if (i == 1) {
        pos[1] -= s * k;
      } else if (i == count - 1 && bothEnds) {
        pos[count - 2] += s * k;
      } else {
        pos[i - 1] += s * (k / 2.0f);
        pos[i] -= s * (k / 2.0f);
      }
    }
  }
  pos[0] = anchorA;
  if (bothEnds) pos[count - 1] = anchorB;
}

void pushOutOfPlane(V3* pos, V3* prev, int count, float margin, float radius, V3 centre, V3 normal) {
  if (count < 2) return;
  for (int i = 1; i < count; ++i) {
    const V3 rel = pos[i] - centre;
    const float s = vok::dot(rel, normal);
    // Points far behind the plane, already clear of it or outside the disc are left alone, so the
    // cut face acts as a disc and not as an endless wall.
    if (s < -0.6f || s >= margin || len(rel - normal * s) > radius) continue;
    const float push = margin - s;
    pos[i] += normal * push;
    // prev follows by 85 percent, so a push of 0.02 leaves 0.003 of outward motion instead of a
    // violent bounce.
    prev[i] += normal * (0.85f * push);
  }
}

void addTube(const V3* points, int n, std::uint32_t colour, float r0, float r1, float ribbonWidth,
             float wobble, float phase, float flatten) {
  const int sides = ribbonWidth > 0.0f ? 2 : (r0 > 0.008f ? 10 : 7);
  // A single point has no direction and draws nothing. A tube that does not fit is left out whole,
  // so no index points at a missing vertex.
  if (n <= 1 || g_goreBatch.vertices.size() + static_cast<std::size_t>(n * sides) > kGoreBatchLimit) return;
  const std::size_t first = g_goreBatch.vertices.size();
  for (int i = 0; i < n; ++i) {
    const V3 P = points[i];
    const V3 T =
        normalised(points[i + 1 < n ? i + 1 : n - 1] - points[i > 0 ? i - 1 : 0], V3{1.0f, 0.0f, 0.0f});
    // The cross product with the vertical would vanish for a nearly vertical tangent, so the x
    // axis takes its place there.
    const V3 E1 = std::fabs(T.z) < 0.9f
                      ? normalised(vok::cross(T, V3{0.0f, 0.0f, 1.0f}), V3{1.0f, 0.0f, 0.0f})
                      : normalised(vok::cross(T, V3{1.0f, 0.0f, 0.0f}), V3{1.0f, 0.0f, 0.0f});
    const V3 E2 = vok::cross(T, E1);
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    if (ribbonWidth > 0.0f) {
      const float hw = (1.0f - 0.6f * t) * ribbonWidth / 2.0f;
      // The absolute value lights both faces of the flat ribbon alike.
      const float x = 0.45f + 0.55f * std::fabs(vok::dot(E2, kSun));
      vertex(P - E1 * hw, E2, scaled(colour, x));
      vertex(P + E1 * hw, E2, scaled(colour, 0.9f * x));
      continue;
    }
    const float fi = static_cast<float>(i);
    // The bumps depend on the point's number and the phase alone, so they do not flicker between
    // frames.
    const float ri = (r0 + (r1 - r0) * t) *
                     (1.0f + wobble * std::sin(0.9f * fi + 1.7f * phase) * std::sin(2.3f * fi + phase));
    const Ring& around = ring(sides);
    for (int j = 0; j < sides; ++j) {
      const V3 dir = E1 * around.cos[j] + E2 * (flatten * around.sin[j]);
      const V3 p = P + dir * ri;
      const V3 normal = normalised(dir, V3{1.0f, 0.0f, 0.0f});
      vertex(p, normal, shaded(p, 0.55f, 28.0f, normal, colour));
    }
  }
  const std::size_t s = static_cast<std::size_t>(sides);
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(n); ++i) {
    // A ribbon has one strip per segment, while a tube wraps round to its first side.
    for (std::size_t j = 0; j < (sides == 2 ? 1u : s); ++j) {
      const std::size_t a = first + i * s + j, b = first + i * s + (j + 1) % s;
      const std::size_t c = first + (i + 1) * s + j, d = first + (i + 1) * s + (j + 1) % s;
      tri(a, c, b);
      tri(b, c, d);
    }
  }
}

void drawGoreExtras(PedGore& record, const HostMatrix* mats, int n) {
  if (!mats) return;
  const std::uint32_t now = host::gameTimeMs();
  if (S.Bleed) {
    for (int i = 0; i < record.spotCount && i < kWoundSpots; ++i) {
      WoundSpot& w = record.spots[i];
      if (w.poolLaid || w.bone < 0 || w.bone >= n || now - w.bornMs <= kPoolAfterMs) continue;
      const V3 P = transform(mats[w.bone], w.local);
      bool found = false;
      const float g = ground(P, 0.5f, &found);
      // Marked before the ground is judged: a spot gets one attempt, and with no ground, or ground
      // 1.2 or more below it, no pool follows later.
      w.poolLaid = 1;
      if (found && P.z - g < 1.2f) addPoolOrGame({P.x, P.y, g + 0.3f}, w.poolSize);
    }
  }
  if (record.strands.empty() && record.stubs.empty() && record.shards.empty()) return;
  const std::uint32_t frame = host::frameCounter();
  Step step;
  // A ped may be drawn several times a frame; only the first drawing advances its record.
  step.newFrame = record.stepFrame != frame;
  record.stepFrame = frame;
  float dt = record.stepMs == 0 ? kFirstStep : static_cast<float>(now - record.stepMs) / 1000.0f;
  dt = minf(dt, kMaxStep);
  if (step.newFrame) {
    // Steps of at most 1/120 s: 16 ms gives ceil(1.92) = 2 substeps of 8 ms.
    step.substeps = static_cast<int>(std::ceil(dt * 120.0f));
    record.stepMs = now;
    if (step.substeps > 0) step.h = dt / static_cast<float>(step.substeps);
    step.dt = dt;
  }
  g_goreSubsteps = step.substeps;
  g_goreStepSeconds = step.h;
  g_goreBatch.vertices.clear();
  g_goreBatch.indices.clear();
  bool found = false;
  const float g = ground(mats[0].pos, 0.6f, &found);
  // Without ground the floor is taken about one unit below the first bone, so mats must hold at
  // least one matrix.
  step.floor = found ? g + 0.004f : mats[0].pos.z - 1.0f + 0.004f;
  readCamera();
  for (Strand& s : record.strands) drawStrand(s, mats, n, step);
  for (const BoneStub& b : record.stubs) drawStub(b, mats, n);
  // A full batch draws no more shards this frame; they still fly.
  bool full = false;
  for (Shard& s : record.shards) {
    moveShard(s, step);
    full = full || g_goreBatch.vertices.size() + 4 > kGoreBatchLimit;
    if (!full) drawShard(s);
  }
  drawBatch();
}

void drawPedGore(CPed* ped) {
  PedGore* record = findPedGore(ped);
  if (!record) return;
  record->lastDrawnFrame = host::frameCounter();
  void* clump = host::entityClump(host::asEntity(ped));
  // The pieces were made for another clump of this ped, so they are dropped and nothing is drawn.
  if (clump != record->clump) {
    dropPieces(*record, "ped changed");
    return;
  }
  void* hierarchy = host::clumpHierarchy(clump);
  if (!hierarchy) return;
  const HostMatrix* mats = static_cast<const HostMatrix*>(host::hierarchyMatrices(hierarchy));
  const std::int32_t n = host::hierarchyNodeCount(hierarchy);
  for (int i = 0; i < record->pieceCount && i < kMaxPieces; ++i) {
    void* piece = record->pieces[i];
    if (!piece) continue;
    void* h = host::clumpSkinHierarchy(piece);
    HostMatrix* pm = h ? static_cast<HostMatrix*>(host::hierarchyMatrices(h)) : nullptr;
    // Matrices are matched by index, so a piece whose bone count differs cannot take the ped's
    // pose and is skipped.
    if (!mats || !pm || host::hierarchyNodeCount(h) != n) continue;
    for (std::int32_t k = 0; k < n; ++k) pm[k] = mats[k];
    void* pf = host::clumpFrame(piece);
    void* cf = host::clumpFrame(clump);
    if (pf && cf) {
      for (int w = 0; w < 16; ++w) host::frameModelling(pf)[w] = host::frameModelling(cf)[w];
      // The matrix was written directly, so the engine has to be told before the piece is
      // rendered.
      host::frameChanged(pf);
    }
    host::clumpRender(piece);
  }
  drawGoreExtras(*record, mats, n);
}
