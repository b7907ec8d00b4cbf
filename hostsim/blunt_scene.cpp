#include "blunt_scene.h"

#include <cmath>
#include <cstdio>

#include "clumps.h"
#include "gore/fractures.h"
#include "humanoid.h"
#include "memory.h"
#include "ped_render.h"
#include "plugin.h"
#include "raster.h"
#include "reactions/hit_testhooks.h"
#include "scene_sheet.h"
#include "shots.h"
#include "worked_frames.h"
#include "world.h"

namespace hostsim {
namespace {

constexpr float kPi = 3.14159265f;
constexpr int kPanelW = 280, kPanelH = 340, kBar = 8, kTitleH = 40;
constexpr std::int32_t kBat = 5;    // a heavy club: a blow on a leg may break it
constexpr std::int32_t kCane = 15;  // a light one: the ped staggers and stands
constexpr std::int32_t kHeadPiece = 9, kRightLegPiece = 8;
constexpr std::int32_t kPelvisBone = 2, kNeckBone = 5, kHeadBone = 8, kBrowBone = 6;
constexpr std::int32_t kRightCalf = 52, kRightFoot = 53, kLeftCalf = 42, kLeftFoot = 43;
constexpr int kHeadBlows = 2, kMostTries = 40;
constexpr int kBlowGapFrames = 20;  // 0.4 s

struct Panel {
  const char* name;
  float distance;
  std::uint32_t ped;
  raster::Camera camera;
};

// Looked at as the ped lies or stands now, each view set by the body's own bones.
struct Frame {
  Vec3 head, face, side, axis, pelvis, towardsPlayer;
};
Frame frameOf(std::uint32_t ped) {
  Frame f;
  const Vec3 neck = bonePosition(ped, kNeckBone), top = bonePosition(ped, kHeadBone);
  f.axis = unit(top - neck);
  f.head = top + f.axis * 0.02f;
  Vec3 face = bonePosition(ped, kBrowBone) - top;
  f.face = unit(face - f.axis * dot(face, f.axis));
  const Vec3 right = unit(cross(f.face, f.axis));
  // A body lying on its side would put a side view under the ground: it looks from above.
  f.side = right.z < -0.2f ? right * -1.0f : right;
  if (f.face.z < -0.6f) f.face = unit(f.face + Vec3{0, 0, 1.2f});
  f.pelvis = bonePosition(ped, kPelvisBone);
  f.towardsPlayer = unit(Vec3{-f.pelvis.x, -f.pelvis.y, 0});
  return f;
}

Panel whole(std::uint32_t ped, const char* name) {
  const Frame f = frameOf(ped);
  const Vec3 eye = f.pelvis + f.towardsPlayer * 1.8f + Vec3{0, 0, 1.6f};
  return {name, 2.4f, ped, raster::lookAt(eye, f.pelvis, 0.8f, kPanelW, kPanelH)};
}

// The head close from the face's front and from its side, and the body whole.
std::vector<Panel> headPanels(std::uint32_t ped) {
  const Frame f = frameOf(ped);
  return {
      {"HEAD, FRONT", 0.45f, ped, raster::lookAt(f.head + f.face * 0.45f, f.head, 0.6f, kPanelW, kPanelH)},
      {"HEAD, SIDE", 0.4f, ped, raster::lookAt(f.head + f.side * 0.4f, f.head, 0.6f, kPanelW, kPanelH)},
      whole(ped, "THAT PED, WHOLE")};
}

// The right shin across the plane it bends in (`bend`, the break's direction; none: from the
// ped's right), and the body whole.
std::vector<Panel> shinPanels(std::uint32_t ped, const Vec3* bend) {
  const Frame f = frameOf(ped);
  const Vec3 knee = bonePosition(ped, kRightCalf), ankle = bonePosition(ped, kRightFoot);
  const Vec3 shin = (knee + ankle) * 0.5f;
  const Vec3 right = unit(cross(f.face, f.axis));
  Vec3 across = bend ? cross(unit(ankle - knee), *bend) : Vec3{0, 0, 0};
  if (!(std::sqrt(dot(across, across)) > 0.1f)) across = right;
  across = unit(across);
  if (dot(across, right) < 0) across = across * -1.0f;  // from the right, as before the break
  if (across.z < -0.2f) across = across * -1.0f;
  // A standing ped's other leg may stand in that view (a shin bent inward is seen across from
  // the front or the back): then it is seen from the other side.
  const Vec3 otherKnee = bonePosition(ped, kLeftCalf), otherAnkle = bonePosition(ped, kLeftFoot);
  auto clearance = [&](Vec3 side) {
    const Vec3 eye = shin + side * 0.75f;
    float least = 1e9f;
    for (int i = 0; i <= 8; ++i) {
      const Vec3 q = otherKnee + (otherAnkle - otherKnee) * (static_cast<float>(i) / 8.0f);
      const Vec3 d = shin - eye;
      float t = dot(q - eye, d) / dot(d, d);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      const Vec3 gap = q - (eye + d * t);
      least = std::fmin(least, std::sqrt(dot(gap, gap)));
    }
    return least;
  };
  if (clearance(across) < 0.15f && clearance(across * -1.0f) > clearance(across)) across = across * -1.0f;
  return {{"SHIN, ACROSS ITS BEND", 0.75f, ped,
           raster::lookAt(shin + across * 0.75f, shin, 0.7f, kPanelW, kPanelH)},
          whole(ped, "THAT PED, WHOLE")};
}

// While it stands, the ped's skeleton holds the pose the game drew it in last (with the plugin's
// bent limbs and swaying tissue), not the animation's that the game put back after the draw.
class DrawnPose {
 public:
  explicit DrawnPose(std::uint32_t ped) : ped_(ped) {
    const PoseRecord& drawn = poseAt(ped, PoseMoment::Drawn);
    for (int k = 0; k < drawn.count && k < pedNodeCount(ped); ++k) {
      kept_.push_back(nodeMatrix(ped, k));
      setNodeMatrix(ped, k, drawn.nodes[k]);
    }
  }
  ~DrawnPose() {
    for (std::size_t k = 0; k < kept_.size(); ++k) setNodeMatrix(ped_, static_cast<int>(k), kept_[k]);
  }

