// Draws a reaction recording as one picture for a person reading a problem report: the body's
// skeleton at moments of the reaction, from the front and from its right side (from the recorded
// node matrices), and under it the pelvis height, its speed and the state and mode against time.
//
//   recording_picture <rec_NNN.csv> [folder]     writes <folder>/rec_NNN.png (folder: the recording's own)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/out_folder.h"
#include "core/menu_font.h"
#include "raster.h"
#include "recording/recording_file.h"

namespace {

using hostsim::Vec3;
namespace raster = hostsim::raster;

constexpr int kWidth = 1500;
constexpr int kMoments = 9;
// Whole-number division: 1500 / 9 gives 166, so the nine panels cover 1494 pixels and 6 remain at
// the right.
constexpr int kPanelW = kWidth / kMoments;
constexpr int kPanelH = 250;
constexpr int kTitleH = 56;
constexpr int kPlotH = 150;
constexpr int kPlotGap = 34;
constexpr int kPlotLeft = 90, kPlotRight = kWidth - 30;
// At this scale a panel shows about 1.75 m across and 2.6 m in height.
constexpr float kPanelPixelsPerMetre = 95.0f;

constexpr std::uint32_t kBackground = 0xFFF4F4F0;
constexpr std::uint32_t kInk = 0xFF202020;
constexpr std::uint32_t kGrey = 0xFF9A9A9A;
constexpr std::uint32_t kGrid = 0xFFDDDDD8;
constexpr std::uint32_t kGround = 0xFF6B5B3E;
constexpr std::uint32_t kBone = 0xFF2B4F8C;
constexpr std::uint32_t kPelvisMark = 0xFFC0282D;
constexpr std::uint32_t kHeightColor = 0xFF2B4F8C;
constexpr std::uint32_t kSpeedColor = 0xFFC0282D;
constexpr std::uint32_t kModeColor = 0xFF3A7D3A;

// Indexed by Frame::mode. A further mode also needs the bound in posePanel(), the tick loop in
// main() and the upper end of the mode plot changed.
const char* const kModes[] = {"stand", "step", "fall", "limp", "kneel", "ground"};
// Indexed by Frame::state. For state 2 posePanel() shows the mode's name instead, when there is
// one.
const char* const kStates[] = {"none", "handback", "physics", "corpse"};

// ---- Drawing ----------------------------------------------------------------------------

raster::State blended() {
  raster::State s;
  s.blend = true;
  s.perspective = false;
  return s;
}

// Two triangles that share the diagonal from the top right to the bottom left corner.
void rect(raster::Target& t, float x0, float y0, float x1, float y1, std::uint32_t c) {
  const raster::Vertex a{x0, y0, 0, 1, c, 0, 0}, b{x1, y0, 0, 1, c, 0, 0}, d{x0, y1, 0, 1, c, 0, 0},
      e{x1, y1, 0, 1, c, 0, 0};
  raster::drawTriangle(t, blended(), a, b, d);
  raster::drawTriangle(t, blended(), b, e, d);
}

// Builds a thin rectangle by moving both ends half the width to each side, at right angles to the
// line. From (0, 0) to (10, 0) with width 2 the offset is (0, 1), so it covers y from -1 to 1.
void line(raster::Target& t, float x0, float y0, float x1, float y1, float width, std::uint32_t c) {
  const float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  // A line of no length has no direction, and the division below would be by zero.
  if (len < 1e-4f) return;
  const float nx = -dy / len * width * 0.5f, ny = dx / len * width * 0.5f;
  const raster::Vertex a{x0 + nx, y0 + ny, 0, 1, c, 0, 0}, b{x1 + nx, y1 + ny, 0, 1, c, 0, 0},
      d{x0 - nx, y0 - ny, 0, 1, c, 0, 0}, e{x1 - nx, y1 - ny, 0, 1, c, 0, 0};
  raster::drawTriangle(t, blended(), a, b, d);
  raster::drawTriangle(t, blended(), b, e, d);
}

// Text in the menu's font: the full atlas for large text, a half-size copy of it for small text,
// so that shrinking never skips over a glyph's strokes.
struct Font {
  std::vector<std::uint32_t> full, half;
  raster::Texture fullTex, halfTex;

