// The fifteen generated textures in the order of their kind numbers, each with the size its
// generator must produce, for the tests, the benchmarks and the picture tool.
#pragma once

#include <cstdint>
#include <vector>

#include "flesh/bfx_atlases.h"
#include "flesh/bfx_textures.h"
#include "flesh/skin_textures.h"

namespace texkinds {

struct Kind {
  const char* name;
  int w;
  int h;
  void (*make)(flesh::GenTex& out);
};

// The blood-effect generators hand back the size through int references; these wrappers fill
// a GenTex the way the texture set does, so every kind can be handled alike.
inline void pool(flesh::GenTex& t) {
  flesh::bfx::poolAtlas(t.px, t.w);
  t.h = t.w;
}
inline void drop(flesh::GenTex& t) {
  flesh::bfx::dropAtlas(t.px, t.w);
  t.h = t.w;
}
inline void spatter(flesh::GenTex& t) {
  flesh::bfx::spatterAtlas(t.px, t.w);
  t.h = t.w;
}
inline void mist(flesh::GenTex& t) {
  flesh::bfx::mistTexture(t.px, t.w);
  t.h = t.w;
}
inline void print(flesh::GenTex& t) { flesh::bfx::printAtlas(t.px, t.w, t.h); }
inline void tyre(flesh::GenTex& t) { flesh::bfx::tyreTexture(t.px, t.w, t.h); }
inline void smudge(flesh::GenTex& t) { flesh::bfx::smudgeAtlas(t.px, t.w, t.h); }
inline void crack(flesh::GenTex& t) {
  flesh::bfx::crackTexture(t.px, t.w);
  t.h = t.w;
}

inline const std::vector<Kind>& all() {
  static const std::vector<Kind> kinds = {
      {"entry_wound", 64, 64, [](flesh::GenTex& t) { flesh::woundTexture(t, false); }},
      {"exit_wound", 64, 64, [](flesh::GenTex& t) { flesh::woundTexture(t, true); }},
      {"blood_runs", 256, 256, [](flesh::GenTex& t) { flesh::bloodTexture(t); }},
      {"armour_vest", 64, 64, [](flesh::GenTex& t) { flesh::armorTexture(t, false); }},
      {"armour_helmet", 64, 64, [](flesh::GenTex& t) { flesh::armorTexture(t, true); }},
      {"bruise_strip", 512, 64, [](flesh::GenTex& t) { flesh::bruiseTexture(t); }},
      {"stain", 64, 64, [](flesh::GenTex& t) { flesh::stainTexture(t); }},
      {"pool_atlas", 512, 512, pool},
      {"drop_atlas", 512, 512, drop},
      {"spatter_atlas", 512, 512, spatter},
      {"mist", 64, 64, mist},
      {"footprint_atlas", 512, 256, print},
      {"tyre_track", 128, 256, tyre},
      {"smudge_atlas", 512, 256, smudge},
      {"glass_crack", 256, 256, crack},
  };
  return kinds;
}

}  // namespace texkinds
