#pragma once
// What the game's scene shows the blood effects: the camera that draws it, the rain, the light
// data of the current hour, the game's own blood texture, and the names of frames. buildHost
// puts a camera a few metres behind and above the origin looking at it, dry weather, valid
// daylight and the game's blood texture in place.
#include <cstdint>
#include <string>
#include <vector>

#include "entries.h"
#include "hostmath.h"

namespace hostsim {

// The camera at `eye` looking at `target` (Z up): its frame's matrix has right, forward (up
// row) and up (at row) axes, as the game's camera frames have.
void setCamera(Vec3 eye, Vec3 target);
Mat cameraMatrix();
// The game without a camera object (a cut-scene change, a loading screen).
void removeCamera();

void setRain(float level);
// The light data the game keeps for the hour; invalid while the game has not computed it.
void setLightData(bool valid, Vec3 ambient, Vec3 onObjects);

// The game's own blood texture (a record that only the game's routines read), or 0 to have none.
std::uint32_t gameBloodTexture();
void setGameBloodTexture(std::uint32_t texture);

// The name the engine keeps for a frame (frames without one answer null).
void setFrameName(std::uint32_t frame, const std::string& name);

void resetBloodScene();
std::vector<CalledRoutine> bloodSceneRoutines();

}  // namespace hostsim
