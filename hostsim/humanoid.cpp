/*
 * Builds one skinned T-pose body from formulas, on first request, and turns per-node rotations
 * into model-space matrices. The bone table comes first; each body part then sweeps a tube of
 * rings through MeshBuilder, which appends to the vertex and triangle lists of a single Humanoid,
 * with weight and material callbacks that judge a point by its model-space position. Part
 * dimensions, blend ranges and joint positions are therefore in the same coordinates, and moving a
 * joint means revisiting the ranges around it. The nose is pushed out of the finished head, and
 * normals come last because they depend on final positions. Posing reads just the bone table, not
 * the mesh.
 */
#include "humanoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265358979f;

// ---- Skeleton ------------------------------------------------------------------------

struct BoneDef {
  std::int32_t id;
  // Holds a bone id, not an index; nodeOf turns it into one, and 0 matches no entry, so the root
  // comes out as -1.
  std::int32_t parentId;  // 0: the root
  // Measured from the model's origin, not from the parent joint; chainTurns subtracts the parent's
  // bind to get the local offset.
  Vec3 bind;
  const char* name;
};

// Depth first. The joints of a man of 1.78 m standing in a T-pose; the left side is -x.
const BoneDef kBones[] = {
    {1, 0, {0, 0, 0}, "root"},
    {2, 1, {0, 0, -0.03f}, "pelvis"},
    {3, 2, {0, 0, 0.07f}, "spine"},
    {4, 3, {0, 0.005f, 0.27f}, "chest"},
    {5, 4, {0, -0.008f, 0.595f}, "neck"},  // the top of the neck, at the skull's base
    {8, 5, {0, 0.01f, 0.64f}, "head"},
    {6, 8, {0, 0.085f, 0.71f}, "brow"},
    {7, 8, {0, 0.045f, 0.62f}, "jaw"},
    {31, 4, {-0.03f, 0.01f, 0.44f}, "left collarbone"},
    {32, 31, {-0.19f, 0, 0.44f}, "left upper arm"},
    {33, 32, {-0.47f, 0, 0.44f}, "left forearm"},
    {34, 33, {-0.735f, 0, 0.44f}, "left hand"},
    {35, 34, {-0.83f, 0, 0.44f}, "left fingers"},
    {21, 4, {0.03f, 0.01f, 0.44f}, "right collarbone"},
    {22, 21, {0.19f, 0, 0.44f}, "right upper arm"},
    {23, 22, {0.47f, 0, 0.44f}, "right forearm"},
    {24, 23, {0.735f, 0, 0.44f}, "right hand"},
    {25, 24, {0.83f, 0, 0.44f}, "right fingers"},
    {301, 3, {-0.085f, 0.10f, 0.31f}, "left breast"},
    {302, 3, {0.085f, 0.10f, 0.31f}, "right breast"},
    {201, 2, {0, 0.11f, 0.06f}, "belly"},
    {41, 2, {-0.095f, 0, -0.07f}, "left thigh"},
    {42, 41, {-0.10f, 0.01f, -0.52f}, "left calf"},
    {43, 42, {-0.105f, -0.01f, -0.93f}, "left foot"},
    {44, 43, {-0.11f, 0.12f, -0.985f}, "left toe"},
    {51, 2, {0.095f, 0, -0.07f}, "right thigh"},
    {52, 51, {0.10f, 0.01f, -0.52f}, "right calf"},
    {53, 52, {0.105f, -0.01f, -0.93f}, "right foot"},
    {54, 53, {0.11f, 0.12f, -0.985f}, "right toe"},
};
constexpr int kBoneCount = sizeof kBones / sizeof kBones[0];

// A linear search whose result is the row in kBones, which is also the node number used in
// weights, matrices and h.bones. Ids handed in by the weight callbacks must be in the table, since
// Weights::add stores the result unchecked.
int nodeOf(std::int32_t id) {
  for (int i = 0; i < kBoneCount; ++i) {
    if (kBones[i].id == id) return i;
  }
  return -1;
}

// Each node's parent, looked up once: the pose runs for every ped every frame.
struct ParentTable {
  int parent[kBoneCount];
  ParentTable() {
    for (int i = 0; i < kBoneCount; ++i) parent[i] = nodeOf(kBones[i].parentId);
  }
};
const ParentTable& parents() {
  // Filled on the first call and read-only afterwards; C++ makes the initialisation of a local
  // static happen once even with several threads.
  static const ParentTable table;
  return table;
}