 private:
  std::uint32_t ped_;
  std::vector<Mat> kept_;
};

// A row of panels: the two peds in the poses they were drawn in, a bar in the row's colour over
// each panel, and on each its moment (`when`), its view and how far away it is seen from.
void drawRow(SceneSheet& sheet, int row, std::uint32_t headPed, std::uint32_t shinPed, const Vec3* bend,
             std::uint32_t bar, const std::string& when) {
  const DrawnPose headPose(headPed), shinPose(shinPed);
  std::vector<Panel> views = headPanels(headPed);
  for (const Panel& p : shinPanels(shinPed, bend)) views.push_back(p);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const Vec3 pos = entityPosition(views[i].ped);
    raster::Target t = scenePanel(kPanelW, kPanelH, views[i].camera, {pos.x, pos.y, 0.0f},
                                  [&](raster::Target& to, const PedLight& light) {
                                    drawPed(to, views[i].camera, headPed, light);
                                    drawPed(to, views[i].camera, shinPed, light);
                                  });
    char view[80];
    std::snprintf(view, sizeof view, "%s, %.2f M AWAY", views[i].name, views[i].distance);
    panelWords(t, when, view);
    sheet.place(static_cast<int>(i), row, t, bar);
  }
}

// Where the broken shin's ends push: the side it bends toward.
Vec3 breakDirection(const HitEntries* hits, std::uint32_t ped) {
  for (int i = 0; hits && i < hits->fractureCount; ++i) {
    const FractureRec& f = hits->fractures[i];
    if (addressOf(f.ped) == ped && f.boneId == kRightCalf) return {f.dir.x, f.dir.y, f.dir.z};
  }
  return {0, 0, 0};
}

// The plugin's record of the ped's broken shin: there at all, or with its re-skinned mesh on.
bool shinBroken(const HitEntries* hits, std::uint32_t ped, bool meshOn) {
  for (int i = 0; hits && i < hits->fractureCount; ++i) {
    const FractureRec& f = hits->fractures[i];
    if (addressOf(f.ped) == ped && f.boneId == kRightCalf && (f.meshDone || !meshOn)) return true;
  }
  return false;
}

}  // namespace

