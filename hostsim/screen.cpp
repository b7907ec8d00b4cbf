/*
 * Stands in for the game's 2-D drawing: each accepted routine call becomes a ScreenDraw of
 * vertices and states instead of pixels. The routine bodies append to one shared list through
 * newDraw, which empties it when the host's frame counter has moved on. screenPicture later
 * replays that list in call order through the rasteriser, so later draws land over earlier ones.
 * Size and depth words live in host memory, and resetScreen must set them before quads are built
 * or a picture is made.
 */
#include "screen.h"

#include "engine.h"
#include "entries.h"
#include "layout.h"
#include "memory.h"
#include "routines.h"

#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

constexpr float kNearScreenZ = 0.0f;
constexpr float kRecipNearClip = 10.0f;
constexpr std::int32_t kTriangleList = 3;
constexpr std::int32_t kMaxPrimitiveVertices = 65536;

// Render states as the engine numbers them.
constexpr std::int32_t kStateTextureRaster = 1;
constexpr std::int32_t kStateTextureFilter = 9;
constexpr std::int32_t kStateSourceBlend = 10;
constexpr std::int32_t kStateDestinationBlend = 11;
constexpr std::int32_t kStateVertexAlpha = 12;

std::vector<ScreenDraw> g_draws;
std::uint32_t g_drawFrame = 0;

// Packs four bytes in the order red, green, blue, alpha into one word with alpha on top: {255,
// 128, 0, 64} becomes 0x40FF8000.
std::uint32_t argb(const std::uint8_t* rgba) {
  return static_cast<std::uint32_t>(rgba[3]) << 24 | static_cast<std::uint32_t>(rgba[0]) << 16 |
         static_cast<std::uint32_t>(rgba[1]) << 8 | rgba[2];
}

// A new draw of this frame; the drawing of earlier frames is dropped first.
ScreenDraw& newDraw(ScreenDrawKind kind) {
  const std::uint32_t frame = readHost<std::uint32_t>(layout::kFrameCounter);
  // The list is emptied at the first draw of a new frame, not when a frame ends, so a frame that
  // draws nothing leaves the previous record readable. The reference handed back lasts only until
  // the next draw is added, since the vector may move.
  if (frame != g_drawFrame) {
    g_draws.clear();
    g_drawFrame = frame;
  }
  g_draws.emplace_back();
  ScreenDraw& d = g_draws.back();
  d.kind = kind;
  d.frame = frame;
  return d;
}

// Two triangles over a rectangle {left, bottom, right, top}, as the primitive routine takes them.
void quad(ScreenDraw& d, const float* r, std::uint32_t color) {
  const float z = readHost<float>(layout::kScreenZ), rhw = readHost<float>(layout::kScreenRhw);
  // The rectangle gives bottom before top, so {10, 50, 110, 20} has its top left corner at (10,
  // 20) and its bottom right at (110, 50). Texture v runs from 0 at the top to 1 at the bottom.
  const ScreenVertex tl{r[0], r[3], z, rhw, color, 0, 0}, tr{r[2], r[3], z, rhw, color, 1, 0};
  const ScreenVertex bl{r[0], r[1], z, rhw, color, 0, 1}, br{r[2], r[1], z, rhw, color, 1, 1};
  d.vertices = {tl, tr, bl, tr, br, bl};
}

void HS_CDECL drawRect2D(const float* rect, const std::uint8_t* rgba) {
  const NotedCall c = noteCall(Routine::DrawRect2D, 0, {addressOf(rect), addressOf(rgba)});
  // The call is noted before this test, so a call that is told to fail or has a null argument is
  // still noted but leaves no draw.
  if (c.fail || !rect || !rgba) return;
  // The game's rectangles are always blended by their alpha and never textured.
  ScreenDraw& d = newDraw(ScreenDrawKind::Rect);
  quad(d, rect, argb(rgba));
}

void HS_THISCALL drawSprite2D(void* sprite, const float* rect, const std::uint8_t* rgba) {
  const NotedCall c = noteCall(Routine::DrawSprite2D, addressOf(sprite), {addressOf(rect), addressOf(rgba)});
  if (c.fail || !sprite || !rect || !rgba) return;
  // The sprite's first word is its texture; nothing else of the sprite is read.
  const std::uint32_t texture = *static_cast<const std::uint32_t*>(sprite);
  const TextureInfo t = textureInfo(texture);
  ScreenDraw& d = newDraw(ScreenDrawKind::Sprite);
  quad(d, rect, argb(rgba));
  // A texture that is no longer live gives raster 0, and the sprite is then recorded as
  // untextured, in its vertex colours.
  d.raster = t.live ? t.raster : 0;
  d.blend = renderState(kStateVertexAlpha) != 0;
  d.srcBlend = renderState(kStateSourceBlend);
  d.dstBlend = renderState(kStateDestinationBlend);
  // The low byte of the texture's filter and addressing word is the filter mode; the rest is left
  // out here.
  d.filter = t.live ? (t.filterAddressing & 0xFF) : 1;
}