// ---- Mesh ----------------------------------------------------------------------------

enum Material : std::uint16_t { kSkin, kShirt, kTrousers, kShoes, kHair, kEyes };

// Clamps to 0..1 and eases with zero slope at both ends, so neighbouring weight bands join without
// a crease. For example 0.25 gives 0.0625 * 2.5 = 0.156, and 0.5 stays 0.5.
float smooth(float t) {
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// Bone influences of one vertex, reduced to the four heaviest.
struct Weights {
  int node[8] = {};
  float w[8] = {};
  int n = 0;
  void add(std::int32_t boneId, float weight) {
    // Blends outside their range produce a zero share; dropping it keeps unused bones out of the
    // list.
    if (weight <= 0) return;
    const int node = nodeOf(boneId);
    // A bone named twice is merged into one entry, so it cannot take two of the four places a
    // vertex has.
    for (int i = 0; i < n; ++i) {
      if (this->node[i] == node) {
        w[i] += weight;
        return;
      }
    }
    // A ninth distinct bone is dropped without notice; vertex() renormalises whatever was kept.
    if (n < 8) {
      this->node[n] = node;
      w[n++] = weight;
    }
  }
  // Used to make room before a further bone is added: scaling by 1 - s and then adding s keeps a
  // sum of 1. Entries scaled to zero stay in the list.
  void scale(float s) {
    for (int i = 0; i < n; ++i) w[i] *= s;
  }
};

// An area of the texture a part's coordinates fill.
struct Cell {
  float u0, v0, du, dv;
};

struct Ring {
  Vec3 centre;
  float ru, rv;  // half widths along the tube's u and v axes
};

// A tube's cross-section and where its coordinates lie in the texture.
struct Shape {
  // Ring widths ru and rv are laid along these two, so they should be perpendicular unit vectors
  // across the direction the rings advance.
  Vec3 axisU, axisV;  // the cross-section's axes
  int segments;
  float squareness;  // 2: an ellipse, more: squarer
  Cell cell;
};

// Where the fans that close a tube's two ends meet; an open tube has none.
struct Caps {
  bool on = false;
  Vec3 start, end;
};

// One tube of the body.
struct Part {
  Shape shape;
  std::function<Weights(Vec3)> weights;
  std::function<std::uint16_t(Vec3)> material;  // by a triangle's centre
  Caps caps;
};

std::function<std::uint16_t(Vec3)> allOf(std::uint16_t material) {
  return [material](Vec3) { return material; };
}

class MeshBuilder {
 public:
  explicit MeshBuilder(Humanoid& h) : h_(h) {}

  // Sweeps the cross-section through the rings, then joins neighbouring rings with two triangles
  // per segment. At least two rings are needed, because the texture's v divides by r - 1. Indices
  // are 16 bits wide and count from the start of the whole mesh, so all parts together must stay
  // within 65536 vertices.
  void tube(const Shape& shape, std::function<Weights(Vec3)> weights,
            std::function<std::uint16_t(Vec3)> material, const std::vector<Ring>& rings,
            const Caps& caps = {}) {
    const Part part{shape, std::move(weights), std::move(material), caps};
    const int r = static_cast<int>(rings.size());
    const int s = part.shape.segments;
    const std::uint32_t first = static_cast<std::uint32_t>(h_.vertices.size());
    // A ring owns s + 1 vertices, one more than its segments. With the torso's 40 segments, ring 2
    // column 3 is 2 * 41 + 3 = 85 past the part's first vertex.
    auto at = [&](int ring, int k) { return static_cast<std::uint16_t>(first + ring * (s + 1) + k); };
    for (int i = 0; i < r; ++i) {
      for (int k = 0; k <= s; ++k) {
        // The seam's last column repeats the first exactly, so that both weld into one normal.
        const float a = 2 * kPi * static_cast<float>(k % s) / static_cast<float>(s);
        const float c = std::cos(a), sn = std::sin(a);
        // Exponent of a superellipse: squareness 2 gives 1, a plain ellipse. At 2.4 the exponent
        // is 0.833, and the 45 degree point moves out from 0.707 to about 0.749 of the half width.
        const float e = 2.0f / part.shape.squareness;
        // The power is taken of the absolute value and the sign restored, since a negative base
        // with a fractional exponent yields NaN.
        const float cx = std::copysign(std::pow(std::fabs(c), e), c);
        const float sy = std::copysign(std::pow(std::fabs(sn), e), sn);
        const Vec3 p =
            rings[i].centre + part.shape.axisU * (rings[i].ru * cx) + part.shape.axisV * (rings[i].rv * sy);
        // Uses k rather than k % s: the seam's last column has the first one's position but the
        // far edge of the cell, which is why the column is doubled.
        const float u =
            part.shape.cell.u0 + part.shape.cell.du * static_cast<float>(k) / static_cast<float>(s);
        const float v =
            part.shape.cell.v0 + part.shape.cell.dv * static_cast<float>(i) / static_cast<float>(r - 1);
        vertex(p, u, v, part.weights(p));
      }
    }
    for (int i = 0; i + 1 < r; ++i) {
      for (int k = 0; k < s; ++k) {
        const std::uint16_t a = at(i, k), b = at(i, k + 1), c = at(i + 1, k + 1), d = at(i + 1, k);
        // Points from the ring's centre to the surface; triangle() needs just its rough direction
        // to decide the winding.
        const Vec3 out = h_.vertices[a].pos - rings[i].centre;
        triangle(a, b, c, part, out);
        triangle(a, c, d, part, out);
      }
    }
    const Vec3 axis = rings[r - 1].centre - rings[0].centre;
    if (part.caps.on) {
      // The start fan faces against the direction of the rings and the end fan along it, whichever
      // way the part was swept.
      cap(part, rings[0], part.caps.start, at(0, 0), axis * -1.0f);
      cap(part, rings[r - 1], part.caps.end, at(r - 1, 0), axis);
    }
  }

  // Smooth normals over the whole mesh, welding vertices that share a position.
  void normals() {
    // Keyed on the exact bits of the coordinates, so positions weld only when they are bit for bit
    // equal; nearly equal points of two overlapping parts keep separate normals.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Vec3> sum;
    auto key = [](Vec3 p) {
      std::uint32_t x, y, z;
      std::memcpy(&x, &p.x, 4);
      std::memcpy(&y, &p.y, 4);
      std::memcpy(&z, &p.z, 4);
      return std::make_tuple(x, y, z);
    };
    for (const HumanoidTriangle& t : h_.triangles) {
      const Vec3 a = h_.vertices[t.v[0]].pos, b = h_.vertices[t.v[1]].pos, c = h_.vertices[t.v[2]].pos;
      const Vec3 n = cross(b - a, c - a);  // area weighted
      for (std::uint16_t v : t.v) sum[key(h_.vertices[v].pos)] = sum[key(h_.vertices[v].pos)] + n;
    }
    // A position that no triangle touched has a zero sum, for which unit() returns +x instead of
    // dividing by zero.
    for (HumanoidVertex& v : h_.vertices) v.normal = unit(sum[key(v.pos)]);
  }

 private:
  void vertex(Vec3 p, float u, float v, Weights w) {
    // Zeroed first, so a vertex with fewer than four influences has node 0 at weight 0 in the
    // remaining places.
    HumanoidVertex out{};
    out.pos = p;
    out.u = u;
    out.v = v;
    // The four heaviest, heaviest first, summing to 1.
    // Insertion sort, heaviest first; the earlier influence first on a tie.
    int order[8];
    for (int i = 0; i < w.n; ++i) {
      int j = i;
      while (j > 0 && w.w[order[j - 1]] < w.w[i]) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = i;
    }
    // Dividing by the total of the kept weights restores a sum of 1 after lighter ones are cut.
    // Weights 0.5, 0.3, 0.1, 0.06 and 0.04 keep a total of 0.96, and the first becomes 0.521.
    const int kept = w.n < 4 ? w.n : 4;
    float total = 0;
    for (int i = 0; i < kept; ++i) total += w.w[order[i]];
    for (int i = 0; i < kept; ++i) {
      out.bone[i] = static_cast<std::uint8_t>(w.node[order[i]]);
      out.weight[i] = w.w[order[i]] / total;
    }
    h_.vertices.push_back(out);
  }

  // Corners may come in either order: the winding is settled here against `outward`, which lets
  // the mirrored left and right limbs share the same code.
  void triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c, const Part& part, Vec3 outward) {
    const Vec3 pa = h_.vertices[a].pos, pb = h_.vertices[b].pos, pc = h_.vertices[c].pos;
    if (length(cross(pb - pa, pc - pa)) < 1e-12f) return;  // the point of a closed end
    if (dot(cross(pb - pa, pc - pa), outward) < 0) std::swap(b, c);
    // Material is chosen per triangle, so a border such as the sleeve's edge follows the triangle
    // edges nearest to it.
    const Vec3 centre = (pa + pb + pc) * (1.0f / 3.0f);
    h_.triangles.push_back({{a, b, c}, part.material(centre)});
  }

  // Closes one end with a fan around a single new tip vertex. The last triangle uses the ring's
  // doubled seam column, so no index has to wrap around.
  void cap(const Part& part, const Ring& ring, Vec3 apex, std::uint16_t firstOfRing, Vec3 outward) {
    const int s = part.shape.segments;
    const std::uint16_t tip = static_cast<std::uint16_t>(h_.vertices.size());
    vertex(apex, part.shape.cell.u0 + part.shape.cell.du * 0.5f, part.shape.cell.v0, part.weights(apex));
    (void)ring;
    for (int k = 0; k < s; ++k) {
      triangle(tip, static_cast<std::uint16_t>(firstOfRing + k),
               static_cast<std::uint16_t>(firstOfRing + k + 1), part, outward);
    }
  }

  Humanoid& h_;
};

