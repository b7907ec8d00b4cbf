/*
 * Keeps geometries as stores, where vectors own the arrays and a record beside them holds their
 * 32-bit addresses for game code to read. The routines in the table at the middle of the file work
 * on these records: a geometry is created locked, filled, given materials and a skin, unlocked,
 * then worn by an atomic and destroyed with its last reference. Addresses are turned back into
 * stores by searching the two models and the made list. Whatever grows or moves a store must
 * refresh its record's addresses afterwards. resetGeometries has to run before the models are
 * used.
 */
#include "geometry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "clumps.h"
#include "dense_humanoid.h"
#include "engine.h"
#include "entries.h"
#include "geometry_records.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"

#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

constexpr std::uint16_t kLockAll = 0xFFF;
constexpr std::uint32_t kFormatTextured = 0x4;
constexpr std::uint32_t kFormatNormals = 0x10;
constexpr std::uint32_t kFormatTextured2 = 0x80;
// Vertex indices are 16-bit, so the highest count is 65,536, with indices 0 to 65,535.
constexpr int kMaxVertices = 65536;
constexpr int kMaxBones = 256;

// One geometry made on request, with its lock statistics. A slot that is not live stays in the
// list and can be filled again by geometryCreate.
struct Made {
  bool live = false;
  GeometryStore store;
  int locks = 0, unlocks = 0, writesWhileUnlocked = 0;
};

// The two models' stores are static, so their record addresses stay the same across resets, though
// the arrays behind them are rebuilt.
GeometryStore g_humanoid;
GeometryStore g_prop;
// Stable addresses: a geometry's records stay where they were made until it is destroyed.
std::vector<std::unique_ptr<Made>> g_made;
std::vector<std::unique_ptr<SkinStore>> g_skins;  // made, not yet attached or destroyed
// Blocks handed out by engineAlloc, keyed by the address of their first byte, which is how
// destroyGeometry finds a mesh header to free.
std::map<std::uint32_t, std::vector<std::uint8_t>> g_blocks;
// Indexed by GeometryArray, so the size has to follow that enum. Flags add up until the next
// geometryCreate takes them all.
bool g_dropNext[3] = {};
// Locks of both models together; they have no Made record to count in.
int g_modelLocks = 0;

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// Finds a made geometry by its record's address. Slots that are not live are passed over, so the
// address of a destroyed geometry gives null until its slot is used again.
Made* madeOf(std::uint32_t address) {
  for (auto& m : g_made) {
    if (m->live && addressOf(&m->store.rec) == address) return m.get();
  }
  return nullptr;
}

// Accepts the models as well as made geometries, and gives null for zero or an unknown address.
// Callers that must act on made geometries alone use madeOf.
GeometryStore* storeOf(std::uint32_t address) {
  if (!address) return nullptr;
  if (address == addressOf(&g_humanoid.rec)) return &g_humanoid;
  if (address == addressOf(&g_prop.rec)) return &g_prop;
  Made* m = madeOf(address);
  return m ? &m->store : nullptr;
}

// Writes the vectors' current addresses into the record, with zero for an empty array. Call it
// after any change that may reallocate a vector or move the store, or game code follows stale
// addresses. Vertex and triangle counts are not touched here; the callers set them.
void point(GeometryStore& g) {
  GeometryRec& r = g.rec;
  r.materials = g.materials.empty() ? 0 : addressOf(g.materials.data());
  r.materialCount = static_cast<std::int32_t>(g.materials.size());
  // The capacity is what the vector can hold before it moves, which is what the list's space field
  // means.
  r.materialSpace = static_cast<std::int32_t>(g.materials.capacity());
  r.triangles = g.triangles.empty() ? 0 : addressOf(g.triangles.data());
  r.texCoords = g.uvs.empty() ? 0 : addressOf(g.uvs.data());
  r.morphTargets = addressOf(&g.morph);
  g.morph.geometry = addressOf(&g.rec);
  g.morph.positions = g.positions.empty() ? 0 : addressOf(g.positions.data());
  g.morph.normals = g.normals.empty() ? 0 : addressOf(g.normals.data());
}

// The same for a skin's arrays. It leaves the bone count alone and does not tell the geometry
// where the skin is: that address is set by whoever attaches it.
void pointSkin(SkinStore& s) {
  s.rec.boneIndices = s.boneIndices.empty() ? 0 : addressOf(s.boneIndices.data());
  s.rec.weights = s.weights.empty() ? 0 : addressOf(s.weights.data());
  s.rec.inverseMatrices = s.inverseBind.empty() ? 0 : addressOf(s.inverseBind.data());
}

