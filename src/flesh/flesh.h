// The whole flesh library: host-free surgery and textures on skinned meshes.
#pragma once

#include "flesh/vecmath.h"
#include "flesh/keymap.h"
#include "flesh/mesh.h"
#include "flesh/noise.h"
#include "flesh/texel.h"
#include "flesh/skin_textures.h"
#include "flesh/bfx_fields.h"
#include "flesh/bfx_atlases.h"
#include "flesh/bfx_textures.h"
#include "flesh/local_refine.h"
#include "flesh/punch.h"
#include "flesh/blood_layer.h"
#include "flesh/dent.h"
#include "flesh/soft_weights.h"