// Linear between the keys of a profile: (position along the part, a, b, c).
struct Key {
  // Fields a and b become a ring's half widths; c goes to the caller's `centre` function, which
  // decides what it means.
  float at, a, b, c;
};
// The search expects `at` to rise from key to key, and positions beyond either end take the
// nearest key's values. On the torso, z = 0.10 lies halfway between the keys at 0.05 and 0.15,
// giving a half width of 0.1515.
Key interpolate(const std::vector<Key>& keys, float at) {
  if (at <= keys.front().at) return keys.front();
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (at <= keys[i].at) {
      const float t = (at - keys[i - 1].at) / (keys[i].at - keys[i - 1].at);
      return {at, keys[i - 1].a + (keys[i].a - keys[i - 1].a) * t,
              keys[i - 1].b + (keys[i].b - keys[i - 1].b) * t,
              keys[i - 1].c + (keys[i].c - keys[i - 1].c) * t};
    }
  }
  return keys.back();
}

// `count` rings at even steps over [from, from + span] of a coordinate, each as wide as the
// profile there and centred where `centre` puts it.
std::vector<Ring> ringsAlong(const std::vector<Key>& profile, float from, float span, int count,
                             const std::function<Vec3(float at, const Key& k)>& centre) {
  std::vector<Ring> rings;
  for (int i = 0; i < count; ++i) {
    // Both ends get a ring, so `count` must be at least 2. The torso's 32 rings over 0.67 m lie
    // about 0.0216 m apart.
    const float at = from + span * static_cast<float>(i) / (count - 1);
    const Key k = interpolate(profile, at);
    rings.push_back({centre(at, k), k.a, k.b});
  }
  return rings;
}