// Gives back what the geometry holds: one reference on each material, and its mesh header block if
// it has one. The skin is a member of the store, so it goes when the store is cleared. The slot
// itself stays in the list, which keeps its address readable.
void destroyGeometry(Made& m) {
  GeometryStore& g = m.store;
  for (std::uint32_t material : g.materials) releaseMaterial(material);
  if (g.rec.meshHeader) g_blocks.erase(g.rec.meshHeader);
  m.live = false;
  // What points at a destroyed record finds it zeroed, as freed memory that was reused would be.
  g = GeometryStore{};
}

// ---- The game's routines ------------------------------------------------------------

std::uint32_t HS_CDECL geometryCreate(std::int32_t vertices, std::int32_t triangles, std::uint32_t format) {
  const NotedCall c =
      noteCall(Routine::GeometryCreate, 0,
               {static_cast<std::uint32_t>(vertices), static_cast<std::uint32_t>(triangles), format});
  // The flags are taken and cleared before the checks, so a create that fails uses them up too.
  bool drop[3];
  std::memcpy(drop, g_dropNext, sizeof drop);
  std::memset(g_dropNext, 0, sizeof g_dropNext);
  if (c.fail || vertices < 0 || vertices > kMaxVertices || triangles < 0 || triangles > 4 * kMaxVertices) {
    c.result(0);
    return 0;
  }
  Made* m = nullptr;
  for (auto& slot : g_made) {
    // Reuses a free slot before growing the list; with several free, the last one wins.
    if (!slot->live) m = slot.get();
  }
  if (!m) {
    g_made.push_back(std::make_unique<Made>());
    m = g_made.back().get();
  }
  *m = Made{};
  // Set after the slot is wiped, since the wipe also clears this flag and the old lock counts.
  m->live = true;
  GeometryStore& g = m->store;
  const std::size_t n = static_cast<std::size_t>(vertices);
  // At least one element is allocated, because point() writes address zero for an empty vector. A
  // geometry of 0 vertices thus still has a positions address, and zero appears just when the
  // array was dropped on request.
  if (!drop[static_cast<int>(GeometryArray::Positions)]) g.positions.assign(n ? n : 1, Vec3{});
  if (format & kFormatNormals) g.normals.assign(n ? n : 1, Vec3{});
  // A set count in bits 16 to 23 takes precedence over the two texture flags: 0x10036 gives 1 from
  // its upper byte, while 0x80 with nothing there gives 2 and 0x4 gives 1.
  const int sets = (format >> 16) & 0xFF
                       ? static_cast<int>((format >> 16) & 0xFF)
                       : (format & kFormatTextured2 ? 2 : (format & kFormatTextured ? 1 : 0));
  if (sets > 0 && !drop[static_cast<int>(GeometryArray::TexCoords)]) g.uvs.assign(2 * (n ? n : 1), 0.0f);
  if (!drop[static_cast<int>(GeometryArray::Triangles)])
    g.triangles.assign(4 * static_cast<std::size_t>(triangles ? triangles : 1), 0);
  GeometryRec& r = g.rec;
  r.format = format;
  // A new geometry starts locked, so filling it before the first unlock does not count as writing
  // while unlocked.
  r.lockFlags = kLockAll;
  // This first reference belongs to the caller, who gives it up through geometryDestroy.
  r.refCount = 1;
  r.triangleCount = triangles;
  r.vertexCount = vertices;
  r.morphTargetCount = 1;
  r.texCoordSets = sets;
  point(g);
  c.result(addressOf(&g.rec));
  return addressOf(&g.rec);
}

std::uint32_t HS_CDECL geometryLock(void* geometry, std::int32_t flags) {
  const NotedCall c =
      noteCall(Routine::GeometryLock, 0, {addressOf(geometry), static_cast<std::uint32_t>(flags)});
  GeometryStore* g = storeOf(addressOf(geometry));
  if (!g || c.fail) {
    c.result(0);
    return 0;
  }
  if (Made* m = madeOf(addressOf(geometry))) {
    ++m->locks;
    // While unlocked, the coordinates should still equal the copy taken at the unlock. A
    // difference adds one per lock, however many values changed; a second lock without an unlock
    // between adds nothing once a flag is set.
    if (!g->rec.lockFlags && g->drawnUvs != g->uvs) ++m->writesWhileUnlocked;
  } else {
    ++g_modelLocks;
  }
  // Flags accumulate over nested locks, and a single unlock clears them all.
  g->rec.lockFlags = static_cast<std::uint16_t>(g->rec.lockFlags | (flags & kLockAll));
  c.result(addressOf(geometry));
  return addressOf(geometry);
}

