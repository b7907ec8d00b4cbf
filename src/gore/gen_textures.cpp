#include "gore/gen_textures.h"

#include "core/graphics.h"
#include "core/host/access.h"
#include "flesh/bfx_atlases.h"
#include "flesh/bfx_textures.h"
#include "flesh/skin_textures.h"

namespace {

// A square blood-effect generator hands back one side for both.
void square(flesh::GenTex& out, void (*make)(std::vector<std::uint32_t>&, int&)) {
  make(out.px, out.w);
  out.h = out.w;
}

}  // namespace

void* g_skinMaterials[kSkinKindCount] = {};

void genTexture(std::int32_t kind, flesh::GenTex& out) {
  namespace bfx = flesh::bfx;
  switch (kind) {
    case kTexEntryWound: flesh::woundTexture(out, false); return;
    case kTexExitWound: flesh::woundTexture(out, true); return;
    case kTexBlood: flesh::bloodTexture(out); return;
    case kTexArmourVest: flesh::armorTexture(out, false); return;
    case kTexArmourHelmet: flesh::armorTexture(out, true); return;
    case kTexBruise: flesh::bruiseTexture(out); return;
    case kTexStain: flesh::stainTexture(out); return;
    case kTexPoolAtlas: square(out, bfx::poolAtlas); return;
    case kTexDropAtlas: square(out, bfx::dropAtlas); return;
    case kTexSpatterAtlas: square(out, bfx::spatterAtlas); return;
    case kTexFootprintAtlas: bfx::printAtlas(out.px, out.w, out.h); return;
    case kTexTyre: bfx::tyreTexture(out.px, out.w, out.h); return;
    case kTexSmudgeAtlas: bfx::smudgeAtlas(out.px, out.w, out.h); return;
    case kTexGlassCrack: square(out, bfx::crackTexture); return;
    default: square(out, bfx::mistTexture); return;
  }
}

DWORD WINAPI prebuildTextures(LPVOID unused) {
  (void)unused;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  for (int k = 0; k < kGenTexCount; ++k) genTexture(k, g_genTex[k]);
  g_genTexReady.exchange(1);
  return 0;
}

void getGenTex(std::int32_t kind, flesh::GenTex& out) {
  // A locked read: every write of the set happened before the exchange that published it.
  std::int32_t ready = 1;
  if (kind >= 0 && kind < kGenTexCount && g_genTexReady.compare_exchange_strong(ready, 1)) {
    out = g_genTex[kind];
    return;
  }
  genTexture(kind, out);
}

void* skinMaterial(std::int32_t kind) {
  if (kind < 0 || kind >= kSkinKindCount) return nullptr;
  if (g_skinMaterials[kind]) return g_skinMaterials[kind];
  flesh::GenTex pixels;
  getGenTex(kind, pixels);
  void* texture = textureFromPixels(pixels);
  void* material = host::materialCreate();
  if (texture && material) {
    host::materialSetTexture(material, texture);  // the material takes its own reference
    host::textureDestroy(texture);
    g_skinMaterials[kind] = material;
    return material;
  }
  // Only a whole material is kept: a half-made one would stay without its texture for good,
  // and every geometry built from it would show the bare colour.
  if (texture) host::textureDestroy(texture);
  if (material) host::materialDestroy(material);
  return nullptr;
}
