#include "gore/gore_testhooks.h"

#if defined(LW_TEST_ENTRY)

#include "gore/gen_textures.h"

namespace {

const flesh::GenTex& prebuilt(int kind) { return g_genTex[kind]; }

}  // namespace

extern "C" LW_EXPORT const GoreEntries* lwTestGore() {
  static const GoreEntries entries = {
      genTexture, getGenTex, skinMaterial, prebuildTextures, prebuilt, &g_genTexReady, g_skinMaterials,
  };
  return &entries;
}

#endif