std::uint32_t HS_CDECL geometryUnlock(void* geometry) {
  const NotedCall c = noteCall(Routine::GeometryUnlock, 0, {addressOf(geometry)});
  GeometryStore* g = storeOf(addressOf(geometry));
  if (!g || c.fail) {
    c.result(0);
    return 0;
  }
  if (Made* m = madeOf(addressOf(geometry))) ++m->unlocks;
  g->rec.lockFlags = 0;
  // The copy is what drawnTexCoords returns and what the next lock compares against, so later
  // edits stay invisible until another unlock.
  g->drawnUvs = g->uvs;
  c.result(addressOf(geometry));
  return addressOf(geometry);
}

// The list starts the geometry's material list record: its array, count and space.
std::int32_t HS_CDECL materialListAppend(void* list, void* material) {
  const NotedCall c = noteCall(Routine::MaterialListAppend, 0, {addressOf(list), addressOf(material)});
  // The caller passes the address of a field inside the record, so stepping back by that field's
  // offset gives the record, by which the store is found.
  const std::uint32_t geometry = addressOf(list) - offsetof(GeometryRec, materials);
  GeometryStore* g = storeOf(geometry);
  if (!g || !material || c.fail) {
    c.result(static_cast<std::uint32_t>(-1));
    return -1;
  }
  // The geometry holds its own reference, which destroyGeometry releases; the caller's is
  // untouched.
  retainMaterial(addressOf(material));
  g->materials.push_back(addressOf(material));
  // The push may have moved the array, and the count and space have changed as well.
  point(*g);
  const std::int32_t index = static_cast<std::int32_t>(g->materials.size()) - 1;
  c.result(static_cast<std::uint32_t>(index));
  return index;
}

std::uint32_t HS_CDECL engineAlloc(std::uint32_t bytes) {
  const NotedCall c = noteCall(Routine::EngineAlloc, 0, {bytes});
  // The limit is 64 MiB; zero bytes also fails instead of giving an address to nothing.
  if (c.fail || bytes == 0 || bytes > (64u << 20)) {
    c.result(0);
    return 0;
  }
  std::vector<std::uint8_t> block(bytes, 0xCD);  // the engine does not clear what it hands out
  const std::uint32_t address = addressOf(block.data());
  // Moving a vector hands over its buffer, so the address taken above stays valid inside the map.
  // A copy here would leave the caller with freed memory.
  g_blocks[address] = std::move(block);
  c.result(address);
  return address;
}

// Copies all three input arrays, so the caller may free them afterwards. The skin waits in g_skins
// until geometrySetSkin attaches it.
std::uint32_t HS_CDECL skinCreate(std::int32_t vertices, std::int32_t bones, const float* weights,
                                  const std::uint32_t* indices, const Mat* inverseMatrices) {
  const NotedCall c = noteCall(Routine::SkinCreate, 0,
                               {static_cast<std::uint32_t>(vertices), static_cast<std::uint32_t>(bones),
                                addressOf(weights), addressOf(indices), addressOf(inverseMatrices)});
  if (c.fail || vertices <= 0 || vertices > kMaxVertices || bones <= 0 || bones > kMaxBones || !weights ||
      !indices || !inverseMatrices) {
    c.result(0);
    return 0;
  }
  auto s = std::make_unique<SkinStore>();
  const std::size_t n = static_cast<std::size_t>(vertices);
  // Four weights for each vertex: 3 vertices read 12 floats.
  s->weights.assign(weights, weights + 4 * n);
  // Each 32-bit word packs four bone indices, lowest byte first: 0x03020100 names bones 0, 1, 2
  // and 3.
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(indices);
  s->boneIndices.assign(bytes, bytes + 4 * n);
  s->inverseBind.assign(inverseMatrices, inverseMatrices + bones);
  s->rec.boneCount = bones;
  pointSkin(*s);
  const std::uint32_t address = addressOf(&s->rec);
  // Moving the pointer does not move the skin, so the address taken before stays good.
  g_skins.push_back(std::move(s));
  c.result(address);
  return address;
}

