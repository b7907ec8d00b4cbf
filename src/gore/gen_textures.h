#pragma once
// The fifteen textures the plugin generates for itself (none is loaded from a file): the skin
// textures of rebuilt peds and the textures and atlases of the blood effects. A thread of its
// own builds the whole set once at start; until it is published, a texture that is needed is
// built on the calling thread, which gives the same pixels, since every generator is
// deterministic.
#include <atomic>
#include <cstdint>

#include "flesh/mesh.h"
#include "gore/static_table.h"
#include "platform/win32.h"

// A texture of the set, by number.
enum GenTexKind : std::int32_t {
  kTexEntryWound = 0,
  kTexExitWound = 1,
  kTexBlood = 2,  // blood with runs, for the blood layers on rebuilt skin
  kTexArmourVest = 3,
  kTexArmourHelmet = 4,
  kTexBruise = 5,  // the strip of eight bruise stages
  kTexStain = 6,
  kTexPoolAtlas = 7,
  kTexDropAtlas = 8,
  kTexSpatterAtlas = 9,
  kTexMist = 10,
  kTexFootprintAtlas = 11,
  kTexTyre = 12,
  kTexSmudgeAtlas = 13,
  kTexGlassCrack = 14,
};
constexpr int kGenTexCount = 15;
constexpr int kSkinKindCount = 6;  // kinds 0 to 5 dress rebuilt peds

// Runs the generator of the kind into `out` and sets its size; the recipe is left alone.
// Kind 10 and every kind outside 0..14 give the mist sprite.
void genTexture(std::int32_t kind, flesh::GenTex& out);

// The prebuilt set: written only by the prebuild thread, read only once g_genTexReady is 1.
extern StaticTable<flesh::GenTex, kGenTexCount> g_genTex;
// 0 until the whole set is built, then 1 for good; set once, by an atomic exchange.
extern std::atomic<std::int32_t> g_genTexReady;

// The routine of the prebuild thread: below-normal priority, the fifteen kinds in order, then
// the ready word. The parameter is not used.
DWORD WINAPI prebuildTextures(LPVOID unused);

// The kind's texture into `out` (an empty GenTex): a copy of the prebuilt one once the set is
// ready, else built now on this thread without touching the set.
void getGenTex(std::int32_t kind, flesh::GenTex& out);

// The host material that shows the skin texture of kind 0 to 5, made once on the game's
// thread and kept for the rest of the process, so that the same pointer comes back for a kind
// every time (rebuilt geometries are matched against it). Null for a kind above 5, and while
// the engine cannot make both the texture and the material; then the next call tries again.
void* skinMaterial(std::int32_t kind);
extern void* g_skinMaterials[kSkinKindCount];