// Two bones blended over [from, to] of a coordinate.
void blend(Weights& w, float x, float from, float to, std::int32_t a, std::int32_t b, float share = 1.0f) {
  // Outside the range the clamp in smooth() leaves one bone with the whole share. `from` and `to`
  // must differ.
  const float t = smooth((x - from) / (to - from));
  w.add(a, (1 - t) * share);
  w.add(b, t * share);
}

void torso(MeshBuilder& m) {
  const std::vector<Key> profile = {
      {-0.17f, 0.115f, 0.095f, 0.0f},  {-0.10f, 0.160f, 0.115f, -0.005f}, {-0.03f, 0.170f, 0.120f, -0.01f},
      {0.05f, 0.148f, 0.105f, 0.0f},   {0.15f, 0.155f, 0.110f, 0.005f},   {0.26f, 0.172f, 0.118f, 0.01f},
      {0.36f, 0.185f, 0.115f, 0.005f}, {0.42f, 0.188f, 0.095f, -0.005f},  {0.455f, 0.150f, 0.080f, -0.01f},
      {0.48f, 0.095f, 0.068f, -0.01f}, {0.50f, 0.068f, 0.062f, -0.008f},
  };
  // Weights start from height alone, in bands whose ends agree with their neighbours; the
  // shoulders and then the hips take their part out of that result.
  const auto weights = [](Vec3 p) {
    Weights w;
    const float z = p.z;
    if (z < -0.02f) {
      w.add(2, 1);
    } else if (z < 0.10f) {
      blend(w, z, -0.02f, 0.10f, 2, 3);
    } else if (z < 0.20f) {
      w.add(3, 1);
    } else if (z < 0.32f) {
      blend(w, z, 0.20f, 0.32f, 3, 4);
    } else if (z < 0.46f) {
      w.add(4, 1);
    } else {
      // Where the shoulders narrow into the neck, the skin begins to follow the neck joint.
      blend(w, z, 0.46f, 0.58f, 4, 5);
    }
    // At the midline ax is 0 and both side terms below vanish, so switching bones at x = 0 leaves
    // no tear.
    const bool left = p.x < 0;
    const float ax = std::fabs(p.x);
    // The shoulders go with the collarbones and, at their outer edge, with the arms.
    const float shoulder = smooth((ax - 0.09f) / 0.08f) * smooth((z - 0.30f) / 0.10f);
    if (shoulder > 0) {
      // Scaling first keeps the sum at 1. At ax = 0.17, z = 0.42, `shoulder` is 1 and `arm` is
      // 0.4: the spine bones drop to 0, the collarbone gets 0.6 and the upper arm 0.4.
      w.scale(1 - shoulder);
      const float arm = 0.8f * smooth((ax - 0.14f) / 0.06f);
      w.add(left ? 31 : 21, shoulder * (1 - arm));
      w.add(left ? 32 : 22, shoulder * arm);
    }
    // The hips go a little with the thighs.
    const float hip = smooth((-0.07f - z) / 0.08f) * smooth((ax - 0.02f) / 0.06f);
    if (hip > 0) {
      // The thigh's share depends on depth and distance from the midline: at z = -0.11 and 0.08 or
      // more to the side it is one half.
      w.scale(1 - hip);
      w.add(left ? 41 : 51, hip);
    }
    return w;
  };
  const auto material = [](Vec3 c) { return static_cast<std::uint16_t>(c.z > -0.05f ? kShirt : kTrousers); };
  const Shape shape = {{1, 0, 0}, {0, 1, 0}, 40, 2.4f, {0.0f, 0.0f, 0.25f, 0.5f}};
  const auto centre = [](float z, const Key& k) { return Vec3{0, k.c, z}; };
  m.tube(shape, weights, material, ringsAlong(profile, -0.17f, 0.50f + 0.17f, 32, centre),
         {true, {0, 0, -0.185f}, {0, -0.008f, 0.505f}});
}

