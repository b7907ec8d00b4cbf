#include "batch_draw.h"

#include <map>
#include <vector>

#include "engine.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr std::int32_t kTextureRaster = 1, kZTest = 6, kZWrite = 8, kSrcBlend = 10, kDstBlend = 11,
                       kVertexAlpha = 12;
constexpr std::uint32_t kTexturedFlags = 25;

bool stateIn(const Im3DBatch& b, std::int32_t state, std::uint32_t* value) {
  for (const RenderStateChange& c : b.states) {
    if (c.state == state) {
      *value = c.value;
      return true;
    }
  }
  return false;
}

std::uint32_t stateOr(const Im3DBatch& b, std::int32_t state, std::uint32_t fallback) {
  std::uint32_t v = 0;
  return stateIn(b, state, &v) ? v : fallback;
}

}  // namespace

void drawFrameBatches(raster::Target& target, const raster::Camera& camera) {
  const std::uint32_t frame = frameCounter();
  std::map<std::uint32_t, std::vector<std::uint32_t>> pixels;
  for (const Im3DBatch& b : im3dBatches()) {
    if (b.frame != frame || !b.drawn) continue;
    raster::State s;
    s.blend = stateOr(b, kVertexAlpha, 0) != 0;
    s.srcBlend = static_cast<std::uint8_t>(stateOr(b, kSrcBlend, raster::kBlendSrcAlpha));
    s.dstBlend = static_cast<std::uint8_t>(stateOr(b, kDstBlend, raster::kBlendInvSrcAlpha));
    s.depthTest = stateOr(b, kZTest, 1) != 0;
    s.depthWrite = stateOr(b, kZWrite, 1) != 0;
    raster::Texture tex;
    const std::uint32_t raster = b.flags == kTexturedFlags ? stateOr(b, kTextureRaster, 0) : 0;
    if (raster) {
      const RasterInfo info = rasterInfo(raster);
      if (!pixels.count(raster)) pixels[raster] = rasterPixels(raster);
      bool beyond = false;
      for (const Im3DVertex& v : b.vertices) beyond = beyond || v.u > 1.001f || v.v > 1.001f;
      tex = raster::textureView(pixels[raster].data(), info.width, info.height, beyond ? 0x1102 : 0x3302);
      s.texture = &tex;
    }
    for (std::size_t i = 0; i + 2 < b.indices.size(); i += 3) {
      raster::WorldVertex w[3];
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        const std::uint16_t index = b.indices[i + static_cast<std::size_t>(k)];
        if (index >= b.vertices.size()) {
          ok = false;
          break;
        }
        const Im3DVertex& v = b.vertices[index];
        w[k].p = {v.x, v.y, v.z};
        w[k].color = v.color;
        w[k].u = v.u;
        w[k].v = v.v;
      }
      if (ok) raster::drawWorldTriangle(target, s, camera, w[0], w[1], w[2]);
    }
  }
}

}  // namespace hostsim
