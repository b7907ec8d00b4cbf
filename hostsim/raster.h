#pragma once
// The stand-in's one software rasteriser: what the game would put on the screen, drawn into a
// picture for people and tests. Three kinds of work share it: the flat 2-D triangles of a HUD
// (already in screen pixels), the peds' skinned geometry seen from a camera with a depth buffer,
// and immediate-mode batches of blended, textured quads.
//
// Screen space: x right and y down in pixels; pixel (i, j) is sampled at its centre
// (i + 0.5, j + 0.5); an edge through a centre belongs to the triangle on its top or left
// side only, so triangles that share an edge touch every pixel once. Vertices snap to 1/256
// pixel. Colours are 0xAARRGGBB words everywhere, as the engine's 32-bit rasters hold them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostmath.h"

namespace hostsim::raster {

// A colour buffer, rows from the top, and an optional depth buffer (0 near, 1 far).
struct Target {
  int width = 0, height = 0;
  std::vector<std::uint32_t> color;
  std::vector<float> depth;  // empty: no depth buffer

  std::uint32_t at(int x, int y) const { return color[static_cast<std::size_t>(y) * width + x]; }
};
Target makeTarget(int width, int height, bool withDepth);
void clear(Target& target, std::uint32_t color, float depth = 1.0f);

enum class Filter : std::uint8_t { Nearest, Linear };
enum class Address : std::uint8_t { Wrap, Mirror, Clamp };

// A view of 32-bit pixels (the caller keeps them alive while drawing).
struct Texture {
  const std::uint32_t* pixels = nullptr;  // width x height, rows from the top
  int width = 0, height = 0;
  Filter filter = Filter::Nearest;
  Address addressU = Address::Wrap, addressV = Address::Wrap;
};
// The engine's filter-and-addressing word: the filter mode in the low byte (1 nearest, 2 linear;
// the mipmapped modes read as their base filter), U addressing in bits 8..11 and V in 12..15
// (1 wrap, 2 mirror, 3 clamp, 4 border read as clamp).
Texture textureView(const std::uint32_t* pixels, int width, int height, std::uint32_t filterAddressing);
// The texel the texture gives at (u, v), with its filter and addressing.
std::uint32_t sample(const Texture& texture, float u, float v);

struct Vertex {
  float x = 0, y = 0;  // pixels
  float z = 0;         // depth, 0 near .. 1 far
  float rhw = 1;       // 1 / w of the projection; 1 for flat work
  std::uint32_t color = 0xFFFFFFFF;
  float u = 0, v = 0;
};

// Blend factors, numbered as the engine's render states number them.
enum BlendFactor : std::uint8_t {
  kBlendZero = 1,
  kBlendOne = 2,
  kBlendSrcColor = 3,
  kBlendInvSrcColor = 4,
  kBlendSrcAlpha = 5,
  kBlendInvSrcAlpha = 6,
  kBlendDestAlpha = 7,
  kBlendInvDestAlpha = 8,
  kBlendDestColor = 9,
  kBlendInvDestColor = 10,
  kBlendSrcAlphaSat = 11,
};

// Which on-screen winding is dropped.
enum class Cull : std::uint8_t { None, Clockwise, CounterClockwise };

struct State {
  const Texture* texture = nullptr;  // null: the vertex colour alone
  bool blend = false;                // off: the fragment replaces the pixel
  std::uint8_t srcBlend = kBlendSrcAlpha, dstBlend = kBlendInvSrcAlpha;
  bool depthTest = false;   // passes at or nearer than the stored depth; needs a depth buffer
  bool depthWrite = false;  // needs a depth buffer
  bool perspective = true;  // colours and texture coordinates interpolated with rhw
  Cull cull = Cull::None;
};

// The fragment's colour is the texel times the vertex colour, channel by channel.
void drawTriangle(Target& target, const State& state, const Vertex& a, const Vertex& b, const Vertex& c);
// A triangle list: every three vertices one triangle.
void drawTriangles(Target& target, const State& state, const Vertex* vertices, std::size_t count);
// A triangle list by index; an index outside the vertices drops its triangle.
void drawIndexed(Target& target, const State& state, const Vertex* vertices, std::size_t vertexCount,
                 const std::uint16_t* indices, std::size_t indexCount);

// ---- From the world -----------------------------------------------------------------

// A view of the world: screen right, screen up and the direction into the screen as unit
// vectors, perspective (focal length in pixels) or orthographic (pixels per metre).
struct Camera {
  Vec3 eye, right{1, 0, 0}, up{0, 0, 1}, forward{0, 1, 0};
  bool orthographic = false;
  float focal = 500;  // perspective: pixels at one metre; orthographic: pixels per metre
  float centreX = 0, centreY = 0;
  float nearZ = 0.05f, farZ = 200.0f;
};
// A perspective camera at eye looking at target, z up unless the view runs along it.
Camera lookAt(Vec3 eye, Vec3 target, float verticalFovRadians, int width, int height);
// An orthographic camera looking along `forward` through `centre` from `back` metres behind it.
Camera orthoView(Vec3 centre, Vec3 forward, float pixelsPerMetre, int width, int height, float back = 50.0f);

struct WorldVertex {
  Vec3 p;
  std::uint32_t color = 0xFFFFFFFF;
  float u = 0, v = 0;
};
// The world point on the screen; false outside the near and far planes.
bool project(const Camera& camera, Vec3 world, Vertex* out);
// A world triangle cut to the near and far planes and to a band around the screen, then drawn.
void drawWorldTriangle(Target& target, const State& state, const Camera& camera, const WorldVertex& a,
                       const WorldVertex& b, const WorldVertex& c);

// ---- Out ------------------------------------------------------------------------------

// The colours as RGB bytes (alpha dropped: the screen shows none), rows from the top.
std::vector<std::uint8_t> rgbBytes(const Target& target);
bool writePng(const Target& target, const std::string& path);

}  // namespace hostsim::raster
