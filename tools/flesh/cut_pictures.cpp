// Pictures of the cut for people: the cross-section of every body region beside its tissue
// map, a cut capsule and its piece drawn with their cap textures, and one cap texture at the
// size rendered during the cut and at full size.
//
//   flesh_cut_pictures [folder]     writes section_<region>.png, cut_capsule.png, cap_texture.png,
//                                   ragged_cap.png
//
// The tissue map colours, left to right in the strip under each section: skin, fat, muscle,
// fascia, bone, marrow, artery, vein, lumen, nerve, cartilage, lung, heart, gut, gut content,
// spinal cord, brain, kidney.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/out_folder.h"
#include "common/png.h"
#include "common/text.h"
#include "fixtures.h"
#include "flesh/cut.h"
#include "flesh/section_render.h"

namespace {

using flesh::V2;
using flesh::V3;

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  Image(int w_, int h_, uint8_t grey) : w(w_), h(h_), rgb(static_cast<std::size_t>(w_ * h_ * 3), grey) {}
  void set(int x, int y, uint32_t argb) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[static_cast<std::size_t>((y * w + x) * 3)];
    p[0] = static_cast<uint8_t>(argb >> 16);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb);
  }
  void blit(flesh::GenTex const& t, int ox, int oy, int scale = 1) {
    for (int y = 0; y < t.h * scale; ++y)
      for (int x = 0; x < t.w * scale; ++x)
        set(ox + x, oy + y, t.px[static_cast<std::size_t>((y / scale) * t.w + x / scale)]);
  }
  text::RgbBytes pixels() { return {rgb.data(), w, h}; }
  bool save(std::string const& path) const {
    const bool ok = png::write(path.c_str(), w, h, 3, rgb.data());
    if (ok)
      std::printf("wrote %s\n", path.c_str());
    else
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
  }
};

constexpr uint32_t kInk = 0xFFE628;  // words on the dark ground

// A bar `metres` long at `pxPerMetre` with its ends marked and its length written after it.
void scaleBar(Image& img, int x, int y, float pxPerMetre, float metres) {
  const int len = static_cast<int>(std::lround(metres * pxPerMetre));
  text::fill(img.pixels(), x, y + 4, len, 2, kInk);
  text::fill(img.pixels(), x, y, 2, 10, kInk);
  text::fill(img.pixels(), x + len - 2, y, 2, 10, kInk);
  const std::string words = std::to_string(static_cast<int>(std::lround(metres * 100.0f))) + " CM";
  text::draw(img.pixels(), words, x + len + 6, y, 2, kInk);
}

const uint32_t kTissueColour[18] = {
    0xF0C8B4, 0xFADC50, 0xC82828, 0xF0F0F0, 0xFFFFE6, 0xB4642A, 0xFF0000, 0x3C3CC8, 0x280000,
    0xFFFF00, 0x96DCFF, 0xFF96C8, 0x96003C, 0xFF8C64, 0x643C14, 0xDCDCFF, 0xE6C8DC, 0x781414,
};
const char* const kTissueName[18] = {
    "SKIN",  "FAT",       "MUSCLE", "FASCIA", "BONE", "MARROW",      "ARTERY",      "VEIN",  "LUMEN",
    "NERVE", "CARTILAGE", "LUNG",   "HEART",  "GUT",  "GUT CONTENT", "SPINAL CORD", "BRAIN", "KIDNEY",
};

// An opening shaped like a limb's or a trunk's: an ellipse roughened along its rim.
std::vector<V2> opening(float rx, float ry, int n) {
  std::vector<V2> out;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    const float k = 1.0f + 0.04f * std::sin(5.0f * a) + 0.02f * std::sin(13.0f * a + 1.0f);
    out.push_back({rx * k * std::cos(a), ry * k * std::sin(a)});
  }
  return out;
}