void neck(MeshBuilder& m) {
  // The tube runs from z = 0.44, below the torso's top at 0.505, to 0.62, above the head's lowest
  // point at 0.57. Both open ends lie in those overlaps, so no caps are given.
  std::vector<Ring> rings;
  for (int i = 0; i < 9; ++i) {
    const float z = 0.44f + 0.18f * static_cast<float>(i) / 8;
    rings.push_back({{0, -0.008f, z}, 0.060f - 0.02f * (z - 0.44f), 0.062f});
  }
  const auto weights = [](Vec3 p) {
    Weights w;
    // The neck bends along its length between the chest and the skull's base.
    if (p.z < 0.58f) {
      // The same range and bones as the top of the torso, so the two overlapping skins move
      // together when the neck bends.
      blend(w, p.z, 0.46f, 0.58f, 4, 5);
    } else {
      blend(w, p.z, 0.58f, 0.62f, 5, 8);
    }
    return w;
  };
  m.tube({{1, 0, 0}, {0, 1, 0}, 20, 2.0f, {0.5f, 0.5f, 0.25f, 0.1f}}, weights, allOf(kSkin), rings);
}

void head(MeshBuilder& m) {
  const Vec3 c = {0, 0.012f, 0.685f};
  const float rx = 0.080f, ry = 0.098f, rz = 0.115f;
  std::vector<Ring> rings;
  const int count = 24;
  // Starts at 1 and stops before `count`, because the rings at the poles would have no width; the
  // caps put a tip there instead.
  for (int i = 1; i < count; ++i) {
    const float t = static_cast<float>(i) / count;
    const float z = c.z - rz * std::cos(kPi * t);
    const float s = std::sin(kPi * t);
    // Narrower at the jaw than at the skull.
    const float jaw = 1.0f - 0.18f * smooth((0.45f - t) / 0.45f);
    rings.push_back({{c.x, c.y, z}, rx * s * jaw, ry * s});
  }
  const auto weights = [c](Vec3 p) {
    Weights w;
    const Vec3 d = unit(p - c);
    if (p.z < c.z - 0.06f) {
      blend(w, p.z, c.z - 0.13f, c.z - 0.06f, 5, 8);
    } else {
      w.add(8, 1);
    }
    // The chin goes with the jaw.
    const float chin = smooth((d.y - 0.2f) / 0.4f) * smooth((-0.25f - d.z) / 0.3f);
    // At most 0.6 goes to the jaw, so the rest of the chin's weight stays with the bones chosen by
    // height.
    if (chin > 0) {
      w.scale(1 - 0.6f * chin);
      w.add(7, 0.6f * chin);
    }
    return w;
  };
  const auto material = [c](Vec3 p) {
    const Vec3 d = unit(p - c);
    for (float side : {-1.0f, 1.0f}) {
      const Vec3 eye = unit({side * 0.36f, 0.86f, 0.20f});
      // A cosine above 0.985 is a cone of about 10 degrees around the eye's direction. Tested
      // ahead of the hair so that the eyes win.
      if (dot(d, eye) > 0.985f) return static_cast<std::uint16_t>(kEyes);
    }
    if (d.z > 0.38f || (d.y < -0.15f && d.z > -0.35f)) return static_cast<std::uint16_t>(kHair);
    return static_cast<std::uint16_t>(kSkin);
  };
  m.tube({{1, 0, 0}, {0, 1, 0}, 32, 2.0f, {0.25f, 0.0f, 0.25f, 0.5f}}, weights, material, rings,
         {true, {c.x, c.y, c.z - rz}, {c.x, c.y, c.z + rz}});
}

