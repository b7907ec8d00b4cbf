/*
 * Hands tests two constant tables of pointers, compiled only when LW_TEST_ENTRY is defined. The
 * first exposes the blood operations and the live state they work on, so a write through it
 * changes what the plugin uses next. The second offers whole-scene calls that take plain numbers,
 * float arrays and 32-bit addresses, forward them to the same operations, and copy the state of
 * the tables out for inspection.
 */
#include "blood/test_entries.h"

#if defined(LW_TEST_ENTRY)

extern "C" LW_EXPORT const BloodEntries* lwTestBlood() {
  // Filled by position, so the order must match BloodEntries. The compiler does not notice two
  // swapped neighbours of the same type, such as drawPools and drawStains. Being static, the table
  // stays valid after the call returns.
  static const BloodEntries entries = {
      addBleeder,      spawnMist,          gameBloodFx,    addPool,         addPoolOrGame,
      addStain,        laySplash,          splatterRays,   fitSplash,       vehicleMeshHit,
      carMark,         bodyOnCarMarks,     wheelOverBody,  markBloodyWheel, stepWheelTracks,
      bloodFootprints, bloodColorAged,     bloodLight,     addQuad,         bleedStep,
      flyDrops,        probePools,         drawPools,      drawStains,      drawSplashes,
      drawFootprints,  drawTyreMarks,      drawDrops,      updateMist,      splatterRayCount,
      g_bleeders,      g_airDrops,         &g_airDropNext, g_mist,          g_pools,
      g_stains,        &g_stainNext,       g_splashes,     &g_splashNext,   g_splatterStats,
      g_footprints,    g_bloodyFeet,       g_bloodyWheels, g_tyreMarks,     g_bodyOnCar,
      &g_meshHit,      &g_meshHitWarnings, &g_fxBatch,     &g_runBatch,     &g_camPos,
      &g_bloodLight,   &g_rainLevel,       &g_splashPass,
  };
  return &entries;
}

#endif

#if defined(LW_TEST_ENTRY)

#include <cmath>

#include "blood/scene_entries.h"

