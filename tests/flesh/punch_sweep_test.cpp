// Random shots on the fixtures' shapes, posed and now and then 2 km out: half of the cases with
// holes of 1 to 6 cm, half of a bullet's size (5 to 12 mm), each one shot or two (the second out
// through the far side, out again through the first hole, or in beside it), counting those after
// which the skin has an edge that is open or used more than twice. Too slow for every run, so
// disabled: run it with --gtest_also_run_disabled_tests. LW_SWEEP_CASES (default 2000) sets the
// cases of each size and LW_SWEEP_SEED (default 1) the seed; LW_SWEEP_ONLY=<case> runs that one
// case alone and prints its rig, its shots and the triangles at its fault; LW_SWEEP_DIGESTS=1
// prints a digest of every case's mesh, to compare the results of two builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "body_fixtures.h"
#include "fixtures.h"
#include "flesh/punch.h"
#include "surgery_checks.h"

namespace {

using flesh::Mat;
using flesh::V3;

// An unset or empty variable gives the fallback; text that doesn't begin with a number reads as 0.
long envNumber(const char* name, long fallback) {
  const char* s = std::getenv(name);
  return s && *s ? std::strtol(s, nullptr, 10) : fallback;
}

// All the choices of a case come from this one generator in sequence. Adding, removing or
// reordering a draw changes every later choice, and so what a given seed and case number stand
// for.
struct Draw {
  std::mt19937 gen;
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  bool flag() { return integer(0, 1) == 1; }
  // Draws points in a cube and keeps those between 0.1 and 1 from the centre. Dropping the cube's
  // corners keeps the directions even, and dropping short vectors avoids dividing by almost zero.
  V3 unit() {
    for (;;) {
      const V3 d{real(-1, 1), real(-1, 1), real(-1, 1)};
      const float len = flesh::length(d);
      if (len > 0.1f && len <= 1.0f) return d * (1.0f / len);
    }
  }
};

// The shape's name and its parameters as text travel with the rig, so that a failing case can be
// reported and built again.
struct Case {
  std::string shape, params;
  fixture::Rig rig;
  bool thin = false;
};

// Picks one of six shapes with equal chance, poses it, perhaps moves it far out, and adds the
// wound's material last.
Case shape(Draw& d) {
  Case c;
  switch (d.integer(0, 5)) {
    case 0: {
      fixture::CapsuleParams p;
      p.radius = d.real(0.02f, 0.15f);
      p.length = d.real(0.05f, 0.8f);
      p.rings = d.integer(2, 7);
      p.segments = d.integer(3, 10);
      p.capRings = d.integer(1, 3);
      p.bones = d.integer(1, 4);
      p.blend = d.real(0.0f, 0.1f);
      p.seam = d.flag();
      c.shape = "capsule";
      char params[160];
      // Nine significant digits are enough to read back the very same float.
      std::snprintf(params, sizeof params,
                    "radius %.9gf length %.9gf rings %d segments %d capRings %d bones %d blend %.9gf seam %d",
                    p.radius, p.length, p.rings, p.segments, p.capRings, p.bones, p.blend, p.seam ? 1 : 0);
      c.params = params;
      c.rig = fixture::capsule(p);
      break;
    }
    case 1: {
      c.shape = "sphere";
      const float radius = d.real(0.02f, 0.3f);
      const int rings = d.integer(1, 6), segments = d.integer(3, 10);
      char params[64];
      std::snprintf(params, sizeof params, "%.9gf, %d, %d", radius, rings, segments);
      c.params = params;
      c.rig = fixture::sphere(radius, rings, segments);
      break;
    }
    case 2: {
      c.shape = "grid";
      const int nx = d.integer(1, 6), ny = d.integer(1, 6);
      const float size = d.real(0.05f, 1.0f);
      char params[64];
      std::snprintf(params, sizeof params, "%d, %d, %.9gf", nx, ny, size);
      c.params = params;
      c.rig = fixture::grid(nx, ny, size);
      break;
    }
    case 3: {
      c.shape = "cuffed limb";
      const float cuff = d.real(0.06f, 0.6f);
      const int segments = d.integer(4, 10);
      char params[64];
      std::snprintf(params, sizeof params, "%.9gf, %d", cuff, segments);
      c.params = params;
      c.rig = fixture::cuffedLimb(cuff, segments);
      break;
    }
    case 4: {
      c.shape = "collar body";
      const bool open = d.flag();
      const int segments = d.integer(4, 10);
      c.params = std::string(open ? "open, " : "closed, ") + std::to_string(segments);
      c.rig = fixture::collarBody(open, segments);
      break;
    }
    default:
      c.shape = "thin flap";
      c.thin = true;
      {
        const float radius = d.real(0.01f, 0.06f), thickness = d.real(0.001f, 0.01f);
        const int segments = d.integer(4, 12);
        char params[64];
        std::snprintf(params, sizeof params, "%.9gf, %.9gf, %d", radius, thickness, segments);
        c.params = params;
        c.rig = fixture::flap(radius, thickness, segments);
      }
      break;
  }
  // Every bone turned about its rest origin and moved a little; now and then 2 km out.
  std::vector<Mat> mats;
  // One matrix per bone, in the skeleton's order. Inverting the inverse bind matrix gives the
  // bone's rest origin, the centre of a turn of up to 1.5 radians either way.
  for (const flesh::Bone& b : c.rig.skel.bones) {
    Mat m = fixture::rotationAbout(flesh::inverse(b.invBind).origin, d.unit(), d.real(-1.5f, 1.5f));
    m.origin += V3{d.real(-0.1f, 0.1f), d.real(-0.1f, 0.1f), d.real(-0.1f, 0.1f)};
    mats.push_back(m);
  }
  fixture::pose(c.rig, mats);
  // One case in four, and only after posing, so the bones turn about their origins near zero.
  if (d.integer(0, 3) == 0) fixture::placeAt(c.rig, fixture::kFarAway);
  flesh::Mesh& m = c.rig.mesh;
  // The three material arrays are parallel and must grow together. The test takes the last index
  // as the wound's material, so nothing may be appended after this.
  m.matValue.push_back(0xFFFFFFFFu);
  m.matFlag.push_back(255);
  m.matTexRef.push_back(-2);
  return c;
}

// A digest of a mesh's vertices and triangles, to compare the results of two builds case by case.
uint64_t digest(flesh::Mesh const& m) {
  uint64_t h = 1469598103934665603ull;
  // Bytes go in one at a time and each result feeds the next, so the order of vertices and
  // triangles counts as well as their values.
  auto mix = [&](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  };
  // Fields are mixed one by one, not as whole structs, so padding bytes can't change the digest.
  // Floats count by their bits: 0.0 and -0.0 differ.
  for (const flesh::Vert& v : m.verts) {
    mix(&v.rest, sizeof v.rest);
    mix(&v.pos, sizeof v.pos);
    mix(&v.nrm, sizeof v.nrm);
    mix(&v.uv, sizeof v.uv);
    mix(v.bone, sizeof v.bone);
    mix(v.weight, sizeof v.weight);
    mix(&v.tag, 1);
    mix(&v.onCut, 1);
  }
  for (const flesh::Tri& t : m.tris) {
    mix(t.v, sizeof t.v);
    mix(&t.mat, sizeof t.mat);
  }
  return h;
}

TEST(PunchSweep, DISABLED_RandomShotsLeaveTheSkinClosed) {
  const long cases = envNumber("LW_SWEEP_CASES", 2000);
  const long seed = envNumber("LW_SWEEP_SEED", 1);
  const long only = envNumber("LW_SWEEP_ONLY", -1);
  const bool digests = envNumber("LW_SWEEP_DIGESTS", 0) != 0;
  int faults = 0, wounds = 0, shotsTaken = 0;
  // The first half of the numbers has the large holes, the second half the bullet-sized ones: with
  // 2000 cases, 0 to 1999 and 2000 to 3999.
  for (long i = 0; i < 2 * cases; ++i) {
    if (only >= 0 && i != only) continue;
    // The size depends on the number of cases, so replaying a case with LW_SWEEP_ONLY needs the
    // same LW_SWEEP_CASES as the run that reported it.
    const bool gameSized = i >= cases;
    // Each case seeds a generator of its own from the seed and its number, so one case alone plays
    // out as it does in the full sweep. Seed 1, case 5 starts from 1000008.
    Draw d{std::mt19937(static_cast<uint32_t>(seed * 1000003 + i))};
    Case c = shape(d);
    flesh::Mesh& m = c.rig.mesh;
    const int16_t woundMat = static_cast<int16_t>(m.matValue.size() - 1);
    // This reference points into the mesh's triangle list, so it is used only before the first
    // punch, which edits the mesh.
    const flesh::Tri& t = m.tris[static_cast<std::size_t>(d.integer(0, static_cast<int>(m.tris.size()) - 1))];
    float a = d.real(0, 1), b = d.real(0, 1);
    // Folds the pair back into the triangle: a = 0.8, b = 0.6 lies outside and becomes 0.2 and
    // 0.4.
    if (a + b > 1.0f) {
      a = 1.0f - a;
      b = 1.0f - b;
    }
    const V3 p0 = m.verts[t.v[0]].pos, p1 = m.verts[t.v[1]].pos, p2 = m.verts[t.v[2]].pos;
    const V3 point = p0 + (p1 - p0) * a + (p2 - p0) * b;
    const V3 normal = flesh::triOut(m, c.rig.mats, t);
    V3 dir = -normal;
    if (d.flag()) {
      // With a normal of length one, the offset of 0.8 can't cancel it and slants the shot by at
      // most about 53 degrees.
      dir = flesh::norm(-normal + d.unit() * 0.8f);
    }
    const V3 origin = point - dir * 0.3f;
    // A second shot: out through the far side along the same line, out again through the hole
    // just made, or in beside it.
    const int second = d.integer(-2, 2);
    // Taken once, before either shot, so the second shot's result is also measured against the
    // unwounded mesh.
    const flesh::Mesh before = m;
    V3 firstPoint, firstNormal;
    for (int k = 0; k < (second >= 0 ? 2 : 1); ++k) {
      flesh::WoundSpec s;
      s.radius = gameSized ? d.real(0.005f, 0.012f) : d.real(0.01f, 0.06f);
      s.roughness = d.real(0.0f, 1.0f);
      // Only a second shot of kind 0 or 1 is an exit.
      s.exit = static_cast<uint8_t>(k == 1 && second < 2);
      s.seed = static_cast<uint32_t>(d.gen());
      s.mat = woundMat;
      s.depthScale = d.real(0.3f, 3.0f);
      if (k == 1 && second == 1) {
        // No ray is cast here: the hole is placed at the first shot's point with the normal
        // reversed.
        s.point = firstPoint;
        s.dir = -firstNormal;
        s.inward = firstNormal;
      } else {
        V3 from = origin;
        // The cross product is perpendicular to the shot, so the start moves sideways by up to two
        // radii of this hole while the direction stays the same.
        if (k == 1) from += flesh::norm(flesh::cross(dir, d.unit())) * d.real(0.0f, 2.0f * s.radius);
        const flesh::RayHit hit = flesh::rayBody(m, c.rig.mats, from, dir, 0.0f, 0.6f, s.exit == 0);
        // A ray that hits nothing isn't counted as a shot, and the loop goes on to the next one.
        if (!hit.hit) continue;
        s.point = hit.point;
        s.dir = hit.normal;
        // At an exit the body lies back along the bullet's path, so the inward direction is the
        // reverse of the flight.
        s.inward = s.exit ? -dir : dir;
      }
      if (k == 0) {
        firstPoint = s.point;
        firstNormal = s.dir;
      }
      if (only >= 0) {
        if (k == 0) {
          std::printf("%s %s\n", c.shape.c_str(), c.params.c_str());
          for (const Mat& q : c.rig.mats)
            std::printf(
                "mat({%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, "
                "%.9gf})\n",
                q.xAxis.x, q.xAxis.y, q.xAxis.z, q.yAxis.x, q.yAxis.y, q.yAxis.z, q.zAxis.x, q.zAxis.y,
                q.zAxis.z, q.origin.x, q.origin.y, q.origin.z);
        }
        std::printf(
            "shot({%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, %.9gf, %.9gf, %d, "
            "%uu, %.9gf)\n",
            s.point.x, s.point.y, s.point.z, s.dir.x, s.dir.y, s.dir.z, s.inward.x, s.inward.y, s.inward.z,
            s.radius, s.roughness, s.exit, s.seed, s.depthScale);
      }
      ++shotsTaken;
      std::string log;
      const bool ok = flesh::punch(m, c.rig.mats, s, &log);
      wounds += ok;
      if (only >= 0) std::printf("shot %d: %s", k, log.empty() ? "no line\n" : log.c_str());
      // Checked whether or not the punch made a wound, since a refused hole must leave the skin
      // whole too.
      const std::string fault = surgery::newEdgeFaults(before, m, false, true);
      if (!fault.empty()) {
        ++faults;
        std::printf("case %ld (%s, %s, shot %d, %s): %s\n", i, gameSized ? "game-sized" : "1-6 cm",
                    c.shape.c_str(), k, ok ? "wound made" : "no wound", fault.c_str());
        if (only >= 0) {  // the triangles and vertices at the fault
          std::printf("log: %s nv before %zu, nt before %zu\n", log.c_str(), before.verts.size(),
                      before.tris.size());
          std::printf("shot: r %g rough %g exit %d depth %g\n", s.radius, s.roughness, s.exit, s.depthScale);
          const std::vector<uint32_t> wid = flesh::weldIds(m);
          unsigned wa = 0, wb = 0;
          // Reads the two welded ids back out of the message, so this format must follow the
          // wording of newEdgeFaults. If it doesn't match, both stay 0 and the listing shows weld
          // 0.
          std::sscanf(fault.c_str(), "edge of welded vertices %u-%u", &wa, &wb);
          for (std::size_t ti = 0; ti < m.tris.size(); ++ti) {
            const flesh::Tri& tt = m.tris[ti];
            int hits = 0;
            for (uint32_t v : tt.v) hits += wid[v] == wa || wid[v] == wb;
            // A triangle on the faulty edge has at least two corners among the two welded ids; one
            // that only touches an end has fewer.
            if (hits < 2) continue;
            std::printf("tri %zu mat %d: %u %u %u (weld %u %u %u)\n", ti, tt.mat, tt.v[0], tt.v[1], tt.v[2],
                        wid[tt.v[0]], wid[tt.v[1]], wid[tt.v[2]]);
          }
          for (std::size_t v = 0; v < m.verts.size(); ++v)
            if (wid[v] == wa || wid[v] == wb)
              std::printf("vert %zu weld %u rest %.7g %.7g %.7g pos %.7g %.7g %.7g uv %g %g onCut %d\n", v,
                          wid[v], m.verts[v].rest.x, m.verts[v].rest.y, m.verts[v].rest.z, m.verts[v].pos.x,
                          m.verts[v].pos.y, m.verts[v].pos.z, m.verts[v].uv.x, m.verts[v].uv.y,
                          m.verts[v].onCut);
        }
        // One fault ends the case, so a second shot into an already faulty mesh isn't counted
        // again.
        break;
      }
    }
    // Printed after a fault or a miss as well, so two builds give lists that line up case by case.
    if (digests) std::printf("digest %ld %016llx\n", i, static_cast<unsigned long long>(digest(m)));
  }
  std::printf("%d faults in %ld cases (%d shots, %d wounds)\n", faults, only >= 0 ? 1 : 2 * cases, shotsTaken,
              wounds);
  EXPECT_EQ(faults, 0);
}

}  // namespace