// `side` is -1 for the left and 1 for the right; it mirrors x and picks the bone ids.
void arm(MeshBuilder& m, float side) {
  const bool left = side < 0;
  const std::vector<Key> profile = {
      {0.15f, 0.055f, 0.060f, 0}, {0.20f, 0.052f, 0.058f, 0},  {0.27f, 0.048f, 0.050f, 0},
      {0.40f, 0.042f, 0.044f, 0}, {0.47f, 0.038f, 0.038f, 0},  {0.55f, 0.040f, 0.037f, 0},
      {0.66f, 0.032f, 0.028f, 0}, {0.735f, 0.027f, 0.022f, 0},
  };
  const auto weights = [left](Vec3 p) {
    Weights w;
    const float ax = std::fabs(p.x);
    const std::int32_t clav = left ? 31 : 21, upper = left ? 32 : 22, fore = left ? 33 : 23,
                       hand = left ? 34 : 24;
    if (ax < 0.24f) {
      blend(w, ax, 0.15f, 0.24f, clav, upper);
    } else if (ax < 0.42f) {
      w.add(upper, 1);
    } else if (ax < 0.52f) {
      // The band is centred on the elbow joint at 0.47, where upper arm and forearm get one half
      // each.
      blend(w, ax, 0.42f, 0.52f, upper, fore);
    } else if (ax < 0.67f) {
      w.add(fore, 1);
    } else {
      blend(w, ax, 0.67f, 0.75f, fore, hand);
    }
    return w;
  };
  const auto material = [](Vec3 c) {
    return static_cast<std::uint16_t>(std::fabs(c.x) < 0.36f ? kShirt : kSkin);
  };
  const Shape shape = {{0, 1, 0}, {0, 0, 1}, 20, 2.0f, {left ? 0.5f : 0.75f, 0.0f, 0.25f, 0.5f}};
  const auto centre = [side](float ax, const Key&) { return Vec3{side * ax, 0, 0.44f}; };
  m.tube(shape, weights, material, ringsAlong(profile, 0.15f, 0.735f - 0.15f, 30, centre),
         {true, {side * 0.14f, 0, 0.44f}, {side * 0.74f, 0, 0.44f}});
}

void hand(MeshBuilder& m, float side) {
  const bool left = side < 0;
  std::vector<Ring> rings;
  const int count = 12;
  for (int i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / (count - 1);
    // Begins at 0.72, inside the arm's end at 0.735, so the wrist shows no gap.
    const float ax = 0.72f + 0.19f * t;
    // Rounds the hand off to 0.6 of its width at both ends. The float kPi lies slightly above pi,
    // so the sine at t = 1 comes out just below zero, and without the max the square root would be
    // NaN.
    const float round = 0.6f + 0.4f * std::sqrt(std::max(0.0f, std::sin(kPi * t)));
    rings.push_back(
        {{side * ax, 0.005f, 0.44f - 0.004f}, (0.040f + 0.010f * t) * round, (0.019f - 0.006f * t) * round});
  }
  const auto weights = [left](Vec3 p) {
    Weights w;
    blend(w, std::fabs(p.x), 0.80f, 0.86f, left ? 34 : 24, left ? 35 : 25);
    return w;
  };
  m.tube({{0, 1, 0}, {0, 0, 1}, 16, 2.6f, {0.5f, 0.6f, 0.25f, 0.1f}}, weights, allOf(kSkin), rings,
         {true, {side * 0.712f, 0.005f, 0.436f}, {side * 0.922f, 0.005f, 0.436f}});
}