// The geometry takes the skin over: it goes with the geometry.
std::uint32_t HS_CDECL geometrySetSkin(void* geometry, void* skin) {
  const NotedCall c = noteCall(Routine::GeometrySetSkin, 0, {addressOf(geometry), addressOf(skin)});
  Made* m = madeOf(addressOf(geometry));
  if (!m || c.fail) {
    c.result(0);
    return 0;
  }
  // A skin that is not waiting here, such as null or one already attached, changes nothing, yet
  // the call still returns the geometry.
  for (auto it = g_skins.begin(); it != g_skins.end(); ++it) {
    if (addressOf(&(*it)->rec) != addressOf(skin)) continue;
    // The skin's contents move into the geometry's store, so its record gets a new address;
    // geometrySkin returns that one, and the old record is freed by the erase below.
    m->store.skin = std::move(**it);
    pointSkin(m->store.skin);
    m->store.rec.skin = addressOf(&m->store.skin.rec);
    g_skins.erase(it);
    break;
  }
  c.result(addressOf(geometry));
  return addressOf(geometry);
}

// This and the four getters after it read straight through the pointer with no search, so anything
// but null must point at a record that still exists. Null or a call marked to fail gives 0.
std::uint32_t HS_CDECL geometrySkin(void* geometry) {
  const NotedCall c = noteCall(Routine::GeometrySkin, 0, {addressOf(geometry)});
  const std::uint32_t s = geometry && !c.fail ? static_cast<GeometryRec*>(geometry)->skin : 0;
  c.result(s);
  return s;
}

std::int32_t HS_CDECL skinBoneCount(void* skin) {
  const NotedCall c = noteCall(Routine::SkinBoneCount, 0, {addressOf(skin)});
  const std::int32_t n = skin && !c.fail ? static_cast<SkinRec*>(skin)->boneCount : 0;
  c.result(static_cast<std::uint32_t>(n));
  return n;
}

std::uint32_t HS_CDECL skinWeights(void* skin) {
  const NotedCall c = noteCall(Routine::SkinWeights, 0, {addressOf(skin)});
  const std::uint32_t w = skin && !c.fail ? static_cast<SkinRec*>(skin)->weights : 0;
  c.result(w);
  return w;
}

std::uint32_t HS_CDECL skinBoneIndices(void* skin) {
  const NotedCall c = noteCall(Routine::SkinBoneIndices, 0, {addressOf(skin)});
  const std::uint32_t i = skin && !c.fail ? static_cast<SkinRec*>(skin)->boneIndices : 0;
  c.result(i);
  return i;
}

std::uint32_t HS_CDECL skinInverseMatrices(void* skin) {
  const NotedCall c = noteCall(Routine::SkinInverseMatrices, 0, {addressOf(skin)});
  const std::uint32_t m = skin && !c.fail ? static_cast<SkinRec*>(skin)->inverseMatrices : 0;
  c.result(m);
  return m;
}

// Gives up one reference, so a geometry that an atomic still wears lives on until that atomic lets
// go.
void HS_CDECL geometryDestroy(void* geometry) {
  noteCall(Routine::GeometryDestroy, 0, {addressOf(geometry)});
  dropGeometryRef(addressOf(geometry));
}

// The atomic takes its own reference to the new geometry before it lets the old one go, so the
// same geometry set again survives.
std::uint32_t HS_CDECL atomicSetGeometry(void* atomic, void* geometry, std::uint32_t flags) {
  const NotedCall c =
      noteCall(Routine::AtomicSetGeometry, 0, {addressOf(atomic), addressOf(geometry), flags});
  if (atomic && !c.fail) {
    const std::uint32_t slot = addressOf(atomic) + layout::kAtomicGeometry;
    // A zero here, or a null new geometry, is fine for the counting: storeOf finds nothing and no
    // count changes.
    const std::uint32_t old = readHost<std::uint32_t>(slot);
    takeGeometryRef(addressOf(geometry));
    writeHost<std::uint32_t>(slot, addressOf(geometry));
    dropGeometryRef(old);
  }
  c.result(addressOf(atomic));
  return addressOf(atomic);
}

// Turns a routine of any signature into the plain address that the table stores.
template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