  // Unpacks the atlas from pairs of a repeat count and an alpha value: the pair 3, 255 adds three
  // opaque white texels. The loop's bound leaves out an odd last value.
  Font() {
    full.reserve(kFontAtlasWidth * kFontAtlasHeight);
    for (std::uint32_t i = 0; i + 1 < g_fontRunBytes; i += 2)
      for (int k = 0; k < g_fontRuns[i]; ++k)
        full.push_back(static_cast<std::uint32_t>(g_fontRuns[i + 1]) << 24 | 0xFFFFFF);
    // Pads with transparent texels or cuts, so that the loops below can index the whole atlas
    // whatever the runs add up to.
    full.resize(kFontAtlasWidth * kFontAtlasHeight, 0);
    half.resize(full.size() / 4);
    for (int y = 0; y < kFontAtlasHeight / 2; ++y)
      for (int x = 0; x < kFontAtlasWidth / 2; ++x) {
        unsigned a = 0;
        // k walks a 2 by 2 block, k / 2 being the row and k % 2 the column. Alphas of 255, 255, 0
        // and 0 average to 127.
        for (int k = 0; k < 4; ++k) a += full[(2 * y + k / 2) * kFontAtlasWidth + 2 * x + k % 2] >> 24;
        half[y * (kFontAtlasWidth / 2) + x] = (a / 4) << 24 | 0xFFFFFF;
      }
    // Both vectors have their final size by now; resizing one after its data() is taken could move
    // the texels.
    fullTex = raster::textureView(full.data(), kFontAtlasWidth, kFontAtlasHeight, 0x3302);
    halfTex = raster::textureView(half.data(), kFontAtlasWidth / 2, kFontAtlasHeight / 2, 0x3302);
  }