// The cross-section of one region as the cap builder lays it out, its render and its map.
bool sectionSheet(std::string const& folder, int region, const char* name, float rx, float ry, float ax,
                  float ay) {
  flesh::TexRecipe r;
  r.outline = opening(rx, ry, 120);
  float left = 0.02f, right = 0.02f, down = 0.02f, up = 0.02f;
  for (V2 p : r.outline) {
    left = std::max(left, -p.x);
    right = std::max(right, p.x);
    down = std::max(down, -p.y);
    up = std::max(up, p.y);
  }
  r.section = flesh::buildSection(static_cast<flesh::Region>(region), left, right, down, up, ax, ay, 7u * 7u);
  r.x0 = -left - 0.002f;
  r.y0 = -down - 0.002f;
  r.extent = 0.004f + std::max(left + right, down + up);
  r.seed = 7u * 31u + 5u;
  const int size = 256;
  flesh::GenTex tex;
  flesh::renderSection(r, size, tex);

  // A title, the two panels with their names, the scale under them and the tissues' legend.
  constexpr int kTop = 24, kLegendRow = 14, kLegendRows = 6;
  const int below = kTop + 4 + size;
  Image img(2 * size + 12, below + 22 + kLegendRows * kLegendRow + 6, 40);
  std::string title = std::string("SECTION OF THE ") + name + " (REGION " + std::to_string(region) + ")";
  for (char& c : title) c = c == '_' ? ' ' : c;
  text::draw(img.pixels(), title, 4, 6, 2, kInk);
  img.blit(tex, 4, kTop + 4);
  const flesh::Noise noise(r.seed);
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col) {
      const float x = r.x0 + r.extent * (static_cast<float>(col) + 0.5f) / size;
      const float y = r.y0 + r.extent * (static_cast<float>(row) + 0.5f) / size;
      const float d = flesh::polyDistance(r.outline.data(), r.outline.data() + r.outline.size(), x, y);
      const uint32_t c =
          d > 0.0f ? kTissueColour[flesh::tissueAt(r.section, x, y, d, noise).kind % 18] : 0x282828;
      img.set(size + 8 + col, kTop + 4 + row, c);
    }
  text::label(img.pixels(), "AS RENDERED", 6, kTop + 6, 2, kInk, 0xFF282828);
  text::label(img.pixels(), "TISSUE MAP", size + 10, kTop + 6, 2, kInk, 0xFF282828);
  // Both panels span the same square of the cut plane.
  const float pxPerMetre = static_cast<float>(size) / r.extent;
  const float bar = r.extent > 0.25f ? 0.1f : 0.05f;
  scaleBar(img, 4, below + 6, pxPerMetre, bar);
  char across[48];
  std::snprintf(across, sizeof across, "EACH PANEL %.2f M ACROSS", static_cast<double>(r.extent));
  text::draw(img.pixels(), across, size + 8, below + 6, 2, kInk);
  for (int k = 0; k < 18; ++k)
    text::legendEntry(img.pixels(), kTissueName[k], 0xFF000000u | kTissueColour[k],
                      4 + (k / kLegendRows) * 174, below + 22 + (k % kLegendRows) * kLegendRow, 2, kInk);
  return img.save(folder + "/section_" + name + ".png");
}

// ---- a small rasteriser: orthographic, z-buffered, textured caps, one light ----

struct View {
  V3 centre, dir, right, up;
  float scale;  // pixels per metre
};

View look(V3 centre, V3 dir, float scale) {
  View v;
  v.centre = centre;
  v.dir = flesh::norm(dir);
  const V3 worldUp = std::fabs(v.dir.z) < 0.95f ? V3{0, 0, 1} : V3{0, 1, 0};
  v.right = flesh::norm(flesh::cross(v.dir, worldUp));
  v.up = flesh::cross(v.right, v.dir);
  v.scale = scale;
  return v;
}

