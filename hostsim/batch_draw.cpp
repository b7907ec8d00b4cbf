#include "batch_draw.h"

#include <map>

#include "world.h"

namespace hostsim {
namespace {

// The engine's render-state numbers the drawing reads.
constexpr std::int32_t kTextureRaster = 1, kZTest = 6, kZWrite = 8, kSrcBlend = 10, kDstBlend = 11,
                       kVertexAlpha = 12;
// Filter and addressing words (raster.h): linear, wrapping in u and v; linear, clamped.
constexpr std::uint32_t kLinearWrap = 0x1102;
constexpr std::uint32_t kLinearClamp = 0x3302;

std::uint32_t stateOr(const Im3DBatch& b, std::int32_t state, std::uint32_t fallback) {
  for (const RenderStateChange& c : b.states) {
    if (c.state == state) return c.value;
  }
  return fallback;
}

raster::WorldVertex worldVertex(const Im3DBatch& b, const Im3DVertex& v) {
  const Vec3 p = {v.x, v.y, v.z};
  return {b.transformed ? apply(b.transform, p) : p, v.color, v.u, v.v};
}

// The triangles of one indexed draw, as index triples into the batch's vertices.
template <class F>
void eachTriangle(const Im3DDraw& d, F&& triangle) {
  const std::vector<std::uint16_t>& i = d.indices;
  switch (d.primitive) {
    case im3d::kTriangleList:
      for (std::size_t k = 0; k + 2 < i.size(); k += 3) triangle(i[k], i[k + 1], i[k + 2]);
      break;
    case im3d::kTriangleStrip:
      // Every other triangle swaps its first two corners, so that all keep one winding.
      for (std::size_t k = 0; k + 2 < i.size(); ++k) {
        if (k % 2 == 0)
          triangle(i[k], i[k + 1], i[k + 2]);
        else
          triangle(i[k + 1], i[k], i[k + 2]);
      }
      break;
    case im3d::kTriangleFan:
      for (std::size_t k = 1; k + 1 < i.size(); ++k) triangle(i[0], i[k], i[k + 1]);
      break;
    default: break;
  }
}

}  // namespace

void drawFrameBatches(raster::Target& target, const raster::Camera& camera,
                      const std::vector<Im3DBatch>& batches, std::uint32_t frame) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> pixels;
  for (const Im3DBatch& b : batches) {
    if (b.frame != frame || !b.drawn) continue;
    raster::State s;
    s.blend = stateOr(b, kVertexAlpha, 0) != 0;
    s.srcBlend = static_cast<std::uint8_t>(stateOr(b, kSrcBlend, raster::kBlendSrcAlpha));
    s.dstBlend = static_cast<std::uint8_t>(stateOr(b, kDstBlend, raster::kBlendInvSrcAlpha));
    s.depthTest = stateOr(b, kZTest, 1) != 0;
    s.depthWrite = stateOr(b, kZWrite, 1) != 0;
    raster::Texture tex;
    const std::uint32_t raster = (b.flags & im3d::kFlagTextured) ? stateOr(b, kTextureRaster, 0) : 0;
    const RasterInfo info = raster ? rasterInfo(raster) : RasterInfo{};
    if (info.live) {
      if (!pixels.count(raster)) pixels[raster] = rasterPixels(raster);
      // The render states name no addressing: coordinates past the texture's edge repeat it (a
      // track along its length), those within one cell of an atlas keep to it.
      bool beyond = false;
      for (const Im3DVertex& v : b.vertices)
        beyond = beyond || v.u > 1.001f || v.v > 1.001f || v.u < -0.001f || v.v < -0.001f;
      tex = raster::textureView(pixels[raster].data(), info.width, info.height,
                                beyond ? kLinearWrap : kLinearClamp);
      s.texture = &tex;
    }
    for (const Im3DDraw& d : b.draws) {
      eachTriangle(d, [&](std::uint16_t i0, std::uint16_t i1, std::uint16_t i2) {
        const std::size_t n = b.vertices.size();
        if (i0 >= n || i1 >= n || i2 >= n) return;
        raster::drawWorldTriangle(target, s, camera, worldVertex(b, b.vertices[i0]),
                                  worldVertex(b, b.vertices[i1]), worldVertex(b, b.vertices[i2]));
      });
    }
  }
}

void drawFrameBatches(raster::Target& target, const raster::Camera& camera) {
  drawFrameBatches(target, camera, im3dBatches(), frameCounter());
}

}  // namespace hostsim
