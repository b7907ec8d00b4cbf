#include "picture.h"

#include <algorithm>
#include <cmath>

#include "clumps.h"
#include "common/png.h"
#include "engine.h"
#include "queries.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr int kPanelWidth = 336;
constexpr int kPanelHeight = 504;
constexpr float kPixelsPerMetre = 240.0f;
constexpr float kBelowGround = 0.05f;  // metres of ground shown under the soles

struct Skinned {
  std::vector<Vec3> positions, normals;
  std::vector<Vec3> weightColor;
  std::vector<std::uint16_t> triangles;  // four words a triangle
  std::vector<Vec3> materialColor;
};

Vec3 boneColor(int node) {
  // Neighbouring nodes get far-apart hues.
  const float h = std::fmod(static_cast<float>(node) * 0.618034f, 1.0f) * 6.0f;
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  const int sector = static_cast<int>(h);
  const Vec3 table[6] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return table[sector % 6];
}

bool skin(std::uint32_t ped, Skinned* out) {
  SkinnedGeometry g;
  if (!readSkinnedGeometry(pedGeometry(ped), &g) || !pedHierarchy(ped)) return false;
  const int nodes = pedNodeCount(ped);
  if (g.boneCount > nodes) return false;
  std::vector<Mat> bones;
  for (int k = 0; k < g.boneCount; ++k) bones.push_back(compose(nodeMatrix(ped, k), g.inverseBind[k]));
  for (int v = 0; v < g.vertexCount; ++v) {
    Vec3 p, n, c;
    for (int i = 0; i < 4; ++i) {
      const float w = g.weights[4 * v + i];
      if (w <= 0) continue;
      const int b = g.boneIndices[4 * v + i];
      if (b >= g.boneCount) continue;
      p = p + apply(bones[b], g.positions[v]) * w;
      if (g.normals) n = n + applyDir(bones[b], g.normals[v]) * w;
      c = c + boneColor(b) * w;
    }
    out->positions.push_back(p);
    out->normals.push_back(unit(n));
    out->weightColor.push_back(c);
  }
  out->triangles.assign(g.triangles, g.triangles + 4 * g.triangleCount);
  for (std::uint32_t m : g.materials) {
    const MaterialInfo info = materialInfo(m);
    out->materialColor.push_back({info.rgba[0] / 255.0f, info.rgba[1] / 255.0f, info.rgba[2] / 255.0f});
  }
  return true;
}

// One view: screen right and the direction toward the viewer, z up.
struct View {
  Vec3 right, toward;
};

void background(Picture& pic, int x0, float groundRow) {
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = x0; x < x0 + kPanelWidth; ++x) {
      std::uint8_t* px = &pic.rgb[3 * (static_cast<std::size_t>(y) * pic.width + x)];
      const bool ground = static_cast<float>(y) >= groundRow;
      const float t = static_cast<float>(y) / kPanelHeight;
      px[0] = ground ? 92 : static_cast<std::uint8_t>(170 + 40 * t);
      px[1] = ground ? 104 : static_cast<std::uint8_t>(190 + 30 * t);
      px[2] = ground ? 82 : static_cast<std::uint8_t>(215 + 20 * t);
      if (x == x0 + kPanelWidth - 1) px[0] = px[1] = px[2] = 40;  // a rule between panels
    }
  }
}