void drawMesh(Image& img, std::vector<float>& zbuf, int ox, int oy, int panel, View const& view,
              flesh::Mesh const& m, std::vector<flesh::Mat> const& mats, V3 shift) {
  const V3 light = flesh::norm(V3{-0.4f, -0.6f, 0.7f});
  std::vector<V3> screen(m.verts.size()), normal(m.verts.size());
  for (std::size_t i = 0; i < m.verts.size(); ++i) {
    const flesh::Vert& v = m.verts[i];
    const V3 p = v.pos + shift - view.centre;
    screen[i] = {ox + panel * 0.5f + flesh::dot(p, view.right) * view.scale,
                 oy + panel * 0.5f - flesh::dot(p, view.up) * view.scale, flesh::dot(p, view.dir)};
    normal[i] = flesh::norm(flesh::skinnedNormal(mats, v));
  }
  for (const flesh::Tri& t : m.tris) {
    const V3 a = screen[t.v[0]], b = screen[t.v[1]], c = screen[t.v[2]];
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) < 1e-9f) continue;
    const int32_t ref = static_cast<std::size_t>(t.mat) < m.matTexRef.size()
                            ? m.matTexRef[static_cast<std::size_t>(t.mat)]
                            : -1;
    const flesh::GenTex* tex = ref >= 0 && static_cast<std::size_t>(ref) < m.genTexs.size()
                                   ? &m.genTexs[static_cast<std::size_t>(ref)]
                                   : nullptr;
    const int x0 = std::max(ox, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(ox + panel - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(oy, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(oy + panel - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const float z = w0 * a.z + w1 * b.z + w2 * c.z;
        float& zb = zbuf[static_cast<std::size_t>(y * img.w + x)];
        if (z >= zb) continue;
        zb = z;
        V3 n = flesh::norm(normal[t.v[0]] * w0 + normal[t.v[1]] * w1 + normal[t.v[2]] * w2);
        if (flesh::dot(n, view.dir) > 0.0f) n = -n;  // the side facing the camera
        const float shade = 0.35f + 0.65f * std::max(0.0f, flesh::dot(n, light));
        uint32_t base = 0xDCA896;  // skin
        if (tex && tex->w > 0) {
          const flesh::V2 uv = m.verts[t.v[0]].uv * w0 + m.verts[t.v[1]].uv * w1 + m.verts[t.v[2]].uv * w2;
          const int tx =
              std::min(tex->w - 1, std::max(0, static_cast<int>(uv.x * static_cast<float>(tex->w))));
          const int ty =
              std::min(tex->h - 1, std::max(0, static_cast<int>(uv.y * static_cast<float>(tex->h))));
          base = tex->px[static_cast<std::size_t>(ty * tex->w + tx)];
        }
        auto ch = [&](int s) {
          return static_cast<uint32_t>(std::min(255.0f, static_cast<float>((base >> s) & 255u) * shade));
        };
        img.set(x, y, (ch(16) << 16) | (ch(8) << 8) | ch(0));
      }
  }
}

// The rim of a cap in its order round the opening: the edges that only one of the cap's
// triangles uses, followed from one to the next. (The vertices' order tells nothing: the cut
// compacts them in the order the triangles first use them.)
std::vector<uint32_t> capRim(flesh::Mesh const& m, int capMat) {
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const flesh::Tri& t : m.tris)
    if (t.mat == capMat)
      for (int e = 0; e < 3; ++e) {
        const uint32_t a = t.v[e], b = t.v[(e + 1) % 3];
        ++uses[{std::min(a, b), std::max(a, b)}];
      }
  std::map<uint32_t, std::vector<uint32_t>> next;
  for (const auto& [edge, count] : uses)
    if (count == 1) {
      next[edge.first].push_back(edge.second);
      next[edge.second].push_back(edge.first);
    }
  std::vector<uint32_t> rim;
  if (next.empty()) return rim;
  uint32_t from = UINT32_MAX, at = next.begin()->first;
  while (rim.size() < next.size()) {
    rim.push_back(at);
    uint32_t to = UINT32_MAX;
    for (uint32_t c : next[at])
      if (c != from) {
        to = c;
        break;
      }
    if (to == UINT32_MAX || to == rim.front()) break;
    from = at;
    at = to;
  }
  return rim;
}

