/*
 * Keeps one scene's camera, blood texture record and frame names in static storage, and writes the
 * records' addresses, the rain and the light values at the game addresses that layout.h names.
 * Readers of those addresses thus see whatever the setters stored last. The routines listed at the
 * end note every call through noteCall. Until resetBloodScene or setCamera has run, the camera
 * here is all zeros and its address is not published.
 */
#include "blood_scene.h"

#include <cstddef>
#include <map>

#include "layout.h"
#include "memory.h"
#include "routines.h"

#define HS_CDECL __attribute__((cdecl))
#define HS_THISCALL __attribute__((thiscall))

namespace hostsim {
namespace {

// A frame in the engine's layout: parent at +4, the modelling matrix at +0x10.
struct CameraFrame {
  // The matrix offset follows from the fields before it: 4 + 4 + 2 * 4 = 16 = 0x10.
  std::uint8_t header[4];
  std::uint32_t parent;
  std::uint32_t dirtyLink[2];
  Mat modelling;
  Mat ltm;
  std::uint32_t rest[5];
};
static_assert(offsetof(CameraFrame, modelling) == 0x10, "frame layout");

struct CameraRec {
  std::uint8_t header[4];
  std::uint32_t frame;  // +4
  std::uint8_t rest[0x100];
};

// The game's blood texture: only the game's own routines look inside it.
struct GameTextureRec {
  std::uint32_t raster;
  std::uint8_t rest[0x5C];
};

CameraFrame g_cameraFrame{};
CameraRec g_camera{};
GameTextureRec g_bloodTexture{};
std::map<std::uint32_t, std::string> g_frameNames;

const char* HS_CDECL frameName(void* frame) {
  const NotedCall c = noteCall(Routine::FrameName, 0, {addressOf(frame)});
  const auto it = g_frameNames.find(addressOf(frame));
  // The pointer leads into the map's own string, so it holds only until that frame is renamed or
  // the names are cleared.
  const char* name = c.fail || it == g_frameNames.end() ? nullptr : it->second.c_str();
  c.result(addressOf(name));
  return name;
}

// The game's ped lighting for drawing a ped outside its render: the stand-in keeps no light
// per ped, so the set-up answers the byte that the reset then gets back.
std::uint8_t HS_THISCALL pedLightingSetup(void* ped) {
  const NotedCall c = noteCall(Routine::PedLightingSetup, addressOf(ped), {});
  c.result(1);
  return 1;
}

void HS_THISCALL pedLightingReset(void* ped, std::uint8_t saved) {
  noteCall(Routine::PedLightingReset, addressOf(ped), {saved});
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

void setCamera(Vec3 eye, Vec3 target) {
  const Vec3 forward = unit(target - eye);
  // Looking straight up or down makes this cross product zero, so the X axis stands in. From {0,
  // -6, 2.5} to {0, 0, 0.8}, forward is about {0, 0.96, -0.27} and right {1, 0, 0}.
  Vec3 right = cross(forward, {0, 0, 1});
  right = length(right) > 1e-6f ? unit(right) : Vec3{1, 0, 0};
  Mat m;
  m.right = right;
  m.up = forward;
  m.at = cross(right, forward);
  m.pos = eye;
  g_cameraFrame.modelling = m;
  g_cameraFrame.ltm = m;
  g_camera.frame = addressOf(&g_cameraFrame);
  writeHost<std::uint32_t>(layout::kSceneCamera, addressOf(&g_camera));
}

Mat cameraMatrix() { return g_cameraFrame.modelling; }

// Clears only the published address: cameraMatrix still answers the last matrix, and the next
// setCamera publishes the camera again.
void removeCamera() { writeHost<std::uint32_t>(layout::kSceneCamera, 0); }

void setRain(float level) { writeHost<float>(layout::kRain, level); }

void setLightData(bool valid, Vec3 ambient, Vec3 onObjects) {
  writeHost<std::int32_t>(layout::kLightValid, valid ? 1 : 0);
  writeHost<Vec3>(layout::kLightAmbient, ambient);
  writeHost<Vec3>(layout::kLightOnObjects, onObjects);
}

std::uint32_t gameBloodTexture() { return readHost<std::uint32_t>(layout::kGameBloodTexture); }
void setGameBloodTexture(std::uint32_t texture) {
  writeHost<std::uint32_t>(layout::kGameBloodTexture, texture);
}

void setFrameName(std::uint32_t frame, const std::string& name) { g_frameNames[frame] = name; }

// The records are emptied before setCamera, which fills the matrices and the link from camera to
// frame.
void resetBloodScene() {
  g_cameraFrame = CameraFrame{};
  g_camera = CameraRec{};
  g_frameNames.clear();
  setCamera({0, -6, 2.5f}, {0, 0, 0.8f});
  setRain(0.0f);
  setLightData(true, {0.35f, 0.33f, 0.3f}, {0.45f, 0.43f, 0.4f});
  g_bloodTexture = GameTextureRec{};
  setGameBloodTexture(addressOf(&g_bloodTexture));
}

// Convention and argument count must match each function's declaration; the ped, passed in a
// register, is not counted.
std::vector<CalledRoutine> bloodSceneRoutines() {
  using C = Convention;
  return {
      {Routine::FrameName, layout::kFrameName, C::Cdecl, 1, Returns::Word, body(&frameName)},
      {Routine::PedLightingSetup, layout::kPedLightingSetup, C::Thiscall, 0, Returns::Word,
       body(&pedLightingSetup)},
      {Routine::PedLightingReset, layout::kPedLightingReset, C::Thiscall, 1, Returns::Nothing,
       body(&pedLightingReset)},
  };
}

}  // namespace hostsim