// Ties each routine to its game address. The number in a row is the count of 32-bit arguments and
// has to agree with the function's parameters, and Nothing marks the one routine without a return
// value; change a signature and its row together.
std::vector<CalledRoutine> geometryRoutines() {
  using C = Convention;
  return {
      {Routine::GeometryCreate, layout::kGeometryCreate, C::Cdecl, 3, Returns::Word, body(&geometryCreate)},
      {Routine::GeometryLock, layout::kGeometryLock, C::Cdecl, 2, Returns::Word, body(&geometryLock)},
      {Routine::GeometryUnlock, layout::kGeometryUnlock, C::Cdecl, 1, Returns::Word, body(&geometryUnlock)},
      {Routine::MaterialListAppend, layout::kMaterialListAppend, C::Cdecl, 2, Returns::Word,
       body(&materialListAppend)},
      {Routine::EngineAlloc, layout::kEngineAlloc, C::Cdecl, 1, Returns::Word, body(&engineAlloc)},
      {Routine::SkinCreate, layout::kSkinCreate, C::Cdecl, 5, Returns::Word, body(&skinCreate)},
      {Routine::GeometrySetSkin, layout::kGeometrySetSkin, C::Cdecl, 2, Returns::Word,
       body(&geometrySetSkin)},
      {Routine::GeometrySkin, layout::kGeometrySkin, C::Cdecl, 1, Returns::Word, body(&geometrySkin)},
      {Routine::SkinBoneCount, layout::kSkinBoneCount, C::Cdecl, 1, Returns::Word, body(&skinBoneCount)},
      {Routine::SkinWeights, layout::kSkinWeights, C::Cdecl, 1, Returns::Word, body(&skinWeights)},
      {Routine::SkinBoneIndices, layout::kSkinBoneIndices, C::Cdecl, 1, Returns::Word,
       body(&skinBoneIndices)},
      {Routine::SkinInverseMatrices, layout::kSkinInverseMatrices, C::Cdecl, 1, Returns::Word,
       body(&skinInverseMatrices)},
      {Routine::GeometryDestroy, layout::kGeometryDestroy, C::Cdecl, 1, Returns::Nothing,
       body(&geometryDestroy)},
      {Routine::AtomicSetGeometry, layout::kAtomicSetGeometry, C::Cdecl, 3, Returns::Word,
       body(&atomicSetGeometry)},
  };
}

// ---- Models ----------------------------------------------------------------------------

void fillModelGeometry(GeometryStore& g, bool skinned) {
  const Humanoid& h = humanoid();
  // Starts from an empty store, so a reset does not append to the arrays of the run before.
  g = GeometryStore{};
  if (skinned) {
    for (const HumanoidVertex& v : h.vertices) {
      g.positions.push_back(v.pos);
      g.normals.push_back(v.normal);
      g.uvs.push_back(v.u);
      g.uvs.push_back(v.v);
      for (int i = 0; i < 4; ++i) {
        g.skin.boneIndices.push_back(v.bone[i]);
        g.skin.weights.push_back(v.weight[i]);
      }
    }
    for (const HumanoidTriangle& t : h.triangles) {
      // Four 16-bit words for each triangle: three vertices, then the material's index in the
      // list.
      g.triangles.insert(g.triangles.end(), {t.v[0], t.v[1], t.v[2], t.material});
    }
    for (const HumanoidMaterial& m : h.materials) g.materials.push_back(makeMaterial(m.rgba));
    g.skin.inverseBind = h.inverseBind;
  } else {
    // A small flat plate: something a clump carries that has no skin.
    g.positions = {{-0.1f, -0.1f, 0.8f}, {0.1f, -0.1f, 0.8f}, {0.1f, 0.1f, 0.8f}, {-0.1f, 0.1f, 0.8f}};
    g.normals.assign(4, {0, 0, 1});
    g.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    // Two triangles, 0-1-2 and 0-2-3, both with material 0: 8 words / 4 = 2.
    g.triangles = {0, 1, 2, 0, 0, 2, 3, 0};
    const std::uint8_t grey[4] = {128, 128, 128, 255};
    g.materials.push_back(makeMaterial(grey));
  }
  GeometryRec& r = g.rec;
  r.format = 0x10036;  // positions, one coordinate set, normals, lit
  // The model's own reference; atomics that wear the geometry add theirs on top.
  r.refCount = 1;
  r.triangleCount = static_cast<std::int32_t>(g.triangles.size() / 4);
  r.vertexCount = static_cast<std::int32_t>(g.positions.size());
  r.morphTargetCount = 1;
  r.texCoordSets = 1;
  point(g);
  g.morph.radius = 1.0f;
  // A model counts as already unlocked once, so its coordinates are drawn from the start.
  g.drawnUvs = g.uvs;
  if (skinned) {
    g.skin.rec.boneCount = static_cast<std::int32_t>(g.skin.inverseBind.size());
    pointSkin(g.skin);
    r.skin = addressOf(&g.skin.rec);
  }
}

