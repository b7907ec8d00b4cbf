// Draws a ragdoll's pose over time as a PNG strip: one column per sampled moment, the
// front view (x across, z up) above the side view (y across, z up). Each view follows
// the pelvis sideways; the ground is the dark line, the grid is 0.5 m.
//
//   ragdoll_pose_strip [scenario] [out.png] [frames] [seconds]
//   scenarios: dead-drop (default), high-fall, blast, bail
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "common/png.h"
#include "poses.h"
#include "ragdoll/ragdoll.h"

using vok::V3;

namespace {

constexpr int kCellW = 220;
constexpr int kCellH = 280;
constexpr float kPixelsPerMetre = 100.f;
constexpr float kDt = 1.f / 60.f;

struct Rgb {
    std::uint8_t r, g, b;
};

struct Canvas {
    int w, h;
    std::vector<std::uint8_t> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 3, 255) {}
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // A capsule of radius r pixels around the segment (ax, ay)-(bx, by), clipped to a cell.
    void capsule(float ax, float ay, float bx, float by, float r, Rgb c, int x0, int y0, int x1, int y1) {
        int lx = std::max(x0, static_cast<int>(std::floor(std::min(ax, bx) - r)));
        int hx = std::min(x1 - 1, static_cast<int>(std::ceil(std::max(ax, bx) + r)));
        int ly = std::max(y0, static_cast<int>(std::floor(std::min(ay, by) - r)));
        int hy = std::min(y1 - 1, static_cast<int>(std::ceil(std::max(ay, by) + r)));
        const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        for (int y = ly; y <= hy; ++y)
            for (int x = lx; x <= hx; ++x) {
                float t = len2 > 0.f ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.f;
                t = std::max(0.f, std::min(1.f, t));
                const float ex = ax + t * dx - x, ey = ay + t * dy - y;
                if (ex * ex + ey * ey <= r * r) set(x, y, c);
            }
    }
};

Rgb bodyColour(int body) {
    switch (body) {
        case vok::kBodyHead: return {200, 150, 110};
        case vok::kBodyLUpperArm: case vok::kBodyLForearm: case vok::kBodyLThigh: case vok::kBodyLCalf:
            return {60, 110, 200};   // left side blue
        case vok::kBodyRUpperArm: case vok::kBodyRForearm: case vok::kBodyRThigh: case vok::kBodyRCalf:
            return {200, 70, 60};    // right side red
        default: return {90, 90, 90};
    }
}

void drawView(Canvas& c, const V3* pts, V3 headEnd, float groundZ, int cellX, int cellY, bool front) {
    const int x0 = cellX, y0 = cellY, x1 = cellX + kCellW, y1 = cellY + kCellH;
    auto across = [front](V3 p) { return front ? p.x : p.y; };
    const float centre = across(pts[vok::kPelvis]);
    // Keep the ground in view while the body is near it; follow a high body.
    float bottom = groundZ - 0.3f;
    if (pts[vok::kPelvis].z - bottom > 2.0f) bottom = pts[vok::kPelvis].z - 1.4f;
    auto sx = [&](V3 p) { return x0 + kCellW / 2.f + (across(p) - centre) * kPixelsPerMetre; };
    auto sy = [&](V3 p) { return y1 - (p.z - bottom) * kPixelsPerMetre; };

    // Grid every 0.5 m.
    const Rgb grid = {228, 228, 228};
    for (int k = -10; k <= 10; ++k) {
        float gx = x0 + kCellW / 2.f + (std::round(centre * 2.f) / 2.f + 0.5f * k - centre) * kPixelsPerMetre;
        if (gx >= x0 && gx < x1)
            for (int y = y0; y < y1; ++y) c.set(static_cast<int>(gx), y, grid);
    }
    for (float z = std::ceil(bottom * 2.f) / 2.f; z < bottom + kCellH / kPixelsPerMetre; z += 0.5f) {
        int gy = static_cast<int>(sy({0.f, 0.f, z}));
        if (gy < y0 || gy >= y1) continue;
        for (int x = x0; x < x1; ++x) c.set(x, gy, grid);
    }
    int groundY = static_cast<int>(sy({0.f, 0.f, groundZ}));
    for (int t = 0; t < 3; ++t)
        if (groundY + t >= y0 && groundY + t < y1)
            for (int x = x0; x < x1; ++x) c.set(x, groundY + t, {40, 40, 40});

    // Far side first so the near limbs stay on top.
    static const int order[vok::kBodyCount] = {vok::kBodyRThigh, vok::kBodyRCalf, vok::kBodyRUpperArm,
                                                vok::kBodyRForearm, vok::kBodyPelvis, vok::kBodyAbdomen,
                                                vok::kBodyChest, vok::kBodyHead, vok::kBodyLThigh,
                                                vok::kBodyLCalf, vok::kBodyLUpperArm, vok::kBodyLForearm};
    for (int b : order) {
        const vok::BodyDef& d = vok::g_bodyDefs[b];
        V3 a = pts[d.pointA];
        V3 e = b == vok::kBodyHead ? headEnd : pts[d.pointB];
        c.capsule(sx(a), sy(a), sx(e), sy(e), d.radius * kPixelsPerMetre, bodyColour(b), x0, y0, x1, y1);
    }
    // The points themselves.
    for (int k = 0; k < vok::kPointCount; ++k)
        c.capsule(sx(pts[k]), sy(pts[k]), sx(pts[k]), sy(pts[k]), 1.6f, {0, 0, 0}, x0, y0, x1, y1);
    // Cell border.
    for (int x = x0; x < x1; ++x) c.set(x, y0, {160, 160, 160});
    for (int y = y0; y < y1; ++y) c.set(x0, y, {160, 160, 160});
}

