#pragma once
// The gore pipeline's test entry of the Linux build (compiled in when LW_TEST_ENTRY is defined):
// its operations and tables as the plugin built them, so that tests can drive them against the
// stand-in host. Look it up with dlsym(plugin, "lwTestGore").
#include <atomic>
#include <cstdint>

#include "platform/win32.h"

namespace flesh {
struct GenTex;
}

struct GoreEntries {
  // The generated texture set.
  void (*genTexture)(std::int32_t, flesh::GenTex&);
  void (*getGenTex)(std::int32_t, flesh::GenTex&);
  void* (*skinMaterial)(std::int32_t);
  DWORD(WINAPI* prebuildTextures)(LPVOID);
  const flesh::GenTex& (*prebuilt)(int);  // g_genTex[kind]
  const std::atomic<std::int32_t>* genTexReady;
  void* const* skinMaterials;  // g_skinMaterials, one per skin kind
};

#if defined(LW_TEST_ENTRY)
extern "C" LW_EXPORT const GoreEntries* lwTestGore();
#endif
