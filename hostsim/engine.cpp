/*
 * Implements the raster, texture, material, render-state and immediate-mode calls a game plugin
 * makes, over fixed tables whose records follow the game's memory layout. Callers hold 32-bit
 * record addresses, which the routines turn back into table slots with find; noteCall logs each
 * game call and can make it fail. Ownership runs from material to texture to raster, so dropping
 * the last reference at one level releases the next. For drawing, renderStateSet updates g_states,
 * im3dTransform copies those states and the vertices into a new batch, and im3dRenderIndexed adds
 * draws to it until im3dEnd. resetEngine must run before anything reads the engine record through
 * the game's global, since it writes that pointer.
 */
#include "engine.h"

#include <cstddef>
#include <cstring>
#include <map>

#include "entries.h"
#include "layout.h"
#include "memory.h"

// With cdecl the caller takes the arguments off the stack, so each body marked with this must stay
// listed as C::Cdecl in engineRoutines.
#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

// The tables never grow: when all slots are live, take returns null and the create call answers 0.
constexpr int kMaxRasters = 512;
constexpr int kMaxTextures = 512;
constexpr int kMaxMaterials = 512;
constexpr std::int32_t kMaxSide = 4096;
constexpr std::size_t kMaxRecordedBatches = 4096;

// ---- The records, in the game's layout ------------------------------------------------

struct RasterRec {
  // Callers read these fields straight from memory, so their order and sizes are fixed. A nonzero
  // pixels field is also what marks the raster as locked.
  std::uint32_t parent;
  std::uint32_t pixels;  // while locked
  std::uint32_t palette;
  std::int32_t width, height, depth;
  std::int32_t stride;  // +24
  std::int32_t type;
  std::int32_t lockMode;
  std::uint32_t spare[7];
};
static_assert(offsetof(RasterRec, stride) == layout::kRasterStride && sizeof(RasterRec) == 64,
              "raster layout");

struct TextureRec {
  std::uint32_t raster;
  // Padding sized from the layout constant, less the 4 bytes of raster before it, so that
  // filterAddressing lands at its offset.
  std::uint8_t unused[layout::kTextureFilterAddressing - 4];
  std::uint32_t filterAddressing;
  std::int32_t refs;
};
static_assert(offsetof(TextureRec, filterAddressing) == layout::kTextureFilterAddressing, "texture layout");

struct MaterialRec {
  std::uint32_t texture;
  std::uint8_t rgba[4];
  std::uint32_t pipeline;
  float surface[3];
  std::int32_t refs;
  std::uint32_t spare;
};
static_assert(offsetof(MaterialRec, rgba) == layout::kMaterialColor, "material layout");

// The three byte arrays are filler that puts the named fields at their layout offsets and brings
// the record to 0x100 bytes. renderStateGet has to follow renderStateSet directly, because the
// size of modules is counted from the end of renderStateGet.
struct EngineRec {
  std::uint8_t unused[layout::kEngineRenderStateSet];
  std::uint32_t renderStateSet;
  std::uint32_t renderStateGet;
  std::uint8_t modules[layout::kEngineMeshSerial - layout::kEngineRenderStateGet - 4];
  std::uint16_t meshSerial;
  std::uint8_t rest[0x100 - layout::kEngineMeshSerial - 2];
};
static_assert(offsetof(EngineRec, renderStateGet) == layout::kEngineRenderStateGet &&
                  offsetof(EngineRec, meshSerial) == layout::kEngineMeshSerial,
              "engine instance layout");

// One table slot: rec is the part callers see by address, while the rest is bookkeeping they can't
// reach through the layout.
struct Raster {
  bool live = false;
  RasterRec rec{};
  // The true distance between rows in memory. It differs from rec.stride when a test asks for a
  // reported stride of 0 or less.
  std::int32_t pitch = 0;
  std::vector<std::uint8_t> memory;
};
struct Texture {
  bool live = false;
  TextureRec rec{};
};
struct Material {
  bool live = false;
  MaterialRec rec{};
};

