/*
 * Keeps a list of stains and, on a timed step, rewrites the texture coordinates of their vertices
 * for the growth reached so far. growLayer appends entries that count as unwritten, stepBloodGrow
 * drops stale ones, writes a few and erases those at full size, and moveBloodGrow retargets
 * entries when a geometry is replaced. The pointers in an entry may have gone stale, so current
 * must pass before write touches the geometry.
 */
#include "gore/blood_grow.h"

#include <cstdlib>
#include <utility>

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "gore/ped_gore.h"

std::uint32_t g_lastGrowMs = 0;

namespace {

constexpr std::uint32_t kStepMs = 349;  // at most every 350 ms
constexpr int kWritesPerStep = 2;
constexpr float kMinRise = 0.06f;

// Compares addresses without reading through the clump, since the piece may be gone. The count is
// clamped to the array first.
bool onListedPiece(void* clump) {
  for (const PedGore& g : g_pedGore) {
    if (!g.ped) continue;
    const int count = g.pieceCount < 0 ? 0 : (g.pieceCount > kMaxPieces ? kMaxPieces : g.pieceCount);
    for (int i = 0; i < count; ++i) {
      if (g.pieces[i] == clump) return true;
    }
  }
  return false;
}

// The owner, the atomic and the geometry still belong together.
bool current(const BloodGrow& e) {
  void* clump = nullptr;
  if (!e.onPiece) {
    if (!e.owner || !isPedValid(e.owner)) return false;
    clump = host::entityClump(host::asEntity(static_cast<CPed*>(e.owner)));
  } else {
    if (!e.owner || !onListedPiece(e.owner)) return false;
    clump = e.owner;
  }
  // The atomic is read only after its clump has named it as its own; a stale pointer fails the
  // comparison.
  if (!clump || host::clumpSkinnedAtomic(clump) != e.atomic) return false;
  return host::atomicGeometry(e.atomic) == e.geometry;
}

void write(BloodGrow& e, float growth) {
  g_doing = "blood spreading on the skin";
  host::geometryLock(e.geometry, host::geometry::kLockTexCoords);
  if (float* uvs = host::geometryTexCoords(e.geometry)) {
    const std::uint32_t count = static_cast<std::uint32_t>(host::geometryVertexCount(e.geometry));
    const std::size_t n =
        e.layer.verts.size() < e.layer.planar.size() ? e.layer.verts.size() : e.layer.planar.size();
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t v = e.layer.verts[j];
      // An index past the geometry's vertices would write outside its coordinates.
      if (v >= count) continue;
      const flesh::V2 uv = flesh::bloodUv(e.layer, e.layer.planar[j], growth);
      uvs[2 * v] = uv.x;
      uvs[2 * v + 1] = uv.y;
    }
  }
  host::geometryUnlock(e.geometry);
  g_doing = nullptr;
  e.progress = growth;
}

}  // namespace

void stepBloodGrow() {
  const std::uint32_t now = host::gameTimeMs();
  if (now - g_lastGrowMs <= kStepMs) return;
  g_lastGrowMs = now;
  int writes = 0;
  for (std::size_t i = 0; i < g_bloodGrow.size();) {
    BloodGrow& e = g_bloodGrow[i];
    if (!current(e)) {
      // Erasing moves the next entry to index i, so i is not advanced.
      g_bloodGrow.erase(g_bloodGrow.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const float t = static_cast<float>(now - e.startMs) / (1000.0f * e.duration);
    if (t < 1.0f) {
      if (writes < kWritesPerStep) {
        // Fast at first, slow at the end: 2 s into a duration of 8 s gives t = 0.25 and p = 1 -
        // 0.75 * 0.75 = 0.4375.
        const float p = 1.0f - (1.0f - t) * (1.0f - t);
        // A new entry has progress -1, so its first write passes at once.
        if (p - e.progress > kMinRise) {
          write(e, p);
          ++writes;
        }
      }
      ++i;
      continue;
    }
    // A stain keeps its entry until its final write has been made.
    if (writes >= kWritesPerStep) {
      ++i;
      continue;
    }
    if (e.progress < 1.0f) {
      write(e, 1.0f);
      ++writes;
    }
    g_bloodGrow.erase(g_bloodGrow.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void moveBloodGrow(void* from, void* to) {
  for (BloodGrow& e : g_bloodGrow) {
    if (e.geometry == from) e.geometry = to;
  }
}

void growLayer(void* owner, std::uint8_t onPiece, void* atomic, void* geometry,
               const flesh::BloodLayer& layer, std::uint32_t startMs, float duration) {
  BloodGrow e;
  e.owner = owner;
  e.onPiece = onPiece;
  e.atomic = atomic;
  e.geometry = geometry;
  e.layer = layer;
  e.startMs = startMs;
  e.duration = duration;
  e.progress = -1.0f;
  g_bloodGrow.push_back(std::move(e));
}

void growLayers(void* owner, std::uint8_t onPiece, void* atomic, void* geometry,
                const std::vector<flesh::BloodLayer>& layers, float base, int spread, std::uint32_t startMs) {
  // With base 6 and spread 500 a layer takes 6 to 10.99 s. The spread must not be 0, as it is the
  // divisor of the remainder.
  for (const flesh::BloodLayer& layer : layers)
    growLayer(owner, onPiece, atomic, geometry, layer, startMs,
              base + static_cast<float>(std::rand() % spread) / 100.0f);
}