void bluntScene(const SceneRun& run) {
  const WorkedFrames worked;  // its outcome the same on a busy machine as on an idle one
  const auto hits = reinterpret_cast<const HitEntries* (*)()>(pluginSymbol("lwTestHits"));
  const HitEntries* entries = hits ? hits() : nullptr;
  SceneSheet sheet(5, 2, kPanelW, kPanelH, kTitleH, kBar);

  // The ped clubbed on the head stands to the player's left, facing him.
  const Vec3 headAt = {-1.2f, 1.6f, kRootHeight};
  const std::uint32_t headPed = createPed(headAt.x, headAt.y, headAt.z);
  setMatrix(headPed, placement(headAt, std::atan2(headAt.x, -headAt.y)));

  // A heavy blow breaks a shin now and then, not always: peds to the player's right are clubbed
  // on the right shin one after another until one breaks; that one is the scene's.
  std::uint32_t shinPed = 0;
  int tries = 0;
  while (tries < kMostTries && !shinPed) {
    const Vec3 at = {1.2f + 2.5f * static_cast<float>(tries), 1.6f, kRootHeight};
    const std::uint32_t p = createPed(at.x, at.y, at.z);
    setMatrix(p, placement(at, std::atan2(at.x, -at.y)));
    runFramesWorked(25);
    drawRow(sheet, 0, headPed, p, nullptr, 0xFF9A9A9Au, "BEFORE");
    gameDamage(p, playerPed(), kBat, 8, kRightLegPiece, 0);
    ++tries;
    if (shinBroken(entries, p, false)) shinPed = p;
  }
  if (!shinPed) {
    std::printf("hostsim: %d peds clubbed on the shin, none broke it\n", tries);
    markSceneFailed();
    return;
  }
  std::printf("hostsim: ped %08X clubbed on the right shin (weapon %d) broke it (ped %d of %d)\n", shinPed,
              kBat, tries, kMostTries);
  const std::uint32_t undented = pedGeometry(headPed);
  for (int i = 0; i < kHeadBlows; ++i) {
    gameDamage(headPed, playerPed(), kCane, 6, kHeadPiece, 0);
    std::printf("hostsim: ped %08X clubbed on the head (weapon %d)\n", headPed, kCane);
    runFramesWorked(kBlowGapFrames);
  }
  const int frames = run.frames > 0 ? run.frames : 150;
  runFramesWorked(frames);
  if (pedGeometry(headPed) == undented) {
    std::printf("hostsim: the blows on the head left no dent\n");
    markSceneFailed();
  }
  if (!shinBroken(entries, shinPed, true)) {
    std::printf("hostsim: the broken shin's mesh was not re-skinned\n");
    markSceneFailed();
  }
  const float after = static_cast<float>(frames) * kFrameMs / 1000.0f;
  char title[240];
  std::snprintf(
      title, sizeof title,
      "LEFT: A PED CLUBBED TWICE ON THE HEAD (WEAPON %d).  RIGHT: A PED CLUBBED ON THE RIGHT SHIN "
      "(WEAPON %d), WHICH BROKE\nTOP ROW (GREY BAR): BEFORE THE BLOWS.  BOTTOM ROW (RED BAR): %.1f S "
      "AFTER THE LAST",
      kCane, kBat, after);
  sheet.title(title);
  char afterWords[32];
  std::snprintf(afterWords, sizeof afterWords, "%.1f S AFTER", after);
  const Vec3 bend = breakDirection(entries, shinPed);
  drawRow(sheet, 1, headPed, shinPed, &bend, 0xFFB02020u, afterWords);

  const std::string path = run.dir + "/blunt.png";
  if (sheet.write(path)) {
    std::printf(
        "hostsim: blunt.png at %s: top row before the blows (grey bar), bottom row %.1f s after them (red "
        "bar);\n  columns: the clubbed head from the front and from its side, that ped whole, the broken "
        "shin "
        "across its bend, that ped whole\n",
        path.c_str(), after);
  }
}

}  // namespace hostsim