// Brings everything back to the two fresh models. Addresses of made geometries, skins and blocks
// from before are invalid after this.
void resetGeometries() {
  g_made.clear();
  g_skins.clear();
  g_blocks.clear();
  std::memset(g_dropNext, 0, sizeof g_dropNext);
  g_modelLocks = 0;
  fillModelGeometry(g_humanoid, true);
  fillModelGeometry(g_prop, false);
}

std::uint32_t humanoidGeometry() { return addressOf(&g_humanoid.rec); }

std::vector<float> drawnTexCoords(std::uint32_t geometry) {
  const GeometryStore* g = storeOf(geometry);
  return g ? g->drawnUvs : std::vector<float>();
}
std::uint32_t propGeometry() { return addressOf(&g_prop.rec); }
// Includes the model's own reference, so the number is 1 when no atomic wears it.
int humanoidGeometryRefs() { return g_humanoid.rec.refCount; }

void takeGeometryRef(std::uint32_t geometry) {
  if (GeometryStore* g = storeOf(geometry)) ++g->rec.refCount;
}

// An unknown address or a count already at zero is ignored, so the count cannot go below zero.
// Reaching zero destroys a made geometry; madeOf finds no model, so those are left standing.
void dropGeometryRef(std::uint32_t geometry) {
  GeometryStore* g = storeOf(geometry);
  if (!g || g->rec.refCount == 0) return;
  --g->rec.refCount;
  // A model's geometry is the model's for good: its own reference never goes.
  if (g->rec.refCount > 0) return;
  if (Made* m = madeOf(geometry)) destroyGeometry(*m);
}

// For an address that is unknown or already destroyed the defaults come back, with live false. The
// lock count of a model covers both models, and its unlock count stays 0.
GeometryInfo geometryInfo(std::uint32_t geometry) {
  GeometryInfo info;
  const GeometryStore* g = storeOf(geometry);
  if (!g) return info;
  const Made* m = madeOf(geometry);
  info.live = true;
  info.model = !m;
  info.refs = g->rec.refCount;
  info.vertices = g->rec.vertexCount;
  info.triangles = g->rec.triangleCount;
  info.format = g->rec.format;
  info.lockFlags = g->rec.lockFlags;
  info.skin = g->rec.skin;
  info.skinBones = g->rec.skin ? at<SkinRec>(g->rec.skin)->boneCount : 0;
  info.materials = g->materials;
  info.meshHeader = g->rec.meshHeader;
  if (m) {
    info.locks = m->locks;
    info.unlocks = m->unlocks;
    info.writesWhileUnlocked = m->writesWhileUnlocked;
  } else {
    info.locks = g_modelLocks;
  }
  return info;
}

// Walks the whole list, since it also keeps the slots of destroyed geometries.
int liveGeometries() {
  int n = 0;
  for (const auto& m : g_made) n += m->live;
  return n;
}
std::vector<std::uint32_t> madeGeometries() {
  std::vector<std::uint32_t> out;
  for (const auto& m : g_made) {
    if (m->live) out.push_back(addressOf(&m->store.rec));
  }
  return out;
}

// Counts skins still waiting to be attached plus those inside live made geometries; the humanoid
// model's own skin is not included.
int liveSkins() {
  int n = static_cast<int>(g_skins.size());
  for (const auto& m : g_made) n += m->live && m->store.rec.skin;
  return n;
}
int liveEngineBlocks() { return static_cast<int>(g_blocks.size()); }