// The stitch between a cap's rim and its outer ring, unrolled round the cap's centre: across
// is the angle, from `a0` to `a1` radians, up is the distance from the centre over the range
// the stitch spans there. Each stitch triangle is outlined; the rim's edges that turn back in
// angle are red, the others blue. A stitch that folds shows triangles lying over others there,
// a sound one a single band.
void drawStitch(Image& img, int ox, int oy, int w, int h, flesh::Mesh const& m, int capMat,
                std::vector<uint32_t> const& rim, V3 centre, V3 axisX, V3 axisY, float a0, float a1) {
  const float mid = 0.5f * (a0 + a1);
  auto polar = [&](V3 p) {
    const V3 d = p - centre;
    float a = std::atan2(flesh::dot(d, axisY), flesh::dot(d, axisX));
    while (a - mid > 3.14159265f) a -= 6.2831853f;
    while (mid - a > 3.14159265f) a += 6.2831853f;
    const float x = flesh::dot(d, axisX), y = flesh::dot(d, axisY);
    return V2{a, std::sqrt(x * x + y * y)};
  };
  float r0 = 1e9f, r1 = 0.0f;
  for (const flesh::Tri& t : m.tris) {
    if (t.mat != capMat || (m.verts[t.v[0]].tag && m.verts[t.v[1]].tag && m.verts[t.v[2]].tag)) continue;
    for (uint32_t c : t.v) {
      const V2 q = polar(m.verts[c].pos);
      if (q.x >= a0 && q.x <= a1) {
        r0 = std::min(r0, q.y);
        r1 = std::max(r1, q.y);
      }
    }
  }
  const float margin = 0.15f * (r1 - r0) + 1e-4f;
  r0 -= margin;
  r1 += margin;
  auto toStrip = [&](V3 p) {
    const V2 q = polar(p);
    return V2{ox + (q.x - a0) / (a1 - a0) * static_cast<float>(w),
              oy + static_cast<float>(h) - (q.y - r0) / (r1 - r0) * static_cast<float>(h)};
  };
  auto line = [&](V3 p, V3 q, uint32_t colour) {
    const V2 a = toStrip(p), b = toStrip(q);
    if (std::fabs(b.x - a.x) > static_cast<float>(w)) return;  // across the strip's ends
    const int steps = 1 + static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
    for (int k = 0; k <= steps; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(steps);
      const int x = static_cast<int>(a.x + (b.x - a.x) * f), y = static_cast<int>(a.y + (b.y - a.y) * f);
      if (x >= ox && x < ox + w && y >= oy && y < oy + h) img.set(x, y, colour);
    }
  };
  for (const flesh::Tri& t : m.tris) {
    if (t.mat != capMat) continue;
    bool onRim = false;
    for (uint32_t c : t.v) onRim = onRim || m.verts[c].tag == 0;
    if (!onRim) continue;
    for (int e = 0; e < 3; ++e) line(m.verts[t.v[e]].pos, m.verts[t.v[(e + 1) % 3]].pos, 0xC8C8C8);
  }
  for (std::size_t i = 0; i < rim.size(); ++i) {
    const V3 p = m.verts[rim[i]].pos - centre, q = m.verts[rim[(i + 1) % rim.size()]].pos - centre;
    const float turn = flesh::dot(flesh::cross(p, q), flesh::cross(axisX, axisY));
    line(p + centre, q + centre, turn < 0.0f ? 0xFF3030 : 0x60A0FF);
  }
  // The rim's points, so that one where the rim turns back shows on the line it retraces.
  for (uint32_t r : rim) {
    const V2 a = toStrip(m.verts[r].pos);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int x = static_cast<int>(a.x) + dx, y = static_cast<int>(a.y) + dy;
        if (x >= ox && x < ox + w && y >= oy && y < oy + h) img.set(x, y, 0xFFFFFF);
      }
  }
}

