/*
 * Turns generated pixels into engine textures, makes randomly tinted materials and submits blended
 * triangle batches. The functions share no state and reach the engine through the host wrappers,
 * so each engine result is tested for null before the next step uses it. A batch is set up,
 * transformed, drawn and closed in that order, and the caller's lists come back empty for the next
 * one.
 */
#include "core/graphics.h"

#include <cstdlib>
#include <cstring>

#include "core/host/access.h"
#include "flesh/mesh.h"
#include "platform/win32.h"

namespace {

constexpr int kTintSteps = 14;

std::uint8_t channel(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// The engine's state setter takes a pointer-sized value, so small numbers such as 0 and 1 travel
// as pointers that are not dereferenced here.
void* stateWord(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

}  // namespace

void* textureFromPixels(const flesh::GenTex& tex) {
  if (tex.w <= 0 || tex.h <= 0) return nullptr;
  const std::size_t width = static_cast<std::size_t>(tex.w);
  const std::size_t height = static_cast<std::size_t>(tex.h);
  // Dividing avoids an overflowing width * height: 64 by 64 with 4095 pixels gives 63, below 64,
  // and is refused.
  if (tex.px.size() / width < height) return nullptr;

  void* raster = host::rasterCreate(tex.w, tex.h, host::raster::kDepth32, host::raster::kTypeTexture8888);
  if (!raster) return nullptr;
  std::uint8_t* pixels = host::rasterLock(raster, host::raster::kLockLevel0, host::raster::kLockWrite);
  if (!pixels) return nullptr;
  const std::size_t rowBytes = width * sizeof(std::uint32_t);
  const std::int32_t stride = host::rasterStride(raster);
  // Raster rows may be padded, so the copy goes row by row with the raster's own stride.
  const std::size_t pitch = stride > 0 ? static_cast<std::size_t>(stride) : rowBytes;
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(pixels + y * pitch, &tex.px[y * width], rowBytes);
  }
  host::rasterUnlock(raster);

  void* texture = host::textureFromRaster(raster);
  if (!texture) return nullptr;
  host::textureFilterAddressing(texture) = host::texture::kLinearWrap;
  return texture;
}

void* materialWithColor(void* const* textureHolder, int red, int green, int blue) {
  void* material = host::materialCreate();
  if (!material) return nullptr;
  void* texture = textureHolder ? *textureHolder : nullptr;
  if (texture) host::materialSetTexture(material, texture);
  // One draw serves all channels, which keeps the hue close: k = 13 adds 13, 9 and 6.
  const int k = std::rand() % kTintSteps;
  std::uint8_t* color = host::materialColor(material);
  color[0] = channel(red + k);
  color[1] = channel(green + 3 * k / 4);
  color[2] = channel(blue + k / 2);
  color[3] = 255;
  return material;
}

void drawIm3D(void* texture, std::vector<rw::Im3DV>& vertices, std::vector<std::uint16_t>& indices) {
  if (indices.empty()) return;
  const host::RenderStateSetFn setState = host::renderStateFunction();
  // Without the engine's render states, or without a vertex to index, the batch cannot be drawn.
  if (setState && !vertices.empty()) {
    using namespace host::renderstate;
    setState(kVertexAlpha, stateWord(1));
    setState(kZWrite, stateWord(0));
    setState(kSourceBlend, stateWord(kBlendSourceAlpha));
    setState(kDestinationBlend, stateWord(kBlendInverseSourceAlpha));
    setState(kTextureRaster, texture ? host::textureRaster(texture) : nullptr);
    const std::uint32_t flags = texture ? host::im3d::kFlagsTextured : host::im3d::kFlagsUntextured;
    if (host::im3dTransform(vertices.data(), static_cast<std::uint32_t>(vertices.size()), nullptr, flags)) {
      host::im3dRenderIndexed(host::im3d::kTriangleList, indices.data(),
                              static_cast<std::int32_t>(indices.size()));
      // Closes only a batch whose transform succeeded.
      host::im3dEnd();
    }
  }
  // Also emptied when nothing was drawn, so an undrawn batch does not pile up.
  vertices.clear();
  indices.clear();
}