bool setUp(const std::string& name, vok::Ragdoll& rd) {
    using namespace vok::testing;
    rd.seed = 0.37f;
    rd.groundZ = 0.f;
    if (name == "dead-drop") {
        Pose p = standingPose();
        rd.initFrom(p.data(), kFacingY);
        rd.die(-1.f);
    } else if (name == "high-fall") {
        Pose p = shifted(standingPose(), {0.f, 0.f, 10.f});
        rd.initFrom(p.data(), kFacingY);
        rd.fallStart({0.f, 1.f, 0.f});
        rd.die(-1.f);
    } else if (name == "blast") {
        Pose p = standingPose();
        rd.initFrom(p.data(), kFacingY);
        rd.blast({-2.f, 0.f, 0.3f}, 8.f, 0.6f, 0.4f);
        rd.die(-1.f);
    } else if (name == "bail") {
        Pose p = standingPose();
        rd.initFrom(p.data(), kFacingY);
        rd.bail({0.f, 12.f, 0.f}, {0.f, 0.f, 0.f}, 3.f);
        rd.die(-1.f);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "dead-drop";
    const std::string out = argc > 2 ? argv[2] : scenario + ".png";
    const int frames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    const float seconds = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 3.f;

    static vok::Ragdoll rd;
    if (!setUp(scenario, rd)) {
        std::fprintf(stderr, "unknown scenario '%s' (dead-drop, high-fall, blast, bail)\n", scenario.c_str());
        return 2;
    }

    Canvas canvas(kCellW * frames, kCellH * 2);
    const int totalSteps = std::max(0, static_cast<int>(std::lround(seconds / kDt)));
    int stepIndex = 0;
    for (int f = 0; f < frames; ++f) {
        const int wantStep = frames > 1 ? totalSteps * f / (frames - 1) : 0;
        for (; stepIndex < wantStep; ++stepIndex) rd.step(kDt);
        const btTransform& head = rd.bodies[vok::kBodyHead]->getCenterOfMassTransform();
        const btVector3 hx = head.getBasis().getColumn(0);
        const btVector3 he = head.getOrigin() + hx * (rd.segLen[vok::kBodyHead] / 2.f);
        const V3 headEnd = {he.x(), he.y(), he.z()};
        drawView(canvas, rd.points, headEnd, rd.groundZ, f * kCellW, 0, true);
        drawView(canvas, rd.points, headEnd, rd.groundZ, f * kCellW, kCellH, false);
        std::printf("frame %d: t = %.2f s, pelvis (%.2f, %.2f, %.2f), landing speed %.2f\n", f, stepIndex * kDt,
                    rd.points[0].x, rd.points[0].y, rd.points[0].z, rd.landingSpeed);
    }
    if (!png::write(out.c_str(), canvas.w, canvas.h, 3, canvas.px.data())) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s (%d x %d)\n", out.c_str(), canvas.w, canvas.h);
    return 0;
}