// A ragged cut of the tests' seamed capsule at the cut definitions' largest noise, whose opening
// turns back in angle round its centroid: the body's cap face on, textured, and its stitch.
bool raggedCapPicture(std::string const& folder) {
  fixture::CapsuleParams p;
  p.bones = 3;
  fixture::Rig rig = fixture::capsule(p);
  const float joint = p.radius + p.length / 3.0f;
  flesh::CutSpec spec;
  spec.pieceBone = 1;
  spec.farBone = 2;
  spec.radius = p.radius;
  spec.planePoint = {0, 0, joint + 0.03f};
  spec.planeNormal = {0, 0, 1};
  spec.axisFrom = {0, 0, joint};
  spec.axisTo = {0, 0, joint + p.length / 3.0f};
  spec.noiseAmp = 0.045f;
  spec.seed = 15838;
  spec.region = 3;
  spec.capTexMax = 256;
  spec.capTexSize = 0;
  const flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
  std::printf("ragged cut: sections %d/%d, %s\n", r.bodyLoops, r.pieceLoops, r.report.c_str());
  if (r.body.genTexs.empty()) return false;
  const int panel = 400, strip = 1200, top = 72, legend = 34;  // the title and panel names, the legend
  Image img(panel + strip, top + panel + legend, 28);
  std::vector<float> zbuf(static_cast<std::size_t>(img.w * img.h), 1e30f);
  const View face = look(spec.planePoint, -spec.planeNormal, 2600.0f);
  drawMesh(img, zbuf, 0, top, panel, face, r.body, rig.mats, {0, 0, 0});
  // The stitch round the rim's centroid, 2.3 degrees each way from where the rim turns back most.
  const int capMat = static_cast<int>(rig.mesh.matValue.size());
  std::vector<uint32_t> rimVerts = capRim(r.body, capMat);
  // The rim's own centroid, as the cap's: each rim point once, however many triangles meet it.
  V3 centre{0, 0, 0};
  for (uint32_t c : rimVerts) centre += r.body.verts[c].pos;
  if (!rimVerts.empty()) centre = centre * (1.0f / static_cast<float>(rimVerts.size()));
  // Followed counter-clockwise in the view, so that a step back in angle is one that turns back.
  float twice = 0.0f;
  for (std::size_t i = 0; i < rimVerts.size(); ++i) {
    const V3 p = r.body.verts[rimVerts[i]].pos - centre;
    const V3 q = r.body.verts[rimVerts[(i + 1) % rimVerts.size()]].pos - centre;
    twice += flesh::dot(p, face.right) * flesh::dot(q, face.up) -
             flesh::dot(q, face.right) * flesh::dot(p, face.up);
  }
  if (twice < 0.0f) std::reverse(rimVerts.begin(), rimVerts.end());
  float worst = 0.0f, at = 0.0f;
  for (std::size_t i = 0; i + 1 < rimVerts.size(); ++i) {
    const V3 p = r.body.verts[rimVerts[i]].pos - centre, q = r.body.verts[rimVerts[i + 1]].pos - centre;
    const float a = std::atan2(flesh::dot(p, face.up), flesh::dot(p, face.right));
    float step = std::atan2(flesh::dot(q, face.up), flesh::dot(q, face.right)) - a;
    if (step > 3.14159265f) step -= 6.2831853f;
    if (step < -3.14159265f) step += 6.2831853f;
    if (step < worst) {
      worst = step;
      at = a;
    }
  }
  std::printf("ragged cut: the rim turns back by %.1f degrees at %.0f degrees\n", -worst * 57.29578f,
              at * 57.29578f);
  const float half = 0.08f;  // rad, each way from where the rim turns back most
  drawStitch(img, panel, top, strip, panel, r.body, capMat, rimVerts, centre, face.right, face.up, at - half,
             at + half);
  char title[120];
  std::snprintf(title, sizeof title,
                "A RAGGED CUT (NOISE %.3f) OF A CAPSULE OF RADIUS %.0f CM: THE BODY'S CAP AND ITS STITCH",
                static_cast<double>(spec.noiseAmp), static_cast<double>(p.radius * 100.0f));
  text::draw(img.pixels(), title, 4, 6, 2, kInk);
  text::draw(img.pixels(), "THE BODY'S CAP\nFACE ON", 6, 24, 2, kInk);
  char strip2[240];
  std::snprintf(strip2, sizeof strip2,
                "THE STITCH UNROLLED ROUND THE CAP'S CENTRE, %.1f DEGREES EACH WAY FROM\nWHERE THE RIM TURNS "
                "BACK MOST (BY %.1f DEGREES). ACROSS: THE ANGLE ROUND THE\nCENTRE; UP: THE DISTANCE FROM IT "
                "(THE RIM ABOVE, THE CAP'S OUTER RING BELOW)",
                static_cast<double>(half * 57.29578f), static_cast<double>(-worst * 57.29578f));
  text::draw(img.pixels(), strip2, panel + 6, 24, 2, kInk);
  scaleBar(img, 6, top + panel - 18, face.scale, 0.05f);
  const int y = top + panel + 10;
  int x = 6;
  x += text::legendEntry(img.pixels(), "RIM EDGE", 0xFF60A0FF, x, y, 2, kInk) + 24;
  x += text::legendEntry(img.pixels(), "RIM EDGE THAT TURNS BACK IN ANGLE", 0xFFFF3030, x, y, 2, kInk) + 24;
  x += text::legendEntry(img.pixels(), "RIM POINT", 0xFFFFFFFF, x, y, 2, kInk) + 24;
  text::legendEntry(img.pixels(), "STITCH TRIANGLE EDGE (RIM TO RING)", 0xFFC8C8C8, x, y, 2, kInk);
  return img.save(folder + "/ragged_cap.png");
}