// Addresses of rec inside these arrays are handed out as handles, so the storage must not move; a
// growing vector would invalidate them.
Raster g_rasters[kMaxRasters];
Texture g_textures[kMaxTextures];
Material g_materials[kMaxMaterials];
EngineRec g_engine{};
std::int32_t g_nextStride = 0;
// A separate flag is needed because 0 and negative strides are valid requests and can't double as
// "none pending".
bool g_nextStrideSet = false;

std::vector<Im3DBatch> g_batches;
std::vector<RenderStateChange> g_stateChanges;
// The values in force now. They outlive clearDrawRecord, and the map's order makes each batch list
// its states by ascending number.
std::map<std::int32_t, std::uint32_t> g_states;
// True between a successful transform and the end; while it is true, g_batches is not empty and
// its last element is the open batch.
bool g_batchOpen = false;

// Matches the address of a live slot's record exactly. Null, a destroyed object or an address
// inside a record gives null, which lets the callers ignore bad handles.
template <class T, int N>
T* find(T (&table)[N], std::uint32_t address) {
  for (T& t : table) {
    if (t.live && addressOf(&t.rec) == address) return &t;
  }
  return nullptr;
}

// Hands out the first free slot, reset to defaults so that nothing of its former object remains. A
// destroyed object's address can therefore come back as a new object's handle.
template <class T, int N>
T* take(T (&table)[N]) {
  for (T& t : table) {
    if (!t.live) {
      t = T{};
      t.live = true;
      return &t;
    }
  }
  return nullptr;
}

// What points at a destroyed record finds it zeroed, as freed memory that was reused would be.
template <class T>
void destroy(T& t) {
  t.live = false;
  std::memset(&t.rec, 0, sizeof t.rec);
}

void destroyRaster(std::uint32_t address) {
  Raster* r = find(g_rasters, address);
  if (!r) return;
  destroy(*r);
  // destroy clears only the record, so the pixel buffer is released here; otherwise the free slot
  // would hold its memory until it was reused.
  r->memory.clear();
  r->memory.shrink_to_fit();
}

// Takes one reference away and destroys the texture when none is left. With 2 references the first
// call leaves 1 and returns; the second reaches 0 and destroys the raster too.
void dropTexture(std::uint32_t address) {
  Texture* t = find(g_textures, address);
  if (!t || --t->rec.refs > 0) return;
  // Read before destroy, which zeroes the record and with it the raster's address.
  const std::uint32_t raster = t->rec.raster;
  destroy(*t);
  destroyRaster(raster);
}

// Works like dropTexture one level up: the material's end gives back its single reference to the
// texture, which survives if anyone else holds one.
void dropMaterial(std::uint32_t address) {
  Material* m = find(g_materials, address);
  if (!m || --m->rec.refs > 0) return;
  const std::uint32_t texture = m->rec.texture;
  destroy(*m);
  if (texture) dropTexture(texture);
}

// ---- The game's routines ------------------------------------------------------------

std::uint32_t HS_CDECL rasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth,
                                    std::int32_t type) {
  const NotedCall c = noteCall(Routine::RasterCreate, 0,
                               {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                static_cast<std::uint32_t>(depth), static_cast<std::uint32_t>(type)});
  // The pending stride is taken and cleared before the checks, so a create that fails uses it up
  // as well and the next raster gets the normal stride.
  const bool stride = g_nextStrideSet;
  const std::int32_t reported = g_nextStride;
  g_nextStrideSet = false;
  Raster* r = nullptr;
  // Only 32-bit rasters with sides from 1 to 4096 are made, so a pixel is 4 bytes everywhere in
  // this file.
  if (!c.fail && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && depth == 32)
    r = take(g_rasters);
  if (!r) {
    c.result(0);
    return 0;
  }
  r->rec.width = width;
  r->rec.height = height;
  r->rec.depth = depth;
  r->rec.type = type;
  r->rec.stride = stride ? reported : width * 4;
  // For width 100, a requested stride of 512 gives stride 512 and pitch 512; a requested 0 gives
  // stride 0 but pitch 400, so the buffer still has room for the rows.
  r->pitch = r->rec.stride > 0 ? r->rec.stride : width * 4;
  r->memory.assign(static_cast<std::size_t>(r->pitch) * static_cast<std::size_t>(height), 0);
  c.result(addressOf(&r->rec));
  return addressOf(&r->rec);
}