void draw(Picture& pic, int x0, const Skinned& s, const View& view, Vec3 centre, float topZ, bool weights) {
  std::vector<float> depth(static_cast<std::size_t>(kPanelWidth) * kPanelHeight, -1e30f);
  const Vec3 light = unit(view.toward * 0.8f + view.right * -0.35f + Vec3{0, 0, 0.6f});
  const std::size_t n = s.positions.size();
  std::vector<float> sx(n), sy(n), sz(n), shade(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d = s.positions[i] - centre;
    sx[i] = kPanelWidth * 0.5f + dot(d, view.right) * kPixelsPerMetre;
    sy[i] = (topZ - s.positions[i].z) * kPixelsPerMetre;
    sz[i] = dot(d, view.toward);
    shade[i] = 0.35f + 0.65f * std::max(0.0f, dot(s.normals[i], light));
  }
  for (std::size_t t = 0; t + 3 < s.triangles.size(); t += 4) {
    const std::uint16_t a = s.triangles[t], b = s.triangles[t + 1], c = s.triangles[t + 2];
    const std::uint16_t mat = s.triangles[t + 3];
    if (a >= n || b >= n || c >= n) continue;
    const float area = (sx[b] - sx[a]) * (sy[c] - sy[a]) - (sx[c] - sx[a]) * (sy[b] - sy[a]);
    if (std::fabs(area) < 1e-9f) continue;
    const int minX = std::max(0, static_cast<int>(std::floor(std::min({sx[a], sx[b], sx[c]}))));
    const int maxX = std::min(kPanelWidth - 1, static_cast<int>(std::ceil(std::max({sx[a], sx[b], sx[c]}))));
    const int minY = std::max(0, static_cast<int>(std::floor(std::min({sy[a], sy[b], sy[c]}))));
    const int maxY = std::min(kPanelHeight - 1, static_cast<int>(std::ceil(std::max({sy[a], sy[b], sy[c]}))));
    const Vec3 base = mat < s.materialColor.size() ? s.materialColor[mat] : Vec3{1, 0, 1};
    for (int y = minY; y <= maxY; ++y) {
      for (int x = minX; x <= maxX; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float wa = ((sx[b] - px) * (sy[c] - py) - (sx[c] - px) * (sy[b] - py)) / area;
        const float wb = ((sx[c] - px) * (sy[a] - py) - (sx[a] - px) * (sy[c] - py)) / area;
        const float wc = 1.0f - wa - wb;
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const float z = wa * sz[a] + wb * sz[b] + wc * sz[c];
        float& seen = depth[static_cast<std::size_t>(y) * kPanelWidth + x];
        if (z <= seen) continue;
        seen = z;
        const float light = wa * shade[a] + wb * shade[b] + wc * shade[c];
        const Vec3 color = weights ? (s.weightColor[a] * wa + s.weightColor[b] * wb + s.weightColor[c] * wc) : base;
        std::uint8_t* out = &pic.rgb[3 * (static_cast<std::size_t>(y) * pic.width + x0 + x)];
        out[0] = static_cast<std::uint8_t>(std::min(255.0f, color.x * light * 255.0f));
        out[1] = static_cast<std::uint8_t>(std::min(255.0f, color.y * light * 255.0f));
        out[2] = static_cast<std::uint8_t>(std::min(255.0f, color.z * light * 255.0f));
      }
    }
  }
}

}  // namespace

std::vector<Vec3> skinnedPositions(std::uint32_t ped) {
  Skinned s;
  return skin(ped, &s) ? s.positions : std::vector<Vec3>{};
}

Picture pedPicture(std::uint32_t ped) {
  Picture pic;
  Skinned s;
  if (!entityMatrix(ped) || !skin(ped, &s)) return pic;
  pic.width = 3 * kPanelWidth;
  pic.height = kPanelHeight;
  pic.rgb.assign(static_cast<std::size_t>(pic.width) * pic.height * 3, 0);
  const Vec3 at = entityPosition(ped);
  bool found = false;
  const float ground = groundUnder(at, &found);
  const float floor = found ? ground : at.z - 1.0f;
  const float topZ = floor - kBelowGround + kPanelHeight / kPixelsPerMetre;
  const float groundRow = (topZ - floor) * kPixelsPerMetre;
  const View front = {{-1, 0, 0}, {0, 1, 0}};
  const View side = {{0, 1, 0}, {1, 0, 0}};
  // The views turn with the ped, so that "front" is its own front.
  const Mat m = matrixOf(ped);
  const View turnedFront = {applyDir(m, front.right), applyDir(m, front.toward)};
  const View turnedSide = {applyDir(m, side.right), applyDir(m, side.toward)};
  for (int panel = 0; panel < 3; ++panel) background(pic, panel * kPanelWidth, groundRow);
  draw(pic, 0, s, turnedFront, at, topZ, false);
  draw(pic, kPanelWidth, s, turnedSide, at, topZ, false);
  draw(pic, 2 * kPanelWidth, s, turnedFront, at, topZ, true);
  return pic;
}

bool writePicture(const Picture& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  return png::write(path.c_str(), picture.width, picture.height, 3, picture.rgb.data());
}

}  // namespace hostsim