// Gives every cap texture its full-size render, as the worker does after the cut.
void fullSize(flesh::Mesh& m) {
  for (flesh::GenTex& t : m.genTexs)
    if (t.recipe) flesh::renderSection(*t.recipe, t.recipe->size, t);
}

bool capsulePictures(std::string const& folder) {
  fixture::CapsuleParams p = fixture::capsuleOfAbout(11000, 3);
  p.radius = 0.07f;
  fixture::Rig rig = fixture::capsule(p);
  const float bend = 0.35f, past = 0.02f;  // rad at the joint; m from the joint to the cut
  fixture::pose(rig, fixture::bendAt(rig, 1, bend));
  const float joint = p.radius + p.length / 3.0f;
  const flesh::Mat& m = rig.mats[1];
  flesh::CutSpec spec;
  spec.pieceBone = 1;
  spec.farBone = 2;
  spec.radius = 0.16f;
  spec.planePoint = flesh::applyPoint(m, {0, 0, joint + past});
  spec.planeNormal = flesh::norm(flesh::applyDir(m, {0, 0, 1}));
  spec.axisFrom = flesh::applyPoint(m, {0, 0, joint});
  spec.axisTo = flesh::applyPoint(rig.mats[2], {0, 0, joint + p.length / 3.0f});
  spec.region = 1;
  spec.capTexMax = 256;
  spec.capTexSize = 32;
  flesh::CutResult r = flesh::cut(rig.mesh, rig.skel, rig.mats, spec);
  std::printf("cut: %zu + %zu vertices, sections %d/%d, %s\n", r.body.verts.size(), r.piece.verts.size(),
              r.bodyLoops, r.pieceLoops, r.report.c_str());
  if (r.body.genTexs.empty() || r.piece.genTexs.empty()) return false;

  // The cap texture during the cut (32 pixels, shown 8 times larger) and at full size.
  flesh::GenTex full;
  flesh::renderSection(*r.body.genTexs[0].recipe, r.body.genTexs[0].recipe->size, full);
  const flesh::GenTex& during = r.body.genTexs[0];
  const int shown = std::max(1, 256 / std::max(1, during.w));
  constexpr int kTop = 24;
  Image sheet(256 * 2 + 12, kTop + 256 + 38, 40);
  text::draw(sheet.pixels(), "THE CUT CAPSULE'S CAP TEXTURE", 4, 6, 2, kInk);
  sheet.blit(during, 4, kTop + 4, shown);
  sheet.blit(full, 256 + 8, kTop + 4);
  const std::string duringWords = "DURING THE CUT " + std::to_string(during.w) + " X " +
                                  std::to_string(during.h) + " PX\nSHOWN X" + std::to_string(shown);
  const std::string fullWords =
      "FULL SIZE " + std::to_string(full.w) + " X " + std::to_string(full.h) + " PX";
  text::draw(sheet.pixels(), duringWords, 4, kTop + 256 + 10, 2, kInk);
  text::draw(sheet.pixels(), fullWords, 256 + 8, kTop + 256 + 10, 2, kInk);
  bool ok = sheet.save(folder + "/cap_texture.png");

  fullSize(r.body);
  fullSize(r.piece);
  const int panel = 400, top = 52;  // the title, and each panel's name over it
  Image img(panel * 3, top + panel, 28);
  std::vector<float> zbuf(static_cast<std::size_t>(img.w * img.h), 1e30f);
  const V3 N = spec.planeNormal;
  const float gap = 0.14f;  // m, the piece pulled away along the cut's normal
  const V3 apart = N * gap;
  const V3 side = flesh::norm(flesh::cross(N, V3{0, 1, 0}));
  // Overview from the side and a little above, onto the body's cap; then each cap from a
  // three-quarter view.
  const View overview = look(spec.planePoint + apart * 0.5f, side - N * 0.45f, 520.0f);
  drawMesh(img, zbuf, 0, top, panel, overview, r.body, rig.mats, {0, 0, 0});
  drawMesh(img, zbuf, 0, top, panel, overview, r.piece, rig.mats, apart);
  const View bodyCap = look(spec.planePoint, -N * 1.0f + side * 0.55f, 1900.0f);
  drawMesh(img, zbuf, panel, top, panel, bodyCap, r.body, rig.mats, {0, 0, 0});
  const View pieceCap = look(spec.planePoint, N * 1.0f + side * 0.55f, 1900.0f);
  drawMesh(img, zbuf, 2 * panel, top, panel, pieceCap, r.piece, rig.mats, {0, 0, 0});
  char title[96];
  std::snprintf(title, sizeof title, "A CAPSULE OF RADIUS %.0f CM, BENT %.2f RAD, CUT %.0f CM PAST ITS JOINT",
                static_cast<double>(p.radius * 100.0f), static_cast<double>(bend),
                static_cast<double>(past * 100.0f));
  text::draw(img.pixels(), title, 4, 6, 2, kInk);
  const std::string names[3] = {"BODY AND PIECE, PULLED " + std::to_string(std::lround(gap * 100.0f)) +
                                    " CM APART ALONG THE CUT\nFROM THE SIDE, A LITTLE ABOVE",
                                "THE BODY'S CAP\nTHREE-QUARTER VIEW", "THE PIECE'S CAP\nTHREE-QUARTER VIEW"};
  const float pxPerMetre[3] = {overview.scale, bodyCap.scale, pieceCap.scale};
  for (int k = 0; k < 3; ++k) {
    text::draw(img.pixels(), names[k], k * panel + 6, 24, 2, kInk);
    scaleBar(img, k * panel + 6, top + panel - 18, pxPerMetre[k], k == 0 ? 0.1f : 0.05f);
  }
  ok = img.save(folder + "/cut_capsule.png") && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: %s [folder]   (default: the current folder)\n"
        "Pictures of the cut, written into the folder:\n"
        "  section_<region>.png  every body region's cross-section as rendered beside its tissue map,\n"
        "                        with a scale and every tissue's colour named\n"
        "  cut_capsule.png       a bent capsule cut near its joint and its piece pulled away, then each\n"
        "                        cap up close, textured at full size\n"
        "  cap_texture.png       that cap's texture at the size rendered during the cut and at full size\n"
        "  ragged_cap.png        the cap of a cut at the largest noise face on, and its stitch unrolled\n"
        "                        round the cap's centre where the rim turns back in angle\n",
        argv[0]);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [folder]   (--help says more)\n", argv[0]);
    return 2;
  }
  std::string folder, why;
  if (!outfolder::prepare(argc > 1 ? argv[1] : ".", &folder, &why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 2;
  }
  struct Region {
    int id;
    const char* name;
    float rx, ry, ax, ay;
  };
  const Region regions[] = {
      {1, "thigh", 0.075f, 0.07f, 0.005f, -0.004f}, {2, "calf", 0.055f, 0.05f, 0.004f, 0.0f},
      {3, "upper_arm", 0.05f, 0.048f, 0.0f, 0.0f},  {4, "forearm", 0.04f, 0.033f, 0.0f, 0.0f},
      {5, "neck", 0.058f, 0.055f, 0.0f, -0.02f},    {6, "waist", 0.15f, 0.11f, 0.0f, -0.06f},
      {7, "chest", 0.16f, 0.115f, 0.0f, -0.07f},    {8, "head", 0.08f, 0.095f, 0.0f, 0.0f},
      {9, "pelvis", 0.17f, 0.12f, 0.0f, -0.065f},   {0, "other", 0.05f, 0.05f, 0.0f, 0.0f},
  };
  bool ok = true;
  for (const Region& r : regions) ok = sectionSheet(folder, r.id, r.name, r.rx, r.ry, r.ax, r.ay) && ok;
  ok = capsulePictures(folder) && ok;
  ok = raggedCapPicture(folder) && ok;
  if (!ok) std::fprintf(stderr, "could not write every picture into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