void leg(MeshBuilder& m, float side) {
  const bool left = side < 0;
  const std::vector<Key> profile = {
      {-0.03f, 0.090f, 0.095f, 0},      {-0.12f, 0.088f, 0.090f, 0},       {-0.25f, 0.075f, 0.078f, 0.005f},
      {-0.40f, 0.060f, 0.062f, 0.01f},  {-0.52f, 0.050f, 0.053f, 0.01f},   {-0.60f, 0.052f, 0.058f, 0.0f},
      {-0.70f, 0.050f, 0.055f, -0.01f}, {-0.82f, 0.038f, 0.040f, -0.005f}, {-0.935f, 0.035f, 0.036f, -0.01f},
  };
  const auto weights = [left](Vec3 p) {
    Weights w;
    const std::int32_t thigh = left ? 41 : 51, calf = left ? 42 : 52, foot = left ? 43 : 53;
    if (p.z > -0.15f) {
      // Height is negated here and in the blends below, so that the coordinate rises down the leg
      // and `from` stays less than `to`.
      blend(w, -p.z, 0.03f, 0.15f, 2, thigh);
    } else if (p.z > -0.46f) {
      w.add(thigh, 1);
    } else if (p.z > -0.58f) {
      blend(w, -p.z, 0.46f, 0.58f, thigh, calf);
    } else if (p.z > -0.86f) {
      w.add(calf, 1);
    } else {
      blend(w, -p.z, 0.86f, 0.94f, calf, foot);
    }
    return w;
  };
  // The legs stand a little wider at the ankles than at the hips.
  const auto centre = [side](float z, const Key& k) {
    // At z = -0.03 this is 0.095, and at z = -0.935 it is 0.105, the same x as the two cap points.
    const float x = 0.095f + 0.01f * (-0.03f - z) / 0.905f;
    return Vec3{side * x, k.c, z};
  };
  const Shape shape = {{1, 0, 0}, {0, 1, 0}, 24, 2.0f, {left ? 0.0f : 0.25f, 0.5f, 0.25f, 0.5f}};
  m.tube(shape, weights, allOf(kTrousers), ringsAlong(profile, -0.03f, -0.935f + 0.03f, 36, centre),
         {true, {side * 0.095f, 0, -0.02f}, {side * 0.105f, -0.01f, -0.945f}});
}

void foot(MeshBuilder& m, float side) {
  const bool left = side < 0;
  const std::vector<Key> profile = {
      // along y: half width, half height, height of the centre above the sole
      {-0.06f, 0.040f, 0.040f, 0.040f}, {-0.02f, 0.046f, 0.050f, 0.050f}, {0.04f, 0.048f, 0.042f, 0.042f},
      {0.10f, 0.050f, 0.030f, 0.030f},  {0.15f, 0.046f, 0.023f, 0.023f},  {0.185f, 0.034f, 0.018f, 0.018f},
  };
  const auto weights = [left](Vec3 p) {
    Weights w;
    blend(w, p.y, 0.07f, 0.13f, left ? 43 : 53, left ? 44 : 54);
    return w;
  };
  // The profile's half height equals the centre's height above the sole, so the underside of the
  // foot lies flat at -kRootHeight along its whole length.
  const auto centre = [side](float y, const Key& k) { return Vec3{side * 0.11f, y, -kRootHeight + k.c}; };
  m.tube({{1, 0, 0}, {0, 0, 1}, 16, 2.8f, {0.5f, 0.75f, 0.25f, 0.25f}}, weights, allOf(kShoes),
         ringsAlong(profile, -0.06f, 0.245f, 14, centre),
         {true, {side * 0.11f, -0.068f, -kRootHeight + 0.04f}, {side * 0.11f, 0.19f, -kRootHeight + 0.018f}});
}

