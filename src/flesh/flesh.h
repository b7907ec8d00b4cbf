// The whole flesh library: host-free surgery and textures on skinned meshes.
#pragma once

#include "flesh/vecmath.h"
#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