// Only level 0 can be locked, and a second lock is refused until the unlock clears pixels. The
// pointer stays good while the raster lives, since its buffer is sized once at creation.
std::uint32_t HS_CDECL rasterLock(void* raster, std::int32_t level, std::int32_t mode) {
  const NotedCall c =
      noteCall(Routine::RasterLock, 0,
               {addressOf(raster), static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(mode)});
  Raster* r = find(g_rasters, addressOf(raster));
  if (!r || c.fail || level != 0 || r->rec.pixels) {
    c.result(0);
    return 0;
  }
  r->rec.pixels = addressOf(r->memory.data());
  r->rec.lockMode = mode;
  c.result(r->rec.pixels);
  return r->rec.pixels;
}

// Echoes the address it was given even when no live raster matches; unlocking an unlocked raster
// changes nothing.
std::uint32_t HS_CDECL rasterUnlock(void* raster) {
  const NotedCall c = noteCall(Routine::RasterUnlock, 0, {addressOf(raster)});
  Raster* r = find(g_rasters, addressOf(raster));
  if (r) {
    r->rec.pixels = 0;
    r->rec.lockMode = 0;
  }
  c.result(addressOf(raster));
  return addressOf(raster);
}

// The texture takes over the raster: its last reference destroys it, so the caller must not expect
// to keep the raster afterwards. A dead or null raster is refused.
std::uint32_t HS_CDECL textureCreate(void* raster) {
  const NotedCall c = noteCall(Routine::TextureCreate, 0, {addressOf(raster)});
  Texture* t = nullptr;
  if (!c.fail && find(g_rasters, addressOf(raster))) t = take(g_textures);
  if (!t) {
    c.result(0);
    return 0;
  }
  t->rec.raster = addressOf(raster);
  t->rec.filterAddressing = 0x1101;  // the engine's own default: nearest, wrapped
  t->rec.refs = 1;
  c.result(addressOf(&t->rec));
  return addressOf(&t->rec);
}

// Gives up the caller's reference only. A texture made and then set on one material has 2
// references; this leaves 1, and the material's end removes it.
std::int32_t HS_CDECL textureDestroy(void* texture) {
  const NotedCall c = noteCall(Routine::TextureDestroy, 0, {addressOf(texture)});
  dropTexture(addressOf(texture));
  c.result(1);
  return 1;
}

std::uint32_t HS_CDECL materialCreate() {
  const NotedCall c = noteCall(Routine::MaterialCreate, 0, {});
  Material* m = c.fail ? nullptr : take(g_materials);
  if (!m) {
    c.result(0);
    return 0;
  }
  // Starts opaque white, all four bytes 255.
  std::memset(m->rec.rgba, 255, 4);
  m->rec.refs = 1;
  c.result(addressOf(&m->rec));
  return addressOf(&m->rec);
}

std::uint32_t HS_CDECL materialSetTexture(void* material, void* texture) {
  const NotedCall c = noteCall(Routine::MaterialSetTexture, 0, {addressOf(material), addressOf(texture)});
  Material* m = find(g_materials, addressOf(material));
  if (m && !c.fail) {
    Texture* t = find(g_textures, addressOf(texture));
    if (t) ++t->rec.refs;  // before the old one goes: the same texture again must survive
    const std::uint32_t old = m->rec.texture;
    // A null or unknown texture leaves the material without one, and the old texture's reference
    // is still dropped below.
    m->rec.texture = t ? addressOf(&t->rec) : 0;
    if (old) dropTexture(old);
  }
  c.result(addressOf(material));
  return addressOf(material);
}

