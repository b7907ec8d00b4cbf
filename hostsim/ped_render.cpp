/*
 * Draws peds and clones into a raster target by skinning their geometry on the CPU. The three
 * public draw functions for bodies differ in where the node matrices come from: the ped as it is
 * now, a recorded pose or a clone. They all end in drawSkinned, which moves the vertices into the
 * world, gathers triangles per material and draws them lit, opaque lists before see-through ones.
 * A tiled ground and a camera placed relative to a ped complete the picture. Nothing is kept
 * between calls, so textures are read anew for each body.
 */
#include "ped_render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "clump_clone.h"
#include "clumps.h"
#include "engine.h"
#include "geometry.h"
#include "memory.h"
#include "world.h"

namespace hostsim {
namespace {

// Layout of the mesh header in host memory: a 16-bit mesh count at offset 4, then 12-byte entries
// starting at offset 16.
constexpr std::uint32_t kHeaderMeshCount = 4;
constexpr std::uint32_t kHeaderSize = 16;
constexpr std::uint32_t kEntrySize = 12;

// One of the geometry's lists: its material and its corners.
struct List {
  std::uint32_t material = 0;
  std::vector<std::uint16_t> indices;
};

// The per-material triangle lists the engine draws, read from the geometry's header, or its
// triangles grouped by their material when it has none.
std::vector<List> listsOf(std::uint32_t geometry, const SkinnedGeometry& g) {
  std::vector<List> lists;
  const std::uint32_t header = geometryInfo(geometry).meshHeader;
  if (header) {
    const int count = readHost<std::uint16_t>(header + kHeaderMeshCount);
    for (int i = 0; i < count; ++i) {
      // Entry 2 lies at header + 16 + 24 = header + 40. Its three 32-bit words are the address of
      // the indices, their count and the material.
      const std::uint32_t entry = header + kHeaderSize + kEntrySize * static_cast<std::uint32_t>(i);
      List l;
      const std::uint32_t run = readHost<std::uint32_t>(entry);
      const std::uint32_t n = readHost<std::uint32_t>(entry + 4);
      l.material = readHost<std::uint32_t>(entry + 8);
      for (std::uint32_t k = 0; k < n; ++k) l.indices.push_back(readHost<std::uint16_t>(run + 2 * k));
      lists.push_back(std::move(l));
    }
    return lists;
  }
  // An ordered map, so the lists come out by ascending material number and the drawing order is
  // the same on every run.
  std::map<int, List> byMaterial;
  for (int t = 0; t < g.triangleCount; ++t) {
    // Four 16-bit values per triangle: three corners, then the material number.
    const std::uint16_t* tri = g.triangles + 4 * t;
    // A number past the end of the material list falls back to the first material. With no
    // materials at all, the list carries material 0.
    const int m = tri[3] < g.materials.size() ? tri[3] : 0;
    List& l = byMaterial[m];
    l.material = g.materials.empty() ? 0 : g.materials[static_cast<std::size_t>(m)];
    l.indices.insert(l.indices.end(), {tri[0], tri[1], tri[2]});
  }
  for (auto& [m, l] : byMaterial) lists.push_back(std::move(l));
  return lists;
}

// A material's texture as the rasteriser reads it, with whether any of it is see-through.
struct Tex {
  std::vector<std::uint32_t> pixels;
  raster::Texture view;
  bool translucent = false;
};

std::uint32_t scaleColour(std::uint32_t argb, float light) {
  const auto channel = [&](int shift) {
    const float v = static_cast<float>((argb >> shift) & 0xFF) * light;
    return static_cast<std::uint32_t>(v > 255.0f ? 255.0f : (v < 0.0f ? 0.0f : v)) << shift;
  };
  return (argb & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

// A skinned geometry posed by node matrices (at least one per bone of its skin).
bool drawSkinned(raster::Target& target, const raster::Camera& camera, std::uint32_t geometry,
                 const std::vector<Mat>& nodes, const PedLight& light) {
  SkinnedGeometry g;
  // Bone k is posed by node k, so a skin with more bones than there are nodes is refused before
  // anything is drawn.
  if (!geometry || !readSkinnedGeometry(geometry, &g) || g.boneCount > static_cast<int>(nodes.size()))
    return false;
  std::vector<Mat> bones;
  // The inverse bind matrix takes a vertex from the bind pose into the bone's own space, and the
  // node matrix takes it from there into the world.
  for (int k = 0; k < g.boneCount; ++k)
    bones.push_back(compose(nodes[static_cast<std::size_t>(k)], g.inverseBind[k]));
  std::vector<Vec3> p(static_cast<std::size_t>(g.vertexCount)), n(p.size());
  for (int v = 0; v < g.vertexCount; ++v) {
    // Each vertex is a weighted sum over up to four bones: with weights 0.75 and 0.25 it lands a
    // quarter of the way from the first bone's result to the second's. The weights are not
    // rescaled here, so they are expected to add up to one.
    for (int i = 0; i < 4; ++i) {
      const float w = g.weights[4 * v + i];
      const int b = g.boneIndices[4 * v + i];
      if (w <= 0 || b >= g.boneCount) continue;
      p[v] = p[v] + apply(bones[b], g.positions[v]) * w;
      if (g.normals) n[v] = n[v] + applyDir(bones[b], g.normals[v]) * w;
    }
    // A weighted sum of directions gets shorter where the bones disagree, which would darken the
    // lighting, so its length is restored.
    n[v] = unit(n[v]);
  }
  const std::vector<float> uv = drawnTexCoords(geometry);

  // Filled as materials ask for textures, so one shared by several lists is read once. A std::map
  // does not move its elements when others are added, so the pointers handed out stay valid.
  std::map<std::uint32_t, Tex> textures;
  const auto textureOf = [&](std::uint32_t texture) -> const Tex* {
    if (!texture) return nullptr;
    auto it = textures.find(texture);
    if (it != textures.end()) return &it->second;
    const TextureInfo info = textureInfo(texture);
    const RasterInfo r = rasterInfo(info.raster);
    Tex& t = textures[texture];
    t.pixels = rasterPixels(info.raster);
    if (t.pixels.empty()) return nullptr;
    t.view = raster::textureView(t.pixels.data(), r.width, r.height, info.filterAddressing);
    // A single texel below full alpha is enough to put the whole list into the second pass.
    t.translucent =
        std::any_of(t.pixels.begin(), t.pixels.end(), [](std::uint32_t c) { return (c >> 24) < 0xFF; });
    return &t;
  };

  // Opaque lists first, then the see-through ones (blood on the skin) over them.
  const std::vector<List> lists = listsOf(geometry, g);
  // Both passes walk the same lists, and the test on blended lets each list through in exactly one
  // of them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const List& l : lists) {
      const MaterialInfo m = materialInfo(l.material);
      const Tex* tex = textureOf(m.texture);
      const bool blended = (tex && tex->translucent) || m.rgba[3] < 0xFF;
      if (blended != (pass == 1)) continue;
      raster::State state;
      state.texture = tex ? &tex->view : nullptr;
      state.blend = blended;
      state.depthTest = true;
      // See-through surfaces are still hidden by opaque ones in front, but leave the depth alone
      // so that they do not cut out what is drawn behind them later.
      state.depthWrite = !blended;
      // Repacks the material's red, green, blue, alpha bytes as ARGB: 80 40 20 FF becomes
      // 0xFF804020.
      const std::uint32_t base = static_cast<std::uint32_t>(m.rgba[3]) << 24 |
                                 static_cast<std::uint32_t>(m.rgba[0]) << 16 |
                                 static_cast<std::uint32_t>(m.rgba[1]) << 8 | m.rgba[2];
      // Three indices per triangle; an incomplete group at the end is ignored, so 7 indices draw
      // two triangles.
      for (std::size_t k = 0; k + 2 < l.indices.size(); k += 3) {
        raster::WorldVertex c[3];
        bool ok = true;
        for (int j = 0; j < 3; ++j) {
          const std::uint16_t i = l.indices[k + static_cast<std::size_t>(j)];
          // One corner outside the vertex array drops the whole triangle; the rest of the list is
          // still drawn.
          if (i >= p.size()) {
            ok = false;
            break;
          }
          // Lit from both sides: the walls of a wound face into the body.
          Vec3 normal = n[i];
          if (dot(normal, camera.eye - p[i]) < 0) normal = normal * -1.0f;
          // A normal turned away from the light gets the ambient part alone. With ambient 0.4,
          // diffuse 0.6 and a dot product of 0.5, the result is 0.7.
          const float lit = light.ambient + light.diffuse * std::max(0.0f, dot(normal, light.toLight));
          c[j].p = p[i];
          c[j].color = scaleColour(base, lit);
          // Coordinates are stored in pairs, so vertex 3 uses uv[6] and uv[7]. A geometry without
          // them is drawn all the same.
          if (2u * i + 1 < uv.size()) {
            c[j].u = uv[2u * i];
            c[j].v = uv[2u * i + 1];
          }
        }
        if (ok) raster::drawWorldTriangle(target, state, camera, c[0], c[1], c[2]);
      }
    }
  }
  return true;
}

}  // namespace

// Uses the node matrices as they stand at the time of the call. Returns false, with nothing drawn,
// if the ped has no hierarchy or drawSkinned refuses the geometry.
bool drawPed(raster::Target& target, const raster::Camera& camera, std::uint32_t ped, const PedLight& light) {
  if (!pedHierarchy(ped)) return false;
  std::vector<Mat> nodes;
  for (int k = 0; k < pedNodeCount(ped); ++k) nodes.push_back(nodeMatrix(ped, k));
  return drawSkinned(target, camera, pedGeometry(ped), nodes, light);
}

bool drawPedAsDrawn(raster::Target& target, const raster::Camera& camera, std::uint32_t ped,
                    const PedLight& light) {
  const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
  // A zero frame means no such pose has been recorded, so the current one is used instead.
  // Otherwise only the nodes come from the record; the geometry is the one the ped has now.
  if (!drawn.frame) return drawPed(target, camera, ped, light);
  std::vector<Mat> nodes(drawn.nodes, drawn.nodes + drawn.count);
  return drawSkinned(target, camera, pedGeometry(ped), nodes, light);
}

bool drawClone(raster::Target& target, const raster::Camera& camera, std::uint32_t clump,
               const PedLight& light) {
  const CloneInfo c = cloneInfo(clump);
  // The atomic must refer to the same hierarchy as its clump, since that is what ties the skin to
  // the nodes collected below.
  if (!c.live || c.atomicHierarchy != c.hierarchy) return false;
  std::vector<Mat> nodes;
  for (int k = 0; k < c.nodeCount; ++k) nodes.push_back(cloneNode(clump, k));
  return drawSkinned(target, camera, c.geometry, nodes, light);
}

void drawGround(raster::Target& target, const raster::Camera& camera, Vec3 centre, float halfSize) {
  constexpr float kTile = 0.5f;
  raster::State state;
  state.depthTest = true;
  state.depthWrite = true;
  // The count is per side of the centre and rounded up: a halfSize of 1.2 gives 3, so the ground
  // is 6 by 6 tiles.
  const int tiles = static_cast<int>(std::ceil(halfSize / kTile));
  // Snaps the middle down to a tile edge, so that a centre.x of 1.3 becomes 1.0.
  const float x0 = std::floor(centre.x / kTile) * kTile, y0 = std::floor(centre.y / kTile) * kTile;
  for (int j = -tiles; j < tiles; ++j) {
    for (int i = -tiles; i < tiles; ++i) {
      const float x = x0 + i * kTile, y = y0 + j * kTile;
      // The parity of i + j alternates the two greys, and the bit test works for negative sums
      // too.
      const std::uint32_t colour = ((i + j) & 1) ? 0xFF8A8F86u : 0xFF9FA49Bu;
      const raster::WorldVertex a{{x, y, centre.z}, colour}, b{{x + kTile, y, centre.z}, colour},
          c{{x + kTile, y + kTile, centre.z}, colour}, d{{x, y + kTile, centre.z}, colour};
      raster::drawWorldTriangle(target, state, camera, a, b, c);
      raster::drawWorldTriangle(target, state, camera, a, c, d);
    }
  }
}

// Puts the camera at the given distance from target on the side the ped faces, looking back at
// target. The matrix's up vector serves as the facing and is flattened, so a leaning ped does not
// tilt the view. A positive turn goes counter-clockwise seen from above: facing (0, 1) turned by a
// quarter circle becomes (-1, 0), and half a circle shows the back.
raster::Camera pedView(std::uint32_t ped, Vec3 target, float distance, float turn, float fovRadians,
                       int width, int height) {
  const Mat m = matrixOf(ped);
  Vec3 facing = unit({m.up.x, m.up.y, 0.0f});
  const float c = std::cos(turn), s = std::sin(turn);
  facing = {c * facing.x - s * facing.y, s * facing.x + c * facing.y, 0.0f};
  return raster::lookAt(target + facing * distance, target, fovRadians, width, height);
}

}  // namespace hostsim