// A nose, so that a picture shows which way the head looks.
void nose(Humanoid& h) {
  // Must match the centre used in head(), since the bump is placed by direction from it.
  const Vec3 c = {0, 0.012f, 0.685f};
  const Vec3 tip = unit({0, 1, -0.12f});
  for (HumanoidVertex& v : h.vertices) {
    // Restricts the push to vertices whose heaviest influence is the head bone. Seam twins have
    // equal positions and weights, so they move alike and still weld.
    if (v.bone[0] != nodeOf(8)) continue;
    const Vec3 d = unit(v.pos - c);
    // Rounding can carry the dot product of two unit vectors past 1, where acos returns NaN.
    const float angle = std::acos(std::min(1.0f, dot(d, tip)));
    const float bump = smooth(1 - angle / 0.24f);
    // Fades to nothing at 0.24 radians from the tip. Halfway, at 0.12, the bump is 0.5, and its
    // square gives a push of 0.0065 m.
    v.pos.y += 0.026f * bump * bump;
  }
}

Humanoid build() {
  Humanoid h;
  for (int i = 0; i < kBoneCount; ++i) {
    const int parent = kBones[i].parentId ? nodeOf(kBones[i].parentId) : -1;
    // Bones are pushed in table order, which makes nodeOf's result valid as an index into h.bones;
    // flags are a placeholder until the loop below.
    h.bones.push_back({kBones[i].id, parent, 0, kBones[i].bind, kBones[i].name});
  }
  // Node flags of the depth-first order: a node with a later sibling keeps its parent for
  // that sibling, a node without children ends a branch.
  for (int i = 0; i < kBoneCount; ++i) {
    bool laterSibling = false, hasChild = false;
    for (int j = i + 1; j < kBoneCount; ++j) {
      laterSibling = laterSibling || h.bones[j].parent == h.bones[i].parent;
      hasChild = hasChild || h.bones[j].parent == i;
    }
    // The brow has the jaw after it and no children, so it gets 3; the jaw, last of its siblings,
    // gets 1; the root gets 0.
    h.bones[i].flags = (laterSibling ? 2 : 0) | (hasChild ? 0 : 1);
    // The joints have no rotation in the bind pose, so moving by minus the joint's position is the
    // full inverse.
    h.inverseBind.push_back(translation(kBones[i].bind * -1.0f));
  }
  // The order must follow the Material enum, whose values are stored in the triangles as indices
  // into this list.
  h.materials = {
      {"skin", {198, 150, 118, 255}}, {"shirt", {52, 92, 160, 255}}, {"trousers", {58, 60, 66, 255}},
      {"shoes", {70, 45, 30, 255}},   {"hair", {44, 30, 22, 255}},   {"eyes", {24, 24, 30, 255}},
  };

  MeshBuilder m(h);
  torso(m);
  neck(m);
  head(m);
  for (float side : {-1.0f, 1.0f}) {
    arm(m, side);
    hand(m, side);
    leg(m, side);
    foot(m, side);
  }
  nose(h);
  // Has to follow nose(), which moves vertices, or the shading there would belong to the unpushed
  // head.
  m.normals();
  return h;
}

}  // namespace

// The body is built on the first call and shared by reference for the rest of the process.
const Humanoid& humanoid() {
  static const Humanoid h = build();
  return h;
}

int humanoidNode(std::int32_t boneId) { return nodeOf(boneId); }

// Both arrays need one matrix per bone. A single pass is enough because the table lists parents
// before children, so out[p] is ready when a child reads it.
void chainTurns(const Mat* turn, Mat* out) {
  for (int i = 0; i < kBoneCount; ++i) {
    const int p = parents().parent[i];
    const Mat parent = p < 0 ? identity() : out[p];
    // Offset from the parent's joint: the left forearm's x is -0.47 - -0.19 = -0.28.
    const Vec3 offset = p < 0 ? kBones[i].bind : kBones[i].bind - kBones[p].bind;
    // The move to the joint comes before the turn, so a bone rotates about its own joint and
    // carries its children along.
    out[i] = compose(compose(parent, translation(offset)), turn[i]);
  }
}

void bindPose(Mat* out) {
  Mat turn[kBoneCount];
  // With no turns the offsets add back up to the joints' bind positions, which the matrices in
  // inverseBind cancel, leaving the mesh where it was built.
  for (int i = 0; i < kBoneCount; ++i) turn[i] = identity();
  chainTurns(turn, out);
}

}  // namespace hostsim