std::int32_t HS_CDECL materialDestroy(void* material) {
  const NotedCall c = noteCall(Routine::MaterialDestroy, 0, {addressOf(material)});
  dropMaterial(addressOf(material));
  c.result(1);
  return 1;
}

std::int32_t HS_CDECL renderStateSet(std::int32_t state, std::uint32_t value) {
  const NotedCall c = noteCall(Routine::RenderStateSet, 0, {static_cast<std::uint32_t>(state), value});
  if (c.fail) {
    c.result(0);
    return 0;
  }
  // Each successful call is recorded, even when it sets the value already in force, so redundant
  // changes show up in the list.
  g_stateChanges.push_back({state, value});
  g_states[state] = value;
  c.result(1);
  return 1;
}

// Reads the state into the caller's variable, as the set function stored it.
std::int32_t HS_CDECL renderStateGet(std::int32_t state, std::uint32_t* value) {
  const NotedCall c =
      noteCall(Routine::RenderStateGet, 0, {static_cast<std::uint32_t>(state), addressOf(value)});
  if (c.fail || !value) {
    c.result(0);
    return 0;
  }
  const auto it = g_states.find(state);
  *value = it == g_states.end() ? 0 : it->second;
  c.result(1);
  return 1;
}

// Opens a new batch holding copies of the vertices, matrix and states, so later changes by the
// caller don't alter the record. The limit of 65536 vertices is what 16-bit indices, 0 to 65535,
// can reach. A refused call leaves the batches as they were.
std::uint32_t HS_CDECL im3dTransform(void* vertices, std::uint32_t count, void* matrix, std::uint32_t flags) {
  const NotedCall c =
      noteCall(Routine::Im3DTransform, 0, {addressOf(vertices), count, addressOf(matrix), flags});
  if (c.fail || !vertices || count == 0 || count > 65536) {
    c.result(0);
    return 0;
  }
  Im3DBatch b;
  b.frame = readHost<std::uint32_t>(layout::kFrameCounter);
  const Im3DVertex* v = static_cast<const Im3DVertex*>(vertices);
  b.vertices.assign(v, v + count);
  b.matrix = addressOf(matrix);
  // The matrix is optional; without one, transformed stays false and tells readers that transform
  // holds nothing given by the caller.
  if (matrix) {
    b.transformed = true;
    b.transform = readHost<Mat>(addressOf(matrix));
  }
  b.flags = flags;
  for (const auto& s : g_states) b.states.push_back({s.first, s.second});
  // A long run draws every frame: the record keeps the latest batches only.
  if (g_batches.size() >= kMaxRecordedBatches) {
    // Dropping half at once keeps the costly shift rare: 4096 batches become 2048, and with the
    // new one 2049, so 2047 more fit before the next erase.
    g_batches.erase(g_batches.begin(), g_batches.begin() + kMaxRecordedBatches / 2);
  }
  g_batches.push_back(std::move(b));
  g_batchOpen = true;
  c.result(addressOf(vertices));
  return addressOf(vertices);
}

// Needs an open batch, and several draws may share one transform. Each is appended to draws, while
// primitive and indices on the batch are overwritten with the latest.
std::int32_t HS_CDECL im3dRenderIndexed(std::int32_t primitive, std::uint16_t* indices, std::int32_t count) {
  const NotedCall c = noteCall(
      Routine::Im3DRenderIndexed, 0,
      {static_cast<std::uint32_t>(primitive), addressOf(indices), static_cast<std::uint32_t>(count)});
  if (c.fail || !g_batchOpen || !indices || count <= 0) {
    c.result(0);
    return 0;
  }
  Im3DBatch& b = g_batches.back();
  b.drawn = true;
  b.primitive = primitive;
  b.indices.assign(indices, indices + count);
  b.draws.push_back({primitive, b.indices});
  c.result(1);
  return 1;
}

