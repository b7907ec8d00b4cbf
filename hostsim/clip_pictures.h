#pragma once
// Pictures of the stand-in's clips: each clip over its playing time, front and side.
#include <string>

namespace hostsim {

// One picture per clip in `dir` (clip-<id>.png); prints where each went. False when one could
// not be written.
bool writeClipPictures(const std::string& dir);

}  // namespace hostsim