// Builds a finished geometry directly, without the engine routines, so no call is noted and
// g_dropNext is left for the next geometryCreate.
std::uint32_t makeSkinnedGeometry(const SkinnedGeometrySpec& spec) {
  const Humanoid& h = humanoid();
  const int base = static_cast<int>(h.vertices.size());
  // With 0 this is the humanoid's own vertex count; 70,000 is capped to 65,536.
  const int n = std::min(spec.vertices > 0 ? spec.vertices : base, kMaxVertices);
  const int bones = spec.bones > 0 ? spec.bones : static_cast<int>(h.inverseBind.size());
  // A denser ped is the humanoid's surface refined, never its vertices repeated: copies stacked on
  // one another would be no body a game draws, and a hole could not be cut into them.
  const DenseHumanoid dense = refinedHumanoid(n);
  g_made.push_back(std::make_unique<Made>());
  Made& m = *g_made.back();
  m.live = true;
  GeometryStore& g = m.store;
  for (int i = 0; i < n; ++i) {
    const HumanoidVertex& v = dense.vertices[static_cast<std::size_t>(i)];
    if (spec.positions) g.positions.push_back(v.pos);
    if (spec.normals) g.normals.push_back(v.normal);
    if (spec.texCoords) g.uvs.insert(g.uvs.end(), {v.u, v.v});
    for (int k = 0; k < 4; ++k) {
      g.skin.boneIndices.push_back(v.bone[k]);
      g.skin.weights.push_back(v.weight[k]);
    }
  }
  // Cut short, the triangles of the vertices left.
  for (const HumanoidTriangle& t : dense.triangles) {
    if (!spec.triangles) break;
    // A triangle stays only if all three corners are left: with n = 100, one that names vertex 100
    // is skipped.
    if (t.v[0] >= n || t.v[1] >= n || t.v[2] >= n) continue;
    g.triangles.insert(g.triangles.end(), {t.v[0], t.v[1], t.v[2], t.material});
  }
  // The humanoid's materials are shared, not copied. Each needs a reference of its own, because
  // destroying this geometry releases them all.
  for (std::uint32_t material : g_humanoid.materials) {
    retainMaterial(material);
    g.materials.push_back(material);
  }
  g.skin.inverseBind = h.inverseBind;
  // Cuts the list when fewer bones are asked for and pads it when more are.
  g.skin.inverseBind.resize(static_cast<std::size_t>(bones), identity());
  // Emptied arrays become zero addresses in pointSkin, while the bone count keeps its value: the
  // skin exists but lacks that array.
  if (!spec.weights) g.skin.weights.clear();
  if (!spec.boneIndices) g.skin.boneIndices.clear();
  if (!spec.inverseMatrices) g.skin.inverseBind.clear();
  GeometryRec& r = g.rec;
  r.format = 0x10036;
  r.refCount = 1;
  r.triangleCount = static_cast<std::int32_t>(g.triangles.size() / 4);
  r.vertexCount = n;
  r.morphTargetCount = 1;
  r.texCoordSets = spec.texCoords ? 1 : 0;
  point(g);
  // Equal copies mean the first lock finds no write made while unlocked.
  g.drawnUvs = g.uvs;
  // Without this the bone data stays in the store but the record's skin address remains unset, so
  // game code sees an unskinned geometry.
  if (spec.skin) {
    g.skin.rec.boneCount = bones;
    pointSkin(g.skin);
    r.skin = addressOf(&g.skin.rec);
  }
  return addressOf(&g.rec);
}

// Does nothing for a ped without a skinned atomic. The new reference is taken before the old one
// is dropped, so setting the geometry it already wears cannot destroy it.
void setPedGeometry(std::uint32_t ped, std::uint32_t geometry) {
  const std::uint32_t atomic = pedSkinnedAtomic(ped);
  if (!atomic) return;
  const std::uint32_t slot = atomic + layout::kAtomicGeometry;
  const std::uint32_t old = readHost<std::uint32_t>(slot);
  takeGeometryRef(geometry);
  writeHost<std::uint32_t>(slot, geometry);
  dropGeometryRef(old);
}

// Goes through two reads: the global holds the engine's address, and the counter lies at an offset
// from there. The engine must therefore be set up first.
std::uint16_t meshSerial() {
  return readHost<std::uint16_t>(readHost<std::uint32_t>(layout::kGraphicsEngineGlobal) +
                                 layout::kEngineMeshSerial);
}

void setMeshSerial(std::uint16_t serial) {
  writeHost<std::uint16_t>(readHost<std::uint32_t>(layout::kGraphicsEngineGlobal) + layout::kEngineMeshSerial,
                           serial);
}

// Calls for different arrays before one create add up, so that geometry can lack several.
void dropArrayOfNextGeometry(GeometryArray array) { g_dropNext[static_cast<int>(array)] = true; }

}  // namespace hostsim