std::int32_t HS_CDECL im2dRenderPrimitive(std::int32_t primitive, const ScreenVertex* vertices,
                                          std::int32_t count) {
  const NotedCall c = noteCall(
      Routine::Im2DRenderPrimitive, 0,
      {static_cast<std::uint32_t>(primitive), addressOf(vertices), static_cast<std::uint32_t>(count)});
  // An empty or oversized call answers 0 and leaves no draw; exactly 65536 vertices still pass.
  // The answer goes into the noted call as well as back to the caller, so both must be kept equal.
  if (c.fail || !vertices || count <= 0 || count > kMaxPrimitiveVertices) {
    c.result(0);
    return 0;
  }
  ScreenDraw& d = newDraw(ScreenDrawKind::Primitive);
  d.primitive = primitive;
  // Vertices and render states are copied now, because the caller may reuse its buffer and change
  // the states before the picture is made.
  d.vertices.assign(vertices, vertices + count);
  d.raster = renderState(kStateTextureRaster);
  d.blend = renderState(kStateVertexAlpha) != 0;
  d.srcBlend = renderState(kStateSourceBlend);
  d.dstBlend = renderState(kStateDestinationBlend);
  d.filter = renderState(kStateTextureFilter);
  c.result(1);
  return 1;
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> screenRoutines() {
  using C = Convention;
  // The argument counts leave out the object pointer of a thiscall: DrawSprite2D is listed with 2,
  // though its body takes three parameters.
  return {
      {Routine::DrawRect2D, layout::kDrawRect2D, C::Cdecl, 2, Returns::Nothing, body(&drawRect2D)},
      {Routine::DrawSprite2D, layout::kDrawSprite2D, C::Thiscall, 2, Returns::Nothing, body(&drawSprite2D)},
      {Routine::Im2DRenderPrimitive, layout::kIm2DRenderPrimitive, C::Cdecl, 3, Returns::Word,
       body(&im2dRenderPrimitive)},
  };
}

void setScreenSize(int width, int height) {
  writeHost<std::int32_t>(layout::kScreenWidth, width);
  writeHost<std::int32_t>(layout::kScreenHeight, height);
}
int screenWidth() { return readHost<std::int32_t>(layout::kScreenWidth); }
int screenHeight() { return readHost<std::int32_t>(layout::kScreenHeight); }

const std::vector<ScreenDraw>& screenDraws() { return g_draws; }
void clearScreenDraws() { g_draws.clear(); }

void resetScreen() {
  setScreenSize(kDefaultScreenWidth, kDefaultScreenHeight);
  writeHost<float>(layout::kScreenZ, kNearScreenZ);
  writeHost<float>(layout::kScreenRhw, kRecipNearClip);
  g_draws.clear();
  g_drawFrame = 0;
}

raster::Target screenPicture(std::uint32_t background) {
  raster::Target t = raster::makeTarget(screenWidth(), screenHeight(), false);
  raster::clear(t, background);
  for (const ScreenDraw& d : g_draws) {
    // Other primitive types stay in the record for a reader to see but are left out of the
    // picture, as the vertices are only read in threes.
    if (d.primitive != kTriangleList) continue;
    raster::State s;
    s.perspective = false;
    // A rectangle's record holds the blending its routine always uses.
    s.blend = d.blend;
    s.srcBlend = static_cast<std::uint8_t>(d.srcBlend);
    s.dstBlend = static_cast<std::uint8_t>(d.dstBlend);
    // The state points to the texture view, and the view to these pixels, so both are declared
    // outside the block below to outlive it until the triangles are drawn.
    std::vector<std::uint32_t> pixels;
    raster::Texture tex;
    if (d.raster) {
      const RasterInfo info = rasterInfo(d.raster);
      pixels = rasterPixels(d.raster);
      // A raster that has died since the draw, or has no pixels, leaves the texture unset.
      if (info.live && !pixels.empty()) {
        // The filter mode goes back into the low byte under fixed upper bits: mode 2 gives 0x3302.
        tex = raster::textureView(pixels.data(), info.width, info.height, 0x3300 | (d.filter & 0xFF));
        s.texture = &tex;
      }
    }
    std::vector<raster::Vertex> v(d.vertices.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      const ScreenVertex& p = d.vertices[i];
      v[i] = {p.x, p.y, p.z, p.rhw, p.color, p.u, p.v};
    }
    raster::drawTriangles(t, s, v.data(), v.size());
  }
  return t;
}

}  // namespace hostsim
