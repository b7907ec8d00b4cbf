// Conversions between the plugin's vectors and the physics library's.
#pragma once

#include <LinearMath/btVector3.h>

#include "core/math.h"

namespace vok {

inline btVector3 toBt(V3 v) { return btVector3(v.x, v.y, v.z); }
inline V3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace vok
