/*
 * Draws a ped's skinned mesh into plain RGB buffers. skin carries the vertices into the world
 * through the bones, and draw projects them without perspective onto one panel, with a depth
 * buffer to sort surfaces. pedPicture lays out three views of the present pose and a legend, while
 * poseStrip lays out two views of each recorded moment. Both size the whole image first and then
 * paint each panel from back to front: background, vehicle boxes where there are any, body, and
 * words and ticks on top.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "clumps.h"
#include "common/png.h"
#include "common/text.h"
#include "engine.h"
#include "humanoid.h"
#include "queries.h"
#include "world.h"

namespace hostsim {
namespace {

// At 240 pixels a metre, a panel shows 1.4 m across and 2.1 m in height.
constexpr int kPanelWidth = 336;
constexpr int kPanelHeight = 504;
constexpr float kPixelsPerMetre = 240.0f;
constexpr float kBelowGround = 0.05f;  // metres of ground shown under the soles
constexpr int kTextScale = 2;          // pixels a dot of the words
constexpr std::uint32_t kInk = 0xFF1E1E1E, kPaper = 0xFFF4F4F4;
constexpr int kTitleHeight = 24;  // the band of words above a strip
constexpr int kLegendWidth = 220;

// A mesh already in world space. The first three lists run in parallel, one entry a vertex, and
// draw indexes them all by the same number, so whoever fills one must fill the others. The fourth
// word of a triangle indexes materialColor.
struct Skinned {
  std::vector<Vec3> positions, normals;
  std::vector<Vec3> weightColor;
  std::vector<std::uint16_t> triangles;  // four words a triangle
  std::vector<Vec3> materialColor;
};

// Steps round the colour wheel by the golden ratio's fraction. Node 0 has h = 0 and is red; node 1
// has h = 3.708, so sector 3 and x = 0.292, a blue of (0, 0.292, 1).
Vec3 boneColor(int node) {
  // Neighbouring nodes get far-apart hues.
  const float h = std::fmod(static_cast<float>(node) * 0.618034f, 1.0f) * 6.0f;
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  const int sector = static_cast<int>(h);
  const Vec3 table[6] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return table[sector % 6];
}

// Borrows the picture's buffer, so it must be taken after rgb is sized and not kept past a resize.
text::RgbBytes pixelsOf(Picture& pic) { return {pic.rgb.data(), pic.width, pic.height}; }

// Packs opaque alpha, red, green and blue from the top byte down. Channels are clamped to 0 to 1
// and then truncated, so 0.5 becomes 127.
std::uint32_t argbOf(Vec3 c) {
  auto byte = [](float v) {
    return static_cast<std::uint32_t>(std::min(255.0f, std::max(0.0f, v * 255.0f)));
  };
  return 0xFF000000u | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

// Ticks at each `step` metres of height along a panel's left edge, each with its height.
void heightTicks(Picture& pic, int x0, int y0, int height, float topZ, float pixelsPerMetre, float step) {
  const text::RgbBytes px = pixelsOf(pic);
  // Starts at the highest multiple of step at or below topZ and walks down to the panel's foot.
  // The zero of the heights is the caller's choice: pedPicture passes topZ measured from the
  // floor, 2.05, and gets ticks from 2.0 to 0.0; poseStrip passes world heights.
  for (int k = static_cast<int>(std::floor(topZ / step)); k * step > topZ - height / pixelsPerMetre; --k) {
    const float z = k * step;
    const int y = static_cast<int>((topZ - z) * pixelsPerMetre);
    if (y < 0 || y >= height) continue;
    text::fill(px, x0, y0 + y, 9, 2, kInk);
    char words[16];
    std::snprintf(words, sizeof words, step < 1.0f ? "%.1f M" : "%.0f M", z);
    // Clear of the words at a panel's top.
    if (y >= 34 && y + 5 < height) text::draw(px, words, x0 + 12, y0 + y - 4, kTextScale, kInk);
  }
}

// The ped's mesh carried by the given node matrices (its skeleton's own when null).
bool skin(std::uint32_t ped, const Mat* nodeMatrices, Skinned* out) {
  SkinnedGeometry g;
  if (!readSkinnedGeometry(pedGeometry(ped), &g) || !pedHierarchy(ped)) return false;
  const int nodes = pedNodeCount(ped);
  // Bone k follows node k, so a geometry with more bones than the skeleton has nodes cannot be
  // posed. The checks come before the first write, so a false return leaves out untouched.
  if (g.boneCount > nodes) return false;
  std::vector<Mat> bones;
  for (int k = 0; k < g.boneCount; ++k) {
    // The inverse bind matrix applies first and takes a vertex from the bind pose into the bone's
    // own space; the node matrix then places it in the world.
    bones.push_back(compose(nodeMatrices ? nodeMatrices[k] : nodeMatrix(ped, k), g.inverseBind[k]));
  }
  for (int v = 0; v < g.vertexCount; ++v) {
    Vec3 p, n, c;
    for (int i = 0; i < 4; ++i) {
      const float w = g.weights[4 * v + i];
      // Unused influences have weight 0 and are passed over before their bone index is looked at.
      // The sums are not rescaled, so a vertex lands where it should only when its used weights
      // add up to 1. Weights of 0.75 and 0.25 mix position, normal and bone colour in that same
      // proportion.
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
  // Both must be unit vectors at right angles, since draw measures pixels along right and depth
  // along toward.
  Vec3 right, toward;
};

// Where a panel lies in the picture and how it is scaled.
struct Panel {
  int x0 = 0, y0 = 0;
  int width = kPanelWidth, height = kPanelHeight;
  float scale = kPixelsPerMetre;
  bool bottomRule = false;  // a rule under it too, for panels stacked in rows
};

// groundRow counts from the panel's own top, and a value past its height gives a panel of sky
// alone. Pixels are written unclipped, so the panel must lie inside the picture.
void background(Picture& pic, const Panel& p, float groundRow) {
  for (int y = 0; y < p.height; ++y) {
    for (int x = p.x0; x < p.x0 + p.width; ++x) {
      std::uint8_t* px = &pic.rgb[3 * (static_cast<std::size_t>(p.y0 + y) * pic.width + x)];
      const bool ground = static_cast<float>(y) >= groundRow;
      const float t = static_cast<float>(y) / p.height;
      px[0] = ground ? 92 : static_cast<std::uint8_t>(170 + 40 * t);
      px[1] = ground ? 104 : static_cast<std::uint8_t>(190 + 30 * t);
      px[2] = ground ? 82 : static_cast<std::uint8_t>(215 + 20 * t);
      // Rules between panels.
      if (x == p.x0 + p.width - 1 || (p.bottomRule && y == p.height - 1)) px[0] = px[1] = px[2] = 40;
    }
  }
}

void background(Picture& pic, int x0, float groundRow) {
  Panel p;
  p.x0 = x0;
  background(pic, p, groundRow);
}

void draw(Picture& pic, const Panel& panel, const Skinned& s, const View& view, Vec3 centre, float topZ,
          bool weights, std::vector<float>* shared = nullptr, float opacity = 1.0f) {
  // A shared depth buffer must hold width times height entries for this panel. Without one, the
  // mesh is sorted against itself only. Larger depths are nearer the viewer, so -1e30 stands for
  // nothing drawn yet.
  const int width = panel.width, height = panel.height;
  const float scale = panel.scale;
  const int x0 = panel.x0;
  std::vector<float> own;
  if (!shared) own.assign(static_cast<std::size_t>(width) * height, -1e30f);
  std::vector<float>& depth = shared ? *shared : own;
  // The light is fixed to the view rather than the world, coming from the viewer's side, a little
  // left and above, so front and side views are lit alike.
  const Vec3 light = unit(view.toward * 0.8f + view.right * -0.35f + Vec3{0, 0, 0.6f});
  const std::size_t n = s.positions.size();
  std::vector<float> sx(n), sy(n), sz(n), shade(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d = s.positions[i] - centre;
    // centre lands on the panel's middle column: with a width of 336 and 240 pixels a metre, a
    // vertex 0.5 m to the right falls at 168 + 120 = 288. Only topZ sets the row; the height of
    // centre plays no part.
    sx[i] = width * 0.5f + dot(d, view.right) * scale;
    sy[i] = (topZ - s.positions[i].z) * scale;
    sz[i] = dot(d, view.toward);
    shade[i] = 0.35f + 0.65f * std::max(0.0f, dot(s.normals[i], light));
  }
  for (std::size_t t = 0; t + 3 < s.triangles.size(); t += 4) {
    const std::uint16_t a = s.triangles[t], b = s.triangles[t + 1], c = s.triangles[t + 2];
    const std::uint16_t mat = s.triangles[t + 3];
    if (a >= n || b >= n || c >= n) continue;
    // Twice the signed area. The sign cancels in the divisions below, so triangles of either
    // winding are drawn and depth alone hides the far side. Slivers are skipped because their area
    // is the divisor.
    const float area = (sx[b] - sx[a]) * (sy[c] - sy[a]) - (sx[c] - sx[a]) * (sy[b] - sy[a]);
    if (std::fabs(area) < 1e-9f) continue;
    // Clipping to the panel keeps a body that reaches past its edge out of the neighbouring
    // panels.
    const int minX = std::max(0, static_cast<int>(std::floor(std::min({sx[a], sx[b], sx[c]}))));
    const int maxX = std::min(width - 1, static_cast<int>(std::ceil(std::max({sx[a], sx[b], sx[c]}))));
    const int minY = std::max(0, static_cast<int>(std::floor(std::min({sy[a], sy[b], sy[c]}))));
    const int maxY = std::min(height - 1, static_cast<int>(std::ceil(std::max({sy[a], sy[b], sy[c]}))));
    // A material number beyond the list shows as magenta.
    const Vec3 base = mat < s.materialColor.size() ? s.materialColor[mat] : Vec3{1, 0, 1};
    for (int y = minY; y <= maxY; ++y) {
      for (int x = minX; x <= maxX; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float wa = ((sx[b] - px) * (sy[c] - py) - (sx[c] - px) * (sy[b] - py)) / area;
        const float wb = ((sx[c] - px) * (sy[a] - py) - (sx[a] - px) * (sy[c] - py)) / area;
        const float wc = 1.0f - wa - wb;
        // The three weights sum to 1, and a negative one means the pixel's centre is outside the
        // triangle. They also blend depth, shade and bone colour across it.
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const float z = wa * sz[a] + wb * sz[b] + wc * sz[c];
        float& seen = depth[static_cast<std::size_t>(y) * width + x];
        if (z <= seen) continue;
        // A see-through surface leaves what lies behind it visible and the depth as it was.
        if (opacity >= 1.0f) seen = z;
        const float light = wa * shade[a] + wb * shade[b] + wc * shade[c];
        const Vec3 color =
            weights ? (s.weightColor[a] * wa + s.weightColor[b] * wb + s.weightColor[c] * wc) : base;
        std::uint8_t* out = &pic.rgb[3 * (static_cast<std::size_t>(panel.y0 + y) * pic.width + x0 + x)];
        const float rgb[3] = {color.x, color.y, color.z};
        for (int k = 0; k < 3; ++k) {
          const float v = std::min(255.0f, rgb[k] * light * 255.0f);
          // At opacity 0.45 a surface value of 100 over a pixel of 200 gives 45 + 110 = 155.
          out[k] = static_cast<std::uint8_t>(opacity * v + (1.0f - opacity) * out[k]);
        }
      }
    }
  }
}

// A vehicle's box, its faces toward the viewer flat-shaded and see-through, so that a body behind
// or inside it stays visible.
void drawBox(Picture& pic, const Panel& panel, const BoxShot& box, const View& view, Vec3 centre, float topZ,
             std::vector<float>& depth) {
  Skinned s;
  const Vec3 lo = box.min, hi = box.max;
  // Faces as quads of corner indices (bit 0 x, bit 1 y, bit 2 z), with outward normals.
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  const Vec3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    const Vec3 n = applyDir(box.frame, normals[f]);
    // Of two opposite faces at most one points toward the viewer, so no more than three are drawn
    // and they never cover each other.
    if (dot(n, view.toward) <= 0.0f) continue;
    for (int k = 0; k < 4; ++k) {
      const int c = quads[f][k];
      // Corner 5 is binary 101: high x, low y, high z.
      const Vec3 local = {c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
      s.positions.push_back(apply(box.frame, local));
      s.normals.push_back(n);
      // Not shown for a box, but draw expects an entry for each vertex.
      s.weightColor.push_back({});
    }
    // Each face has four vertices of its own so that its normal stays flat, and is split into two
    // triangles along the diagonal from its first corner to its third.
    const std::uint16_t b = static_cast<std::uint16_t>(s.positions.size() - 4);
    s.triangles.insert(s.triangles.end(),
                       {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2), 0, b,
                        static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3), 0});
  }
  s.materialColor.push_back({0.25f, 0.38f, 0.62f});
  draw(pic, panel, s, view, centre, topZ, false, &depth, 0.45f);
}

void draw(Picture& pic, int x0, const Skinned& s, const View& view, Vec3 centre, float topZ, bool weights) {
  Panel p;
  p.x0 = x0;
  draw(pic, p, s, view, centre, topZ, weights);
}

}  // namespace

std::vector<Vec3> skinnedPositions(std::uint32_t ped) {
  Skinned s;
  return skin(ped, nullptr, &s) ? s.positions : std::vector<Vec3>{};
}

std::vector<Vec3> skinnedPositions(std::uint32_t ped, const std::vector<Mat>& nodes) {
  Skinned s;
  // skin reads one matrix a bone without knowing the list's length. It refuses more bones than the
  // ped has nodes, so a matrix for every node is enough.
  if (static_cast<int>(nodes.size()) < pedNodeCount(ped)) return {};
  return skin(ped, nodes.data(), &s) ? s.positions : std::vector<Vec3>{};
}

Picture pedPicture(std::uint32_t ped) {
  Picture pic;
  Skinned s;
  if (!entityMatrix(ped) || !skin(ped, nullptr, &s)) return pic;
  pic.width = 3 * kPanelWidth + kLegendWidth;
  pic.height = kPanelHeight;
  pic.rgb.assign(static_cast<std::size_t>(pic.width) * pic.height * 3, 0);
  const Vec3 at = entityPosition(ped);
  bool found = false;
  const float ground = groundUnder(at, &found);
  // With no ground found, the floor is taken 1 m below the ped's position.
  const float floor = found ? ground : at.z - 1.0f;
  // The panel spans 0.05 m below the floor to 2.05 m above it, which puts the ground at row 492 of
  // 504.
  const float topZ = floor - kBelowGround + kPanelHeight / kPixelsPerMetre;
  const float groundRow = (topZ - floor) * kPixelsPerMetre;
  // In the ped's own axes x is its right and y its front. Someone facing it sees its right on
  // their left, hence the -x; seen from its right side, its front points to the right of the
  // screen.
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
  const text::RgbBytes px = pixelsOf(pic);
  const char* names[3] = {"FRONT", "RIGHT SIDE", "FRONT: THE BONE EACH VERTEX FOLLOWS"};
  for (int panel = 0; panel < 3; ++panel) {
    heightTicks(pic, panel * kPanelWidth, 0, kPanelHeight, topZ - floor, kPixelsPerMetre, 0.5f);
    text::label(px, names[panel], panel * kPanelWidth + 6, 6, kTextScale, kInk, kPaper);
  }
  // The weights' colours, one line a bone, in the same colours as the last panel.
  const int x0 = 3 * kPanelWidth + 8;
  text::fill(px, 3 * kPanelWidth, 0, kLegendWidth, kPanelHeight, kPaper);
  text::draw(px, "BONES", x0, 6, kTextScale, kInk);
  const Humanoid& h = humanoid();
  // An entry's colour comes from its place in the humanoid's list, so it matches the panel as long
  // as that list runs in node order.
  for (std::size_t b = 0; b < h.bones.size(); ++b) {
    text::legendEntry(px, h.bones[b].name, argbOf(boneColor(static_cast<int>(b))), x0,
                      24 + static_cast<int>(b) * 16, kTextScale, kInk);
  }
  return pic;
}

Picture poseStrip(std::uint32_t ped, const std::vector<PoseShot>& shots, const Mat& view, StripScale scaling,
                  const std::string& title) {
  constexpr int kStripWidth = 260, kStripHeight = 300;
  const float kStripScale = scaling.pixelsPerMetre;
  constexpr int kBarHeight = 6;
  Picture pic;
  if (shots.empty()) return pic;
  pic.width = kStripWidth * static_cast<int>(shots.size());
  pic.height = kTitleHeight + 2 * kStripHeight;
  pic.rgb.assign(static_cast<std::size_t>(pic.width) * pic.height * 3, 0);
  bool found = false;
  const float ground = groundUnder(view.pos, &found);
  const float floor = found ? ground : view.pos.z - 1.0f;
  // At the default 130 pixels a metre, 300 rows show about 2.31 m, 0.1 m of it below the floor,
  // and the ground starts near row 287.
  const float topZ = floor - 0.1f + kStripHeight / kStripScale;
  const float groundRow = (topZ - floor) * kStripScale;
  // Both views keep the starting placement for the whole strip, so a body that turns during the
  // scene is seen to turn.
  const View front = {applyDir(view, {-1, 0, 0}), applyDir(view, {0, 1, 0})};
  const View side = {applyDir(view, {0, 1, 0}), applyDir(view, {1, 0, 0})};
  // The last shot's time is the full length of the bars, so shots belong in time order. The
  // fallback of 1 avoids dividing by zero.
  const float last = shots.back().seconds > 0 ? shots.back().seconds : 1.0f;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    Skinned s;
    const bool posed = skin(ped, shots[i].nodes.data(), &s);
    // The panels follow the body across the ground: each is centred on its pelvis.
    const Vec3 centre = shots[i].nodes.empty() ? view.pos : shots[i].nodes[0].pos;
    // Following the height: the ground under the body, and the body kept in view above it.
    float panelTop = topZ, panelGround = groundRow;
    if (scaling.followHeight) {
      bool under = false;
      const float g = groundUnder(centre, &under);
      const float below = under ? g : centre.z - 1.0f;
      // Whichever is higher wins: the usual framing from the ground, or 1.2 m above the pelvis.
      // With the ground at 0 and the pelvis at 5 m, the top is 6.2 m and the ground row 806, below
      // the panel, so only sky shows.
      panelTop = std::max(below - 0.1f + kStripHeight / kStripScale, centre.z + 1.2f);
      panelGround = (panelTop - below) * kStripScale;
    }
    for (int row = 0; row < 2; ++row) {
      Panel p;
      p.x0 = kStripWidth * static_cast<int>(i);
      p.y0 = kTitleHeight + row * kStripHeight;
      p.width = kStripWidth;
      p.height = kStripHeight;
      p.scale = kStripScale;
      p.bottomRule = true;
      background(pic, p, panelGround);
      std::vector<float> depth(static_cast<std::size_t>(p.width) * p.height, -1e30f);
      // Boxes go first: being see-through they leave the depth buffer as it was, so the body drawn
      // next covers them wherever it stands.
      for (const BoxShot& box : shots[i].boxes)
        drawBox(pic, p, box, row == 0 ? front : side, centre, panelTop, depth);
      if (posed) draw(pic, p, s, row == 0 ? front : side, centre, panelTop, false, &depth);
      // Heights: a tick at every metre along the left edge, with its height.
      heightTicks(pic, p.x0, p.y0, kStripHeight, panelTop, kStripScale, 1.0f);
      // The time of the shot as a bar along the panel's top.
      const int filled = static_cast<int>((kStripWidth - 8) * std::min(1.0f, shots[i].seconds / last));
      for (int y = 3; y < 3 + kBarHeight; ++y) {
        for (int x = 4; x < 4 + filled; ++x) {
          std::uint8_t* px = &pic.rgb[3 * (static_cast<std::size_t>(p.y0 + y) * pic.width + p.x0 + x)];
          px[0] = 170;
          px[1] = 30;
          px[2] = 30;
        }
      }
      // The moment and the view in words under the bar.
      char when[32];
      std::snprintf(when, sizeof when, "%.2f S", shots[i].seconds);
      const text::RgbBytes px = pixelsOf(pic);
      const int w = text::label(px, when, p.x0 + 4, p.y0 + 12, kTextScale, kInk, kPaper);
      text::label(px, row == 0 ? "FRONT" : "SIDE", p.x0 + 4 + w + 6, p.y0 + 12, kTextScale, 0xFF505050,
                  kPaper);
    }
  }
  const text::RgbBytes px = pixelsOf(pic);
  // The panels start below this band, at row kTitleHeight, so filling it covers none of them.
  text::fill(px, 0, 0, pic.width, kTitleHeight, kPaper);
  const std::string legend = (title.empty() ? std::string() : title + ".  ") +
                             "FRONT ABOVE, RIGHT SIDE BELOW, TIMES SINCE THE EVENT, HEIGHTS IN METRES";
  text::draw(px, legend, 6, 6, kTextScale, kInk);
  return pic;
}

bool writePicture(const Picture& picture, const std::string& path) {
  // The functions above return a picture of size 0 when they had nothing to draw, and no file is
  // written for it.
  if (picture.width <= 0 || picture.height <= 0) return false;
  return png::write(path.c_str(), picture.width, picture.height, 3, picture.rgb.data());
}

}  // namespace hostsim