namespace {

// Widens through uintptr_t, so the same 32-bit address also works where pointers are larger;
// address 0 becomes a null pointer.
template <class T>
T* hostPointer(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

void sceneSplatter(const float* p, const float* d, float strength, std::int32_t weapon,
                   std::uint32_t victim) {
  splatterRays({p[0], p[1], p[2]}, {d[0], d[1], d[2]}, strength, weapon, hostPointer<CPed>(victim));
}

void sceneBleeder(std::uint32_t ped, std::int32_t node, const float* d, std::int32_t kind, float strength,
                  float life) {
  addBleeder(hostPointer<CPed>(ped), node, {0, 0, 0}, {d[0], d[1], d[2]}, kind, strength, life);
}

template <class T, int N>
std::int32_t active(const T (&table)[N]) {
  std::int32_t n = 0;
  for (const T& t : table) n += t.active ? 1 : 0;
  return n;
}

// The order of out is its own and does not follow the BloodTable values. Bleeders, bloody feet and
// bloody wheels are left out: their slots are marked as used by a ped or vehicle pointer, not by
// an active flag.
void sceneCounts(std::int32_t out[7]) {
  out[0] = active(g_splashes);
  out[1] = active(g_pools);
  out[2] = active(g_stains);
  out[3] = active(g_footprints);
  out[4] = active(g_tyreMarks);
  out[5] = active(g_mist);
  out[6] = active(g_airDrops);
}

// Keeps the low 32 bits, so the word identifies an entity only while host addresses fit in 32
// bits. Null becomes 0.
std::uint32_t hostWord(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

bool finite(float v) { return std::isfinite(v); }
bool finite(vok::V3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
// Both finite overloads must be declared above this template: argument-dependent lookup would not
// find them in the unnamed namespace for float or vok::V3.
template <class... T>
bool allFinite(const T&... v) {
  return (finite(v) && ...);
}

// Fills the views in table order; counts past `max` without writing them.
struct ViewWriter {
  BloodView* out;
  int max;
  int n = 0;
  void add(BloodTable table, int index, bool isFinite, float size, const void* entity = nullptr,
           std::int32_t node = -1) {
    if (n < max) {
      BloodView& v = out[n];
      v = BloodView{};
      v.table = table;
      v.index = index;
      v.entity = hostWord(entity);
      v.node = node;
      v.finite = isFinite ? 1 : 0;
      v.size = size;
    }
    ++n;
  }
  // The view added last, or null if it did not fit: with max 2, the third add makes n 3 and
  // nothing was written. Call it only after at least one add.
  BloodView* last() { return n <= max ? &out[n - 1] : nullptr; }
};

// Returns how many entries are in use, which may exceed max, so a caller can detect a short
// buffer. The size of a view means something different per table: strength for bleeders, wetness
// for footprints and feet, remaining track for wheels.
int sceneViews(BloodView* out, int max) {
  ViewWriter w{out, max};
  for (int i = 0; i < kBleederCount; ++i) {
    const Bleeder& b = g_bleeders[i];
    if (!b.ped) continue;
    w.add(kBloodBleeders, i,
          allFinite(b.localPoint, b.localDir, b.strength, b.life, b.phase, b.owed, b.groundZ), b.strength,
          b.ped, b.node);
  }
  for (int i = 0; i < kAirDropCount; ++i) {
    const AirDrop& d = g_airDrops[i];
    if (d.active) w.add(kBloodDrops, i, allFinite(d.position, d.velocity, d.size, d.stopHeight), d.size);
  }
  for (int i = 0; i < kMistCount; ++i) {
    const MistPuff& m = g_mist[i];
    if (m.active) {
      w.add(kBloodMist, i, allFinite(m.position, m.velocity, m.startSize, m.growth, m.life, m.angle),
            m.startSize);
    }
  }
  for (int i = 0; i < kPoolCount; ++i) {
    const BloodPool& p = g_pools[i];
    if (!p.active) continue;
    bool ok = allFinite(p.centre, p.size, p.growth, p.angle);
    for (const vok::V3& q : p.points) ok = ok && finite(q);
    w.add(kBloodPools, i, ok, p.size);
  }
  for (int i = 0; i < kStainCount; ++i) {
    const Stain& t = g_stains[i];
    if (t.active) w.add(kBloodStains, i, allFinite(t.position, t.size, t.angle), t.size);
  }
  for (int i = 0; i < kSplashCount; ++i) {
    const Splash& s = g_splashes[i];
    if (!s.active) continue;
    bool ok = allFinite(s.wetness, s.position, s.normal, s.tangent, s.size, s.aspect, s.runLength[0],
                        s.runLength[1], s.runLength[2]);
    for (const vok::V3& q : s.points) ok = ok && finite(q);
    // A splash that hangs on nothing reports no entity, whatever its entity field still holds.
    const bool held = s.attach == kAttachEntity || s.attach == kAttachPedBone;
    w.add(kBloodSplashes, i, ok, s.size, held ? s.entity : nullptr, s.attach == kAttachPedBone ? s.bone : -1);
    if (BloodView* v = w.last()) {
      // This is the opposite of pending, not the splash's own laid flag, which drawOne uses to
      // choose between grid and quad.
      v->laid = s.pending ? 0 : 1;
      v->visibleFrom = s.visibleFrom;
    }
  }
  for (int i = 0; i < kFootprintCount; ++i) {
    const Footprint& f = g_footprints[i];
    if (f.active) w.add(kBloodFootprints, i, allFinite(f.position, f.direction, f.wetness), f.wetness);
  }
  for (int i = 0; i < kBloodyFeetCount; ++i) {
    const BloodyFeet& f = g_bloodyFeet[i];
    if (f.ped) w.add(kBloodFeet, i, allFinite(f.wetness[0], f.wetness[1]), f.wetness[0], f.ped);
  }
  for (int i = 0; i < kBloodyWheelCount; ++i) {
    const BloodyWheel& b = g_bloodyWheels[i];
    if (b.vehicle) {
      w.add(kBloodWheels, i, allFinite(b.wheel, b.width, b.trackLeft, b.trackStart, b.texV, b.lastPos),
            b.trackLeft, b.vehicle);
    }
  }
  for (int i = 0; i < kTyreMarkCount; ++i) {
    const TyreMark& t = g_tyreMarks[i];
    if (t.active) {
      w.add(kBloodTyreMarks, i,
            allFinite(t.from, t.to, t.halfWidth, t.intensityFrom, t.intensityTo, t.vFrom, t.vTo),
            t.halfWidth);
    }
  }
  return w.n;
}

// Both lists are indexed by BloodTable and must keep the same order. A next of -1 marks a table
// for which no insertion cursor is reported; the other values are copies taken at the time of the
// call.
void sceneRings(BloodRings* out) {
  const std::int32_t next[kBloodTableCount] = {-1,          g_airDropNext, g_mistNext,      g_poolNext,
                                               g_stainNext, g_splashNext,  g_footprintNext, -1,
                                               -1,          g_tyreMarkNext};
  const std::int32_t count[kBloodTableCount] = {
      kBleederCount, kAirDropCount,   kMistCount,       kPoolCount,        kStainCount,
      kSplashCount,  kFootprintCount, kBloodyFeetCount, kBloodyWheelCount, kTyreMarkCount};
  for (int i = 0; i < kBloodTableCount; ++i) {
    out->next[i] = next[i];
    out->count[i] = count[i];
  }
}

}  // namespace

extern "C" LW_EXPORT const BloodSceneEntries* lwTestBloodScene() {
  static const BloodSceneEntries entries = {sceneSplatter, sceneBleeder, sceneCounts, sceneViews, sceneRings};
  return &entries;
}

#endif