  // An unknown character falls back to '?'. width() and draw() use the result without a null test,
  // so g_glyphs must keep its '?' entry.
  static const Glyph* glyph(std::uint32_t cp) {
    for (const Glyph& g : g_glyphs)
      if (g.codePoint == cp) return &g;
    for (const Glyph& g : g_glyphs)
      if (g.codePoint == '?') return &g;
    return nullptr;
  }
  // Decodes one UTF-8 character of one to three bytes and moves p past it: C3 A9 gives 0xE9. The
  // following bytes are tested for zero first, so a sequence cut short does not carry p over the
  // terminator. p must not already be at the end.
  static std::uint32_t next(const char*& p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (b[0] >= 0xE0 && b[1] && b[2]) {
      p += 3;
      return (b[0] & 0xFu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    }
    if (b[0] >= 0xC0 && b[1]) {
      p += 2;
      return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    }
    return *p++ & 0xFFu;
  }
  // Adds up the same scaled advances that draw() steps by, so centred and right-aligned text lands
  // where it was measured.
  float width(const std::string& s, float size) const {
    float w = 0;
    for (const char* p = s.c_str(); *p;) w += glyph(next(p))->advance * size / kFontBaseSize;
    return w;
  }
  // align: 0 left, 1 centre, 2 right of x; y is the top of the text.
  void draw(raster::Target& t, const std::string& s, float x, float y, float size, std::uint32_t color,
            int align = 0) const {
    const float scale = size / kFontBaseSize;
    if (align) x -= width(s, size) * (align == 1 ? 0.5f : 1.0f);
    // The start is fixed to the middle of a pixel: 10.2 and 10.9 both become 10.5. Later glyphs
    // follow at their unrounded advances.
    x = std::floor(x) + 0.5f;
    y = std::floor(y) + 0.5f;
    raster::State st = blended();
    // The coordinates below are fractions of the atlas, so the same ones fit both textures.
    st.texture = scale < 0.6f ? &halfTex : &fullTex;
    for (const char* p = s.c_str(); *p;) {
      const Glyph* g = glyph(next(p));
      if (g->codePoint != ' ') {
        const float x0 = x + g->xOffset * scale, x1 = x0 + g->width * scale, y1 = y + g->height * scale;
        const float u0 = g->atlasX / float(kFontAtlasWidth),
                    u1 = (g->atlasX + g->width) / float(kFontAtlasWidth);
        const float v0 = g->atlasY / float(kFontAtlasHeight),
                    v1 = (g->atlasY + g->height) / float(kFontAtlasHeight);
        const raster::Vertex a{x0, y, 0, 1, color, u0, v0}, b{x1, y, 0, 1, color, u1, v0},
            d{x0, y1, 0, 1, color, u0, v1}, e{x1, y1, 0, 1, color, u1, v1};
        raster::drawTriangle(t, st, a, b, d);
        raster::drawTriangle(t, st, b, e, d);
      }
      x += g->advance * scale;
    }
  }
};

// The format must hold exactly one floating-point conversion; a result over 63 characters is cut.
std::string format(const char* f, double a) {
  char s[64];
  std::snprintf(s, sizeof s, f, a);
  return s;
}

// ---- The recording ------------------------------------------------------------------------

// Each node's parent from the skeleton's flags: a node with bit 2 keeps its parent for a sibling
// that follows its subtree; one with bit 1 ends a branch.
std::vector<int> parents(const recfile::Recording& r) {
  // Flags 0, 2, 1, 0 give parents -1, 0, 1, 0: node 1 saves node 0, node 2 ends the branch and
  // brings node 0 back, and node 3 hangs from it. A parent's index is always lower than its
  // child's, and -1 marks a root.
  std::vector<int> parent(r.boneFlags.size(), -1), stack;
  int current = -1;
  for (std::size_t i = 0; i < r.boneFlags.size(); ++i) {
    // The push must come before the pop below: a node with both bits is a leaf with a sibling
    // after it, and so puts back the parent it has just saved.
    if (r.boneFlags[i] & 2) stack.push_back(current);
    parent[i] = current;
    if ((r.boneFlags[i] & 1) && !stack.empty()) {
      current = stack.back();
      stack.pop_back();
    } else {
      current = static_cast<int>(i);
    }
  }
  return parent;
}

// The position is the first three of a node's nine numbers. There is no range check here, so the
// caller makes sure that 9 * (i + 1) numbers are present.
Vec3 node(const recfile::Frame& f, int i) { return {f.nodes[9 * i], f.nodes[9 * i + 1], f.nodes[9 * i + 2]}; }

// Needs at least one frame. The times are subtracted as integers before the change to float, so a
// large starting time costs no precision: 5400 after 5000 gives 0.4.
float seconds(const recfile::Recording& r, const recfile::Frame& f) {
  return (f.ms - r.frames.front().ms) / 1000.0f;
}

// The pelvis: the node of the first body point, else the ped's position.
Vec3 pelvis(const recfile::Recording& r, const recfile::Frame& f) {
  // The fallback also serves a frame whose N line is absent or too short for this node.
  const int n = r.pointNodes.empty() ? -1 : r.pointNodes[0];
  if (n >= 0 && 9 * (n + 1) <= static_cast<int>(f.nodes.size())) return node(f, n);
  return {f.pos[0], f.pos[1], f.pos[2]};
}

// Draws one moment from one side. The camera works in the panel's own pixels, so x0 and y0 are
// added to every projected point. Later shapes cover earlier ones: grid, ground, bones, pelvis
// mark, label.
void posePanel(raster::Target& t, const Font& font, const recfile::Recording& r, const recfile::Frame& f,
               const std::vector<int>& parent, Vec3 forward, bool side, int x0, int y0) {
  rect(t, x0 + 1.0f, y0 + 1.0f, x0 + kPanelW - 1.0f, y0 + kPanelH - 1.0f, 0xFFFFFFFF);
  const Vec3 p = pelvis(r, f);
  // Front: the viewer faces the ped (its right on the picture's left); side: from its right.
  const Vec3 toward = side ? Vec3{forward.y, -forward.x, 0} * -1.0f : forward * -1.0f;
  // The two sign changes cancel: orthoView() gets forward itself for the front view and
  // (forward.y, -forward.x, 0) for the side, which for a forward of (0, 1, 0) is (1, 0, 0).
  const raster::Camera cam =
      raster::orthoView({p.x, p.y, p.z}, toward * -1.0f, kPanelPixelsPerMetre, kPanelW, kPanelH);
  const float groundZ = f.groundZ;
  raster::Vertex g;
  const float floorY = raster::project(cam, {p.x, p.y, groundZ}, &g) ? g.y : kPanelH - 20.0f;
  // Half-metre grid and the ground.
  for (int k = -6; k <= 6; ++k) {
    const float y = floorY - k * 0.5f * kPanelPixelsPerMetre;
    // The top 24 pixels are left free for the label.
    if (y > 24 && y < kPanelH - 2) line(t, x0 + 2.0f, y0 + y, x0 + kPanelW - 2.0f, y0 + y, 1, kGrid);
  }
  if (floorY > 24 && floorY < kPanelH)
    line(t, x0 + 2.0f, y0 + floorY, x0 + kPanelW - 2.0f, y0 + floorY, 2, kGround);
  const int nodes = static_cast<int>(f.nodes.size() / 9);
  // Bounded by both the frame's nodes and the skeleton's, as either can be shorter. With no nodes
  // recorded only the pelvis mark appears, at the ped's position.
  for (int i = 0; i < nodes && i < static_cast<int>(parent.size()); ++i) {
    if (parent[i] < 0) continue;
    raster::Vertex a, b;
    const Vec3 pa = node(f, i), pb = node(f, parent[i]);
    if (!raster::project(cam, pa, &a) || !raster::project(cam, pb, &b)) continue;
    line(t, x0 + a.x, y0 + a.y, x0 + b.x, y0 + b.y, 3, kBone);
  }
  raster::Vertex c;
  if (raster::project(cam, p, &c))
    rect(t, x0 + c.x - 3, y0 + c.y - 3, x0 + c.x + 3, y0 + c.y + 3, kPelvisMark);
  // State 2 with mode 3 reads "limp", state 2 with mode -1 reads "physics", and a state outside 0
  // to 3 reads "?". The bounds also guard the two arrays.
  const std::string what = f.state == 2 && f.mode >= 0 && f.mode <= 5 ? kModes[f.mode]
                           : f.state >= 0 && f.state <= 3             ? kStates[f.state]
                                                                      : "?";
  font.draw(t, format("%.2f s", seconds(r, f)) + "  " + what, x0 + 6.0f, y0 + 4.0f, 15, kInk);
}

// The range lo to hi is spread over kPlotH pixels below top. The two must differ, since plotY()
// divides by their difference.
struct Plot {
  int top;
  float lo, hi;
};

// A total of 0, as with a single frame, puts everything at the left edge instead of dividing by
// zero. With a total of 4 s, second 1 lands at 90 + 1380 / 4 = 435.
float plotX(float s, float total) {
  return kPlotLeft + (kPlotRight - kPlotLeft) * (total > 0 ? s / total : 0);
}
float plotY(const Plot& p, float v) { return p.top + kPlotH - (v - p.lo) / (p.hi - p.lo) * kPlotH; }

// Fills the plot's background, so it has to run before the curves are drawn or it would cover
// them.
void axes(raster::Target& t, const Font& font, const Plot& p, float total, const std::string& title,
          std::uint32_t color, const std::vector<std::pair<float, std::string>>& ticks) {
  rect(t, kPlotLeft, p.top, kPlotRight, p.top + kPlotH, 0xFFFFFFFF);
  for (const auto& tick : ticks) {
    const float y = plotY(p, tick.first);
    line(t, kPlotLeft, y, kPlotRight, y, 1, kGrid);
    font.draw(t, tick.second, kPlotLeft - 6.0f, y - 8.0f, 14, kGrey, 2);
  }
  const float step = total > 6 ? 1.0f : total > 2 ? 0.5f : 0.25f;
  // The small allowance keeps the last tick when rounding leaves total just short of it. A total
  // of 0 still gets its tick at 0.
  for (float s = 0; s <= total + 1e-4f; s += step) {
    const float x = plotX(s, total);
    line(t, x, p.top, x, p.top + kPlotH, 1, kGrid);
    font.draw(t, format("%.2f", s), x, p.top + kPlotH + 2.0f, 13, kGrey, 1);
  }
  font.draw(t, title, kPlotLeft + 8.0f, p.top + 4.0f, 16, color);
}

}  // namespace

// Returns 0 after a drawing or the help text, 2 for wrong arguments or an unusable folder, and 1
// when the recording cannot be read, has no frames or the picture cannot be written.
int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: %s <rec_NNN.csv> [folder]\n"
        "Draws a reaction recording (Limpwright_rec/rec_NNN.csv, written with Record=1) as rec_NNN.png in\n"
        "<folder> (the recording's own folder when none is given): nine moments of the body's skeleton\n"
        "from the front and from its right side, the views following the pelvis over a 0.5 m grid, and\n"
        "under them the pelvis height above the ground, its speed and the ragdoll's mode against time.\n",
        argv[0]);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <rec_NNN.csv> [folder]   (--help says more)\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1];
  const std::size_t slash = in.find_last_of('/');
  const std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
  // Without a dot rfind() gives npos and the whole name is kept. A name whose only dot comes first
  // leaves an empty stem, and the full name is used for the picture instead.
  const std::string stem = name.substr(0, name.rfind('.'));
  std::string dir, why;
  const std::string folder =
      argc > 2 ? argv[2] : (slash == std::string::npos ? "." : in.substr(0, slash + 1));
  // Done before the recording is read, so that a bad folder ends the run before any other work.
  if (!outfolder::prepare(folder, &dir, &why)) {
    std::fprintf(stderr, "recording_picture: %s\n", why.c_str());
    return 2;
  }
  const std::string out = dir + "/" + (stem.empty() ? name : stem) + ".png";
  recfile::Recording r;
  std::string error;
  if (!recfile::read(in, &r, &error)) {
    std::fprintf(stderr, "recording_picture: %s\n", error.c_str());
    return 1;
  }
  // Problems are only printed; the picture is still drawn from the frames that did read.
  for (const std::string& p : r.problems)
    std::fprintf(stderr, "recording_picture: %s: %s\n", in.c_str(), p.c_str());
  // Everything below relies on a first and a last frame.
  if (r.frames.empty()) {
    std::fprintf(stderr, "recording_picture: %s has no frames\n", in.c_str());
    return 1;
  }
  const std::vector<int> parent = parents(r);
  const float total = seconds(r, r.frames.back());

  // 56 + 500 + 40 = 596; three plots of 184 pixels with their gaps and a margin of 10 make the
  // picture 1158 high.
  const int plotsTop = kTitleH + 2 * kPanelH + 40;
  raster::Target t = raster::makeTarget(kWidth, plotsTop + 3 * (kPlotH + kPlotGap) + 10, false);
  raster::clear(t, kBackground);
  const Font font;

  // The loop does not stop at a match, so the last event that begins with "end " is the one shown.
  std::string end = "(no end line)";
  for (const recfile::Event& e : r.events)
    if (e.text.rfind("end ", 0) == 0) end = e.text;
  font.draw(t,
            name + "   ped " + r.ped + ", weapon " + std::to_string(r.weapon) + ", body piece " +
                std::to_string(r.piece) + (r.dead ? ", dead" : ", alive") + ", " +
                std::to_string(r.nodeCount) + " nodes",
            16, 8, 22, kInk);
  font.draw(t,
            std::to_string(r.frames.size()) + " frames over " + format("%.2f s", total) + ";  " + end +
                ";  views follow the pelvis (red), grid 0.5 m, ground brown",
            16, 34, 16, kGrey);

  // The facing at the start: the views keep it, so "front" is the ped's front as it was hit.
  Vec3 forward{r.frames.front().facing[0], r.frames.front().facing[1], 0};
  const float fl = std::sqrt(forward.x * forward.x + forward.y * forward.y);
  // Scaled to length 1; a facing too short to have a direction is replaced by +Y.
  forward = fl > 1e-4f ? forward * (1.0f / fl) : Vec3{0, 1, 0};
  for (int m = 0; m < kMoments; ++m) {
    // Evenly spaced by frame number, not by time, with the first and last frames included: 100
    // frames give 0, 12, 24, 37, 49, 61, 74, 86 and 99. Multiplying before dividing is what
    // spreads them. Fewer than nine frames repeat some.
    const std::size_t i = (r.frames.size() - 1) * m / (kMoments - 1);
    for (int row = 0; row < 2; ++row)
      posePanel(t, font, r, r.frames[i], parent, forward, row == 1, m * kPanelW, kTitleH + row * kPanelH);
  }
  // The row names come after the panels, whose white fill would cover them.
  font.draw(t, "front", kWidth - 8.0f, kTitleH + kPanelH - 22.0f, 15, kGrey, 2);
  font.draw(t, "right side", kWidth - 8.0f, kTitleH + 2 * kPanelH - 22.0f, 15, kGrey, 2);

  // Pelvis height, speed and mode against time.
  float hiZ = 0.2f, hiV = 1.0f, loZ = 1e9f;
  std::vector<float> z, v;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    const Vec3 p = pelvis(r, r.frames[i]);
    z.push_back(p.z - r.frames[i].groundZ);
    // Stays 0 for the first frame and for two frames with the same time. Otherwise it is distance
    // over time: 0.1 m in 50 ms is 2 m/s.
    float speed = 0;
    if (i) {
      const Vec3 q = pelvis(r, r.frames[i - 1]);
      const float dt = (r.frames[i].ms - r.frames[i - 1].ms) / 1000.0f;
      if (dt > 0) speed = hostsim::length(p - q) / dt;
    }
    v.push_back(speed);
    hiZ = std::max(hiZ, z.back());
    loZ = std::min(loZ, z.back());
    hiV = std::max(hiV, speed);
  }
  // The bottom is 0, or lower if the pelvis goes below the ground; the top is rounded up to a
  // quarter metre, so 0.93 becomes 1.0.
  const Plot height{plotsTop, std::min(0.0f, loZ), std::ceil(hiZ * 4) / 4};
  const Plot speed{plotsTop + kPlotH + kPlotGap, 0, std::ceil(hiV)};
  // Half a step of room beyond the lowest value, -1, and the highest, 5.
  const Plot mode{plotsTop + 2 * (kPlotH + kPlotGap), -1.5f, 5.5f};
  axes(t, font, height, total, "pelvis above the ground (m)", kHeightColor,
       {{height.lo, format("%.2f", height.lo)},
        {height.hi / 2, format("%.2f", height.hi / 2)},
        {height.hi, format("%.2f", height.hi)}});
  axes(t, font, speed, total, "pelvis speed (m/s)", kSpeedColor,
       {{0, "0.0"}, {speed.hi / 2, format("%.1f", speed.hi / 2)}, {speed.hi, format("%.1f", speed.hi)}});
  std::vector<std::pair<float, std::string>> modeTicks = {{-1, "no physics"}};
  for (int k = 0; k < 6; ++k) modeTicks.push_back({static_cast<float>(k), kModes[k]});
  axes(t, font, mode, total, "ragdoll mode", kModeColor, modeTicks);
  // Each step joins a frame to the one before it, so a single frame leaves the plots without
  // curves.
  for (std::size_t i = 1; i < r.frames.size(); ++i) {
    const float x0 = plotX(seconds(r, r.frames[i - 1]), total), x1 = plotX(seconds(r, r.frames[i]), total);
    line(t, x0, plotY(height, z[i - 1]), x1, plotY(height, z[i]), 2, kHeightColor);
    line(t, x0, plotY(speed, v[i - 1]), x1, plotY(speed, v[i]), 2, kSpeedColor);
    const float m0 = static_cast<float>(r.frames[i - 1].mode), m1 = static_cast<float>(r.frames[i].mode);
    // The mode is drawn as steps, not slopes: the old value is held until the new frame's time,
    // then a thin upright line leads to the new one.
    line(t, x0, plotY(mode, m0), x1, plotY(mode, m0), 3, kModeColor);
    if (m1 != m0) line(t, x1, plotY(mode, m0), x1, plotY(mode, m1), 1, kModeColor);
  }
  font.draw(t, "seconds since the reaction began", (kPlotLeft + kPlotRight) / 2.0f, mode.top + kPlotH + 16.0f,
            14, kGrey, 1);

  if (!raster::writePng(t, out)) {
    std::fprintf(stderr, "recording_picture: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("recording_picture: %s (%zu frames, %.2f s) drawn into %s\n", in.c_str(), r.frames.size(),
              total, out.c_str());
  return 0;
}
