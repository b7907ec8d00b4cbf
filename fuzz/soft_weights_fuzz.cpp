// Soft-tissue weights: a torso from the input on a skeleton with the game's body bones (their
// places, order and the id map taken from the input), given soft weight twice; then every check
// of mesh_checks.h, and the second pass must give the weights of the first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "flesh/soft_weights.h"
#include "mesh_checks.h"
#include "rig_input.h"

namespace {

using flesh::V3;

struct Body {
  fixture::Rig rig;
  std::map<int, int> boneMap;
  bool mapTrue = true;  // every id maps to the bone that has it
};

// A standing body, z up, facing +y, hips at 1 m: every bone the weights need, in an order and
// at places jittered by the input, now and then one left out or mapped wrong.
Body body(fuzzrig::Input& in) {
  static const std::pair<int, V3> kBones[] = {
      {1, {0, 0, 1.0f}},           {2, {0, 0, 1.0f}},          {3, {0, 0, 1.2f}},
      {4, {0, 0, 1.5f}},           {5, {0, 0, 1.6f}},          {8, {0, 0, 1.7f}},
      {6, {-0.03f, 0.08f, 1.75f}}, {7, {0.03f, 0.08f, 1.75f}}, {41, {-0.1f, 0, 0.95f}},
      {42, {-0.1f, 0, 0.5f}},      {43, {-0.1f, 0, 0.08f}},    {44, {-0.1f, 0.12f, 0.02f}},
      {51, {0.1f, 0, 0.95f}},      {52, {0.1f, 0, 0.5f}},      {53, {0.1f, 0, 0.08f}},
      {54, {0.1f, 0.12f, 0.02f}},  {201, {0, 0.1f, 1.1f}},     {301, {-0.08f, 0.1f, 1.35f}},
      {302, {0.08f, 0.1f, 1.35f}},
  };
  const std::size_t count = sizeof kBones / sizeof kBones[0];
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  for (std::size_t i = count - 1; i > 0; --i)
    if (in.flag()) std::swap(order[i], order[static_cast<std::size_t>(in.integer(0, static_cast<int>(i)))]);

  Body b;
  const float jitter = in.bounded(0.0f, 0.05f);
  for (std::size_t i : order) {
    if (in.chance(40)) continue;
    flesh::Bone bone;
    bone.id = kBones[i].first;
    bone.invBind = fixture::translation(-(kBones[i].second + in.point(jitter)));
    b.boneMap[bone.id] = static_cast<int>(b.rig.skel.bones.size());
    b.rig.skel.bones.push_back(bone);
  }
  for (int extra = in.integer(0, 2); extra > 0; --extra) {
    flesh::Bone bone;
    bone.id = 1000 + extra;
    bone.invBind = fixture::translation(-in.point(1.0f));
    b.rig.skel.bones.push_back(bone);
  }
  if (in.chance(16)) {
    b.boneMap[kBones[static_cast<std::size_t>(in.integer(0, static_cast<int>(count) - 1))].first] =
        in.integer(-3, 300);
    b.mapTrue = false;
  }
  return b;
}

// The torso: one of the shapes, laid between the hips and the neck and skinned to the root,
// the belly and the chest by height, then edited by the input.
void torso(fuzzrig::Input& in, Body& b) {
  fixture::Rig shape = fuzzrig::shape(in);
  b.rig.mesh = std::move(shape.mesh);
  const int bones = static_cast<int>(b.rig.skel.bones.size());
  auto index = [&](int id) {
    const auto it = b.boneMap.find(id);
    return it != b.boneMap.end() && it->second >= 0 && it->second < bones ? it->second : 0;
  };
  const float scale = in.bounded(0.5f, 2.5f);
  const V3 at = V3{0.0f, 0.0f, 0.95f} + in.point(0.05f);
  for (flesh::Vert& v : b.rig.mesh.verts) {
    v.rest = v.rest * scale + at;
    const float h = v.rest.z;
    const int low = h < 1.1f ? index(1) : (h < 1.3f ? index(2) : index(3));
    const int high = h < 1.1f ? index(2) : index(3);
    const float t = std::fmod(std::fabs(h) * 7.0f, 1.0f);
    for (int k = 0; k < 4; ++k) {
      v.bone[k] = 0;
      v.weight[k] = 0.0f;
    }
    v.bone[0] = static_cast<uint8_t>(low);
    v.weight[0] = low == high ? 1.0f : std::fmax(t, 1.0f - t);
    if (low != high) {
      v.bone[1] = static_cast<uint8_t>(high);
      v.weight[1] = 1.0f - v.weight[0];
    }
  }
  b.rig.mats.assign(b.rig.skel.bones.size(), flesh::Mat{});
  fuzzrig::edit(in, b.rig);
  fuzzrig::materials(in, b.rig.mesh);
  fuzzrig::pose(in, b.rig);
}

void checkResult(flesh::SoftResult const& r, flesh::Mesh const& m, std::size_t bones) {
  for (int32_t i : r.bones)
    if (i < -1 || i >= static_cast<int32_t>(bones)) fuzzcheck::fail("result bone outside the skeleton", 0);
  if (r.count < 0 || static_cast<std::size_t>(r.count) > m.verts.size())
    fuzzcheck::fail("count out of range", 0);
  if (!(r.fat >= 0.0f && r.fat <= 1.0f)) fuzzcheck::fail("fat outside 0..1", 0);
  if (r.ok)
    for (float d : r.drive)
      if (!std::isfinite(d)) fuzzcheck::fail("drive not finite", 0);
}

// The weights of a second pass are those of the first, up to rounding.
void sameWeights(flesh::Mesh const& a, flesh::Mesh const& b) {
  for (std::size_t i = 0; i < a.verts.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      const float wa = a.verts[i].weight[k], wb = b.verts[i].weight[k];
      if (std::fabs(wa - wb) > 1e-4f) fuzzcheck::fail("a second pass moved other weight", i);
      if (wa > 1e-4f && a.verts[i].bone[k] != b.verts[i].bone[k])
        fuzzcheck::fail("a second pass moved weight to another bone", i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::Input in(data, size);
  Body b = body(in);
  if (b.rig.skel.bones.empty()) return 0;
  torso(in, b);
  const bool female = in.flag();
  const bool sane = !in.wild();
  const std::size_t bones = b.rig.skel.bones.size();

  flesh::Mesh once = b.rig.mesh;
  const flesh::SoftResult first = flesh::softWeights(once, b.rig.mats, b.boneMap, b.rig.skel, female);
  checkResult(first, once, bones);
  fuzzcheck::wellFormed(once, bones);
  if (sane) fuzzcheck::finiteNumbers(once);

  flesh::Mesh twice = once;
  const flesh::SoftResult second = flesh::softWeights(twice, b.rig.mats, b.boneMap, b.rig.skel, female);
  checkResult(second, twice, bones);
  if (second.ok != first.ok) fuzzcheck::fail("a second pass decided otherwise", 0);
  // A map that names one bone for two ids hands weight back to the wrong torso bone.
  if (sane && b.mapTrue && first.ok) sameWeights(once, twice);

  flesh::Mesh again = b.rig.mesh;
  flesh::softWeights(again, b.rig.mats, b.boneMap, b.rig.skel, female);
  fuzzcheck::same(once, again);
  return 0;
}
