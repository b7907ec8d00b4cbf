/*
 * Draws triangles into a memory picture, either straight from screen pixels or from world space
 * through a camera. World triangles are moved into the camera's frame, cut by six planes,
 * projected and handed to drawTriangle as a fan. drawTriangle decides coverage with exact integer
 * edge values, while floats carry depth, colour and texture coordinates; each covered pixel then
 * goes through the depth test, sample and the blend. No state is kept between calls: everything
 * lives in the Target, State and Camera the caller passes.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>

#include "common/png.h"

namespace hostsim::raster {
namespace {

constexpr int kSubBits = 8;  // vertices snap to 1/256 pixel
constexpr std::int64_t kSub = 1 << kSubBits;
// Farther out than this a screen vertex is refused: the fixed-point edge products stay exact.
constexpr float kMaxCoordinate = 32000.0f;
// How far beyond the screen's edges a world triangle may reach before it is cut.
constexpr float kGuardBand = 1024.0f;

// Division in C++ rounds towards zero, which would pull negative coordinates the wrong way. Here
// -1 / 256 gives -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

float channel(std::uint32_t c, int shift) { return static_cast<float>((c >> shift) & 0xFF); }

std::uint32_t toByte(float v) {
  // Written as a negated comparison so that NaN also ends up as 0 and never reaches the integer
  // conversion.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint32_t>(v + 0.5f);
}

std::uint32_t pack(float a, float r, float g, float b) {
  return (toByte(a) << 24) | (toByte(r) << 16) | (toByte(g) << 8) | toByte(b);
}

int address(int i, int n, Address mode) {
  switch (mode) {
    case Address::Clamp: return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case Address::Mirror: {
      // The pattern repeats every 2n texels, the second half read backwards. With n = 4, index 4
      // reads texel 3, and index -1 becomes 7 and reads texel 0.
      int m = i % (2 * n);
      if (m < 0) m += 2 * n;
      return m < n ? m : 2 * n - 1 - m;
    }
    case Address::Wrap:
    default: {
      const int m = i % n;
      return m < 0 ? m + n : m;
    }
  }
}

// Texel coordinates far outside any texture wrap or clamp the same as nearer ones; keeping them
// small keeps the conversion to int defined.
float tame(float f) {
  // NaN is the one value unequal to itself; it has to be caught before the clamp, since converting
  // it to int is undefined.
  if (!(f == f)) return 0.0f;
  return std::max(-1.0e6f, std::min(1.0e6f, f));
}

std::uint32_t texel(const Texture& t, int x, int y) {
  return t.pixels[static_cast<std::size_t>(address(y, t.height, t.addressV)) * t.width +
                  address(x, t.width, t.addressU)];
}

// Blend factors for the colour channels (rgb) and the alpha channel.
void factor(std::uint8_t f, const float src[4], const float dst[4], float out[4]) {
  // src and dst are a, r, g, b in 0..1.
  for (int k = 0; k < 4; ++k) {
    float v = 0.0f;
    switch (f) {
      case kBlendZero: v = 0.0f; break;
      case kBlendOne: v = 1.0f; break;
      case kBlendSrcColor: v = src[k]; break;
      case kBlendInvSrcColor: v = 1.0f - src[k]; break;
      case kBlendSrcAlpha: v = src[0]; break;
      case kBlendInvSrcAlpha: v = 1.0f - src[0]; break;
      case kBlendDestAlpha: v = dst[0]; break;
      case kBlendInvDestAlpha: v = 1.0f - dst[0]; break;
      case kBlendDestColor: v = dst[k]; break;
      case kBlendInvDestColor: v = 1.0f - dst[k]; break;
      // The saturating factor applies to the colours only; alpha, at k = 0, keeps a factor of one.
      case kBlendSrcAlphaSat: v = k == 0 ? 1.0f : std::min(src[0], 1.0f - dst[0]); break;
      default: v = 0.0f; break;
    }
    out[k] = v;
  }
}

std::uint32_t blendPixel(const State& s, const float src255[4], std::uint32_t dstPixel) {
  const float inv = 1.0f / 255.0f;
  const float src[4] = {src255[0] * inv, src255[1] * inv, src255[2] * inv, src255[3] * inv};
  const float dst[4] = {channel(dstPixel, 24) * inv, channel(dstPixel, 16) * inv, channel(dstPixel, 8) * inv,
                        channel(dstPixel, 0) * inv};
  float fs[4], fd[4];
  factor(s.srcBlend, src, dst, fs);
  factor(s.dstBlend, src, dst, fd);
  float out[4];
  // Alpha is blended with the same factors as the colours. Sums outside the range are not clamped
  // here but in pack.
  for (int k = 0; k < 4; ++k) out[k] = (src[k] * fs[k] + dst[k] * fd[k]) * 255.0f;
  return pack(out[0], out[1], out[2], out[3]);
}

bool usable(const Vertex& v, bool perspective) {
  // The negated comparisons reject NaN as well as values that are too large; a plain greater-than
  // test would let NaN through to the fixed-point conversion.
  if (!(std::fabs(v.x) <= kMaxCoordinate) || !(std::fabs(v.y) <= kMaxCoordinate)) return false;
  if (!std::isfinite(v.z)) return false;
  return !perspective || (v.rhw > 0.0f && std::isfinite(v.rhw));
}

// A vertex in the camera's frame during cutting: x right, y up, z into the screen.
struct CamVert {
  float p[3];
  float attr[6];  // a, r, g, b, u, v
};

CamVert toCamera(const Camera& cam, const WorldVertex& w) {
  const Vec3 d = w.p - cam.eye;
  CamVert v;
  v.p[0] = dot(d, cam.right);
  v.p[1] = dot(d, cam.up);
  v.p[2] = dot(d, cam.forward);
  v.attr[0] = channel(w.color, 24);
  v.attr[1] = channel(w.color, 16);
  v.attr[2] = channel(w.color, 8);
  v.attr[3] = channel(w.color, 0);
  v.attr[4] = w.u;
  v.attr[5] = w.v;
  return v;
}

// A plane a·p + d ≥ 0 in the camera's frame.
struct Plane {
  float a[3];
  float d;
  float at(const CamVert& v) const { return a[0] * v.p[0] + a[1] * v.p[1] + a[2] * v.p[2] + d; }
};

int cameraPlanes(const Camera& c, Plane out[6]) {
  // Half the screen plus the band, measured from the centre. For a 640-pixel width centred at 320
  // this is 1344, so x may run from -1024 to 1664.
  const float bx = c.centreX + kGuardBand, by = c.centreY + kGuardBand;
  const float f = c.focal;
  // The near plane keeps z at nearZ or beyond, which is what lets screenOf divide by z in a
  // perspective view.
  out[0] = {{0, 0, 1}, -c.nearZ};
  out[1] = {{0, 0, -1}, c.farZ};
  if (c.orthographic) {
    out[2] = {{-f, 0, 0}, bx};
    out[3] = {{f, 0, 0}, bx};
    out[4] = {{0, -f, 0}, by};
    out[5] = {{0, f, 0}, by};
  } else {
    // The limit f * x / z <= bx is multiplied through by z, so it becomes a plane through the eye
    // and needs no division before the cut. The orthographic planes above have no z term because
    // depth does not move a point on the screen.
    out[2] = {{-f, 0, bx}, 0};
    out[3] = {{f, 0, bx}, 0};
    out[4] = {{0, -f, by}, 0};
    out[5] = {{0, f, by}, 0};
  }
  return 6;
}

Vertex screenOf(const Camera& c, const CamVert& v) {
  Vertex s;
  const float zc = v.p[2];
  if (c.orthographic) {
    s.x = c.centreX + c.focal * v.p[0];
    // Camera y points up and screen y points down, hence the minus sign.
    s.y = c.centreY - c.focal * v.p[1];
    s.rhw = 1.0f;
    s.z = (zc - c.nearZ) / (c.farZ - c.nearZ);
  } else {
    s.x = c.centreX + c.focal * v.p[0] / zc;
    s.y = c.centreY - c.focal * v.p[1] / zc;
    s.rhw = 1.0f / zc;
    // Gives 0 at nearZ and 1 at farZ. It is linear in 1 / z, so drawTriangle can interpolate it
    // straight across the screen without the perspective division that colours need.
    s.z = c.farZ / (c.farZ - c.nearZ) * (1.0f - c.nearZ / zc);
  }
  s.color = pack(v.attr[0], v.attr[1], v.attr[2], v.attr[3]);
  s.u = v.attr[4];
  s.v = v.attr[5];
  return s;
}

}  // namespace

Target makeTarget(int width, int height, bool withDepth) {
  Target t;
  // A size of zero or less gives an empty target, which drawTriangle and writePng both turn away.
  if (width <= 0 || height <= 0) return t;
  t.width = width;
  t.height = height;
  t.color.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  if (withDepth) t.depth.assign(static_cast<std::size_t>(width) * height, 1.0f);
  return t;
}

void clear(Target& target, std::uint32_t color, float depth) {
  std::fill(target.color.begin(), target.color.end(), color);
  std::fill(target.depth.begin(), target.depth.end(), depth);
}

Texture textureView(const std::uint32_t* pixels, int width, int height, std::uint32_t filterAddressing) {
  Texture t;
  t.pixels = pixels;
  t.width = width;
  t.height = height;
  const std::uint32_t filter = filterAddressing & 0xFF;
  // 2 linear, 4 linear with the nearest mipmap, 6 linear between mipmaps: all read linearly.
  t.filter = (filter == 2 || filter == 4 || filter == 6) ? Filter::Linear : Filter::Nearest;
  auto mode = [](std::uint32_t m) {
    return m == 2 ? Address::Mirror : (m == 3 || m == 4) ? Address::Clamp : Address::Wrap;
  };
  t.addressU = mode((filterAddressing >> 8) & 0xF);
  t.addressV = mode((filterAddressing >> 12) & 0xF);
  return t;
}

std::uint32_t sample(const Texture& t, float u, float v) {
  // An unusable texture reads as opaque white, which leaves the vertex colour unchanged when
  // multiplied.
  if (!t.pixels || t.width <= 0 || t.height <= 0) return 0xFFFFFFFFu;
  if (t.filter == Filter::Nearest) {
    const int x = static_cast<int>(std::floor(tame(u * t.width)));
    const int y = static_cast<int>(std::floor(tame(v * t.height)));
    return texel(t, x, y);
  }
  // Texel centres lie at half positions, so half a texel is taken off before splitting into index
  // and fraction. With width 4 and u = 0.5, fx is 1.5: texels 1 and 2 are mixed equally.
  const float fx = tame(u * t.width - 0.5f), fy = tame(v * t.height - 0.5f);
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const int x0 = static_cast<int>(x0f), y0 = static_cast<int>(y0f);
  const float tx = fx - x0f, ty = fy - y0f;
  const std::uint32_t p00 = texel(t, x0, y0), p10 = texel(t, x0 + 1, y0);
  const std::uint32_t p01 = texel(t, x0, y0 + 1), p11 = texel(t, x0 + 1, y0 + 1);
  float out[4];
  for (int k = 0; k < 4; ++k) {
    const int shift = 24 - 8 * k;
    const float top = channel(p00, shift) + (channel(p10, shift) - channel(p00, shift)) * tx;
    const float bottom = channel(p01, shift) + (channel(p11, shift) - channel(p01, shift)) * tx;
    out[k] = top + (bottom - top) * ty;
  }
  return pack(out[0], out[1], out[2], out[3]);
}

void drawTriangle(Target& target, const State& state, const Vertex& a, const Vertex& b0, const Vertex& c0) {
  if (target.width <= 0 || target.height <= 0) return;
  if (!usable(a, state.perspective) || !usable(b0, state.perspective) || !usable(c0, state.perspective))
    return;
  auto fixed = [](float f) { return static_cast<std::int64_t>(std::lrint(f * static_cast<float>(kSub))); };
  const Vertex* v[3] = {&a, &b0, &c0};
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = fixed(v[i]->x);
    Y[i] = fixed(v[i]->y);
  }
  // Twice the signed area in sub-pixel units. With y pointing down, a triangle that runs clockwise
  // on the screen comes out negative, which is what the two cull tests rely on.
  std::int64_t area = (X[2] - X[0]) * (Y[1] - Y[0]) - (Y[2] - Y[0]) * (X[1] - X[0]);
  if (area == 0) return;
  if (state.cull == Cull::Clockwise && area < 0) return;
  if (state.cull == Cull::CounterClockwise && area > 0) return;
  // Swapping two corners makes the area positive, so inside means non-negative for all three
  // edges. Culling must come first, because the original winding is lost here. The vertex pointers
  // move along with the coordinates to keep attributes matched.
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }

  // Candidate pixels: those whose centres lie in the bounding box.
  const std::int64_t half = kSub / 2;
  // The lower bound rounds up and the upper one rounds down to a pixel centre. A left edge at x =
  // 1.5 is 384 in fixed point and gives pixel 1, whose centre lies exactly there; 385 gives pixel
  // 2. Clamping to the target keeps the row accesses below in range.
  const std::int64_t minX =
      std::max<std::int64_t>(0, floorDiv(std::min({X[0], X[1], X[2]}) - half + kSub - 1, kSub));
  const std::int64_t maxX =
      std::min<std::int64_t>(target.width - 1, floorDiv(std::max({X[0], X[1], X[2]}) - half, kSub));
  const std::int64_t minY =
      std::max<std::int64_t>(0, floorDiv(std::min({Y[0], Y[1], Y[2]}) - half + kSub - 1, kSub));
  const std::int64_t maxY =
      std::min<std::int64_t>(target.height - 1, floorDiv(std::max({Y[0], Y[1], Y[2]}) - half, kSub));
  if (minX > maxX || minY > maxY) return;

  // Edge k runs from vertex k + 1 to vertex k + 2 and weighs vertex k.
  std::int64_t stepX[3], stepY[3], rowStart[3], bias[3];
  const std::int64_t px = minX * kSub + half, py = minY * kSub + half;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    // The edge value at the first pixel centre. The three values add up to the area at any point,
    // so dividing them by it gives the weights of the three corners.
    rowStart[k] = (px - X[i]) * dy - (py - Y[i]) * dx;
    // An edge value is linear in x and y, so moving by one pixel adds a constant and the loops
    // need no further multiplication.
    stepX[k] = dy * kSub;
    stepY[k] = -dx * kSub;
    // With the winding made positive, left edges run downwards and top edges run towards the left.
    // Edge values are integers, so the bias of -1 turns the test from at least 0 into above 0.
    const bool topLeft = dy > 0 || (dy == 0 && dx < 0);
    bias[k] = topLeft ? 0 : -1;  // a centre on a bottom or right edge is left to the neighbour
  }

  // Attributes per vertex: a, r, g, b, u, v, premultiplied by rhw when perspective.
  const bool persp = state.perspective;
  float q[3][6], rhw[3], z[3];
  for (int k = 0; k < 3; ++k) {
    const Vertex& s = *v[k];
    const float w = persp ? s.rhw : 1.0f;
    q[k][0] = channel(s.color, 24) * w;
    q[k][1] = channel(s.color, 16) * w;
    q[k][2] = channel(s.color, 8) * w;
    q[k][3] = channel(s.color, 0) * w;
    q[k][4] = s.u * w;
    q[k][5] = s.v * w;
    rhw[k] = w;
    z[k] = s.z;
  }
  const float invArea = 1.0f / static_cast<float>(area);
  const float dl[3] = {static_cast<float>(stepX[0]) * invArea, static_cast<float>(stepX[1]) * invArea,
                       static_cast<float>(stepX[2]) * invArea};
  // A target without a depth buffer turns off both the test and the write, whatever the state asks
  // for.
  const bool useDepth = !target.depth.empty() && (state.depthTest || state.depthWrite);

  for (std::int64_t y = minY; y <= maxY; ++y) {
    std::int64_t e[3] = {rowStart[0], rowStart[1], rowStart[2]};
    float l[3] = {static_cast<float>(e[0]) * invArea, static_cast<float>(e[1]) * invArea,
                  static_cast<float>(e[2]) * invArea};
    std::uint32_t* row = &target.color[static_cast<std::size_t>(y) * target.width];
    float* depthRow = useDepth ? &target.depth[static_cast<std::size_t>(y) * target.width] : nullptr;
    for (std::int64_t x = minX; x <= maxX; ++x) {
      // Coverage uses only the integers. The floats in l gather small rounding errors along the
      // row, which may shift a colour slightly but cannot open a gap or draw a shared edge twice.
      if (e[0] + bias[0] >= 0 && e[1] + bias[1] >= 0 && e[2] + bias[2] >= 0) {
        const float depth = l[0] * z[0] + l[1] * z[1] + l[2] * z[2];
        // Equal depth passes, so a later triangle at the same depth draws over an earlier one.
        if (!depthRow || !state.depthTest || depth <= depthRow[x]) {
          const float w = l[0] * rhw[0] + l[1] * rhw[1] + l[2] * rhw[2];
          // Attributes were multiplied by rhw at the corners and so vary linearly on the screen;
          // dividing by the interpolated rhw recovers the true value at this pixel.
          const float inv = persp && w > 0.0f ? 1.0f / w : 1.0f;
          float f[6];
          for (int n = 0; n < 6; ++n) f[n] = (l[0] * q[0][n] + l[1] * q[1][n] + l[2] * q[2][n]) * inv;
          if (state.texture) {
            const std::uint32_t t = sample(*state.texture, f[4], f[5]);
            const float k = 1.0f / 255.0f;
            f[0] *= channel(t, 24) * k;
            f[1] *= channel(t, 16) * k;
            f[2] *= channel(t, 8) * k;
            f[3] *= channel(t, 0) * k;
          }
          row[x] = state.blend ? blendPixel(state, f, row[x]) : pack(f[0], f[1], f[2], f[3]);
          // Depth is written for each fragment that passes, even a fully transparent one, since
          // there is no alpha test.
          if (depthRow && state.depthWrite) depthRow[x] = depth;
        }
      }
      // The step must also be taken for pixels that were not covered or failed the depth test, or
      // the rest of the row would use stale values.
      for (int k = 0; k < 3; ++k) {
        e[k] += stepX[k];
        l[k] += dl[k];
      }
    }
    for (int k = 0; k < 3; ++k) rowStart[k] += stepY[k];
  }
}

void drawTriangles(Target& target, const State& state, const Vertex* vertices, std::size_t count) {
  // One or two vertices left over at the end are ignored.
  for (std::size_t i = 0; i + 2 < count; i += 3)
    drawTriangle(target, state, vertices[i], vertices[i + 1], vertices[i + 2]);
}

void drawIndexed(Target& target, const State& state, const Vertex* vertices, std::size_t vertexCount,
                 const std::uint16_t* indices, std::size_t indexCount) {
  for (std::size_t i = 0; i + 2 < indexCount; i += 3) {
    const std::uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
    drawTriangle(target, state, vertices[a], vertices[b], vertices[c]);
  }
}

Camera lookAt(Vec3 eye, Vec3 target, float verticalFovRadians, int width, int height) {
  Camera c;
  c.eye = eye;
  c.forward = unit(target - eye);
  Vec3 side = cross(c.forward, {0, 0, 1});
  // Looking straight up or down makes the cross product with z vanish, and unit would have no
  // direction to work from; the y axis then takes its place.
  if (length(side) < 1e-4f) side = cross(c.forward, {0, 1, 0});
  c.right = unit(side);
  c.up = cross(c.right, c.forward);
  c.centreX = width * 0.5f;
  c.centreY = height * 0.5f;
  // Half the height divided by the tangent of half the angle. A height of 480 and a field of 90
  // degrees give 240 / 1 = 240 pixels.
  c.focal = c.centreY / std::tan(verticalFovRadians * 0.5f);
  return c;
}

Camera orthoView(Vec3 centre, Vec3 forward, float pixelsPerMetre, int width, int height, float back) {
  Camera c;
  c.forward = unit(forward);
  Vec3 side = cross(c.forward, {0, 0, 1});
  if (length(side) < 1e-4f) side = cross(c.forward, {0, 1, 0});
  c.right = unit(side);
  c.up = cross(c.right, c.forward);
  c.eye = centre - c.forward * back;
  c.orthographic = true;
  c.focal = pixelsPerMetre;
  c.centreX = width * 0.5f;
  c.centreY = height * 0.5f;
  c.nearZ = 0.0f;
  // The eye sits `back` behind the centre, so the visible depth reaches equally far in front of
  // and beyond it, and the centre itself lands at depth 0.5.
  c.farZ = 2.0f * back;
  return c;
}

bool project(const Camera& camera, Vec3 world, Vertex* out) {
  const CamVert v = toCamera(camera, {world, 0xFFFFFFFFu, 0, 0});
  // The range test is negated so NaN fails too. The extra check guards the division by z in
  // screenOf when a perspective camera has a near plane at or behind the eye.
  if (!(v.p[2] >= camera.nearZ && v.p[2] <= camera.farZ) || (!camera.orthographic && v.p[2] <= 0.0f))
    return false;
  *out = screenOf(camera, v);
  return true;
}

void drawWorldTriangle(Target& target, const State& state, const Camera& camera, const WorldVertex& a,
                       const WorldVertex& b, const WorldVertex& c) {
  // Each plane cuts a polygon of n corners into at most n + 1.
  constexpr int kMax = 3 + 6;
  CamVert poly[kMax], next[kMax];
  int n = 3;
  poly[0] = toCamera(camera, a);
  poly[1] = toCamera(camera, b);
  poly[2] = toCamera(camera, c);
  Plane planes[6];
  const int planeCount = cameraPlanes(camera, planes);
  for (int p = 0; p < planeCount && n >= 3; ++p) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const CamVert& s = poly[i];
      const CamVert& e = poly[(i + 1) % n];
      const float ds = planes[p].at(s), de = planes[p].at(e);
      // One non-finite distance drops the whole triangle, since a cut computed from it would
      // spread the bad value to new corners.
      if (!std::isfinite(ds) || !std::isfinite(de)) return;
      if (ds >= 0) next[m++] = s;
      if ((ds >= 0) != (de >= 0)) {
        // The ends lie on different sides, so the divisor cannot be zero. Distances of 1 and -3
        // give t = 0.25, a quarter of the way along the edge. Attributes are mixed before
        // projection, where they still vary linearly.
        const float t = ds / (ds - de);
        CamVert cut;
        for (int k = 0; k < 3; ++k) cut.p[k] = s.p[k] + (e.p[k] - s.p[k]) * t;
        for (int k = 0; k < 6; ++k) cut.attr[k] = s.attr[k] + (e.attr[k] - s.attr[k]) * t;
        next[m++] = cut;
      }
    }
    n = m;
    std::copy(next, next + n, poly);
  }
  if (n < 3) return;
  Vertex screen[kMax];
  for (int i = 0; i < n; ++i) screen[i] = screenOf(camera, poly[i]);
  // Cutting a triangle by planes leaves a convex polygon, so a fan from its first corner covers
  // it. The pieces keep the polygon's winding, so culling treats them alike, and blended pixels on
  // their shared edges are drawn once.
  for (int i = 1; i + 1 < n; ++i) drawTriangle(target, state, screen[0], screen[i], screen[i + 1]);
}

std::vector<std::uint8_t> rgbBytes(const Target& target) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(target.color.size() * 3);
  for (std::uint32_t c : target.color) {
    rgb.push_back(static_cast<std::uint8_t>(c >> 16));
    rgb.push_back(static_cast<std::uint8_t>(c >> 8));
    rgb.push_back(static_cast<std::uint8_t>(c));
  }
  return rgb;
}

bool writePng(const Target& target, const std::string& path) {
  if (target.width <= 0 || target.height <= 0) return false;
  const std::vector<std::uint8_t> rgb = rgbBytes(target);
  return png::write(path.c_str(), target.width, target.height, 3, rgb.data());
}

}  // namespace hostsim::raster