// Succeeds even with no open batch, but marks a batch as ended only if one was open, so a missing
// end stays visible in the record.
std::int32_t HS_CDECL im3dEnd() {
  const NotedCall c = noteCall(Routine::Im3DEnd, 0, {});
  if (g_batchOpen) g_batches.back().ended = true;
  g_batchOpen = false;
  c.result(1);
  return 1;
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

// Pairs each routine with its game address, argument count and body. The two render-state entries
// give the body's own address instead, which is how writeCalledRoutines knows to write no jump for
// them.
std::vector<CalledRoutine> engineRoutines() {
  using C = Convention;
  return {
      {Routine::RasterCreate, layout::kRasterCreate, C::Cdecl, 4, Returns::Word, body(&rasterCreate)},
      {Routine::RasterLock, layout::kRasterLock, C::Cdecl, 3, Returns::Word, body(&rasterLock)},
      {Routine::RasterUnlock, layout::kRasterUnlock, C::Cdecl, 1, Returns::Word, body(&rasterUnlock)},
      {Routine::TextureCreate, layout::kTextureCreate, C::Cdecl, 1, Returns::Word, body(&textureCreate)},
      {Routine::TextureDestroy, layout::kTextureDestroy, C::Cdecl, 1, Returns::Word, body(&textureDestroy)},
      {Routine::MaterialCreate, layout::kMaterialCreate, C::Cdecl, 0, Returns::Word, body(&materialCreate)},
      {Routine::MaterialSetTexture, layout::kMaterialSetTexture, C::Cdecl, 2, Returns::Word,
       body(&materialSetTexture)},
      {Routine::MaterialDestroy, layout::kMaterialDestroy, C::Cdecl, 1, Returns::Word,
       body(&materialDestroy)},
      {Routine::RenderStateSet, addressOf(body(&renderStateSet)), C::Cdecl, 2, Returns::Word,
       body(&renderStateSet)},
      {Routine::RenderStateGet, addressOf(body(&renderStateGet)), C::Cdecl, 2, Returns::Word,
       body(&renderStateGet)},
      {Routine::Im3DTransform, layout::kIm3DTransform, C::Cdecl, 4, Returns::Word, body(&im3dTransform)},
      {Routine::Im3DRenderIndexed, layout::kIm3DRenderIndexed, C::Cdecl, 3, Returns::Word,
       body(&im3dRenderIndexed)},
      {Routine::Im3DEnd, layout::kIm3DEnd, C::Cdecl, 0, Returns::Word, body(&im3dEnd)},
  };
}

// Empties the tables without following references, then rebuilds the engine record. The record is
// cleared first, because its function addresses and mesh serial are filled in after that.
void resetEngine() {
  for (Raster& r : g_rasters) r = Raster{};
  for (Texture& t : g_textures) t = Texture{};
  for (Material& m : g_materials) m = Material{};
  g_nextStrideSet = false;
  clearDrawRecord();
  // Done separately because clearDrawRecord keeps the current states.
  g_states.clear();
  g_engine = EngineRec{};
  g_engine.renderStateSet = renderStateFunctionAddress();
  g_engine.renderStateGet = addressOf(body(&renderStateGet));
  g_engine.meshSerial = 1;
  writeHost<std::uint32_t>(layout::kGraphicsEngineGlobal, addressOf(&g_engine));
  // This global holds the offset of meshSerial within the record that the graphics global points
  // at.
  writeHost<std::int32_t>(layout::kMeshModuleOffsetGlobal,
                          static_cast<std::int32_t>(layout::kEngineMeshSerial));
}

RasterInfo rasterInfo(std::uint32_t raster) {
  RasterInfo info;
  const Raster* r = find(g_rasters, raster);
  if (!r) return info;
  info.live = true;
  info.width = r->rec.width;
  info.height = r->rec.height;
  info.depth = r->rec.depth;
  info.type = r->rec.type;
  info.stride = r->rec.stride;
  info.locked = r->rec.pixels != 0;
  info.lockMode = r->rec.lockMode;
  return info;
}

// Copies width × 4 bytes from each row and skips the rest of the pitch. At width 2 and pitch 16,
// row 1 is read from byte 16 and written at element 2. An unknown raster gives an empty vector.
std::vector<std::uint32_t> rasterPixels(std::uint32_t raster) {
  std::vector<std::uint32_t> out;
  const Raster* r = find(g_rasters, raster);
  if (!r) return out;
  out.resize(static_cast<std::size_t>(r->rec.width) * static_cast<std::size_t>(r->rec.height));
  for (std::int32_t y = 0; y < r->rec.height; ++y) {
    std::memcpy(&out[static_cast<std::size_t>(y) * static_cast<std::size_t>(r->rec.width)],
                &r->memory[static_cast<std::size_t>(y) * static_cast<std::size_t>(r->pitch)],
                static_cast<std::size_t>(r->rec.width) * 4);
  }
  return out;
}

TextureInfo textureInfo(std::uint32_t texture) {
  TextureInfo info;
  const Texture* t = find(g_textures, texture);
  if (!t) return info;
  info.live = true;
  info.refs = t->rec.refs;
  info.raster = t->rec.raster;
  info.filterAddressing = t->rec.filterAddressing;
  return info;
}

MaterialInfo materialInfo(std::uint32_t material) {
  MaterialInfo info;
  const Material* m = find(g_materials, material);
  if (!m) return info;
  info.live = true;
  info.refs = m->rec.refs;
  info.texture = m->rec.texture;
  std::memcpy(info.rgba, m->rec.rgba, 4);
  return info;
}

int liveRasters() {
  int n = 0;
  for (const Raster& r : g_rasters) n += r.live;
  return n;
}
int liveTextures() {
  int n = 0;
  for (const Texture& t : g_textures) n += t.live;
  return n;
}
int liveMaterials() {
  int n = 0;
  for (const Material& m : g_materials) n += m.live;
  return n;
}

// Holds for one create call only; calling it again before that replaces the value.
void setNextRasterStride(std::int32_t bytes) {
  g_nextStride = bytes;
  g_nextStrideSet = true;
}

// An address that is not a live material is ignored.
void retainMaterial(std::uint32_t material) {
  if (Material* m = find(g_materials, material)) ++m->rec.refs;
}

void releaseMaterial(std::uint32_t material) { dropMaterial(material); }

// Writes no call note, unlike materialCreate, so a test's own setup doesn't mix with the plugin's
// calls. Returns 0 when the table is full.
std::uint32_t makeMaterial(const std::uint8_t rgba[4]) {
  Material* m = take(g_materials);
  if (!m) return 0;
  std::memcpy(m->rec.rgba, rgba, 4);
  m->rec.refs = 1;
  return addressOf(&m->rec);
}

const std::vector<Im3DBatch>& im3dBatches() { return g_batches; }
const std::vector<RenderStateChange>& renderStateChanges() { return g_stateChanges; }

// Looks up with find rather than the map's operator[], which would insert the state and make it
// appear in later batches.
std::uint32_t renderState(std::int32_t state) {
  const auto it = g_states.find(state);
  return it == g_states.end() ? 0 : it->second;
}

void clearDrawRecord() {
  g_batches.clear();
  g_stateChanges.clear();
  // The open batch has just been removed, so a draw before the next transform must be refused; it
  // would otherwise use back() on an empty vector.
  g_batchOpen = false;
}

std::uint32_t renderStateFunctionAddress() { return addressOf(body(&renderStateSet)); }

}  // namespace hostsim
