/*
 * Turns a finished gore mesh into a skinned geometry of the host's engine. buildGeometry copies
 * vertices and triangles, has appendMaterials fill the material list, attaches a skin built on the
 * source's inverse matrices, adds triangle lists if the engine made none, and unlocks. Materials
 * come before the lists, because buildMeshHeader counts and points at those already in the new
 * geometry. g_blastTint steers the material colours. A failure undoes both the geometry and the
 * entries added to texOut; timings and the last geometry are published on success alone.
 */
#include "gore/geometry_build.h"

#include <cstring>

#include "core/graphics.h"
#include "core/host/access.h"
#include "core/perf.h"
#include "gore/gen_textures.h"
#include "platform/win32.h"

std::uint8_t g_blastTint = 0;
void* g_lastRebuiltGeometry = nullptr;
double g_buildPhaseMs[3] = {};

namespace {

constexpr std::uint32_t kBuildFormat = host::geometry::kFormatPositions | host::geometry::kFormatTextured |
                                       host::geometry::kFormatNormals | host::geometry::kFormatLit |
                                       host::geometry::kFormatOneTexCoordSet;
// Tints of a blast tear-apart: the game's materials, the skin kinds, the cut sections.
constexpr int kSootR = 44, kSootG = 36, kSootB = 32;
constexpr int kScorchR = 70, kScorchG = 22, kScorchB = 18;
constexpr std::uint8_t kSectionTint[3] = {120, 74, 62};

// The material the first word of which holds its texture stands in for that texture.
void* const* holderOf(void* material) { return static_cast<void* const*>(material); }

void* sourceMaterial(void* source, std::size_t i) {
  void* const* list = host::geometryMaterials(source);
  const std::int32_t count = host::geometryMaterialCount(source);
  if (!list || count <= 0) return nullptr;
  return list[i < static_cast<std::size_t>(count) ? i : 0];
}

// A tinted copy of the material, appended in its place with only the list's reference kept;
// the material itself when no copy can be made.
void appendTinted(void* list, void* material, int r, int g, int b, bool tint) {
  if (tint) {
    if (void* copy = materialWithColor(material ? holderOf(material) : nullptr, r, g, b)) {
      host::materialListAppend(list, copy);
      host::materialDestroy(copy);
      return;
    }
  }
  if (material) host::materialListAppend(list, material);
}

// Appends the mesh's materials in order; cut-section materials that carry a recipe are handed
// to texOut with their creation reference.
void appendMaterials(const flesh::Mesh& mesh, void* geometry, void* source, std::vector<GoreTexOut>* texOut) {
  void* list = host::geometryMaterialList(geometry);
  const bool tint = g_blastTint != 0;
  for (std::size_t i = 0; i < mesh.matValue.size(); ++i) {
    // -1 means the source's material at the same index, -2 and below a skin kind (-2 is kind 0, -5
    // is kind 3), 0 and above an entry of mesh.genTexs. A slot past the end of matTexRef counts as
    // -1.
    const std::int32_t ref = i < mesh.matTexRef.size() ? mesh.matTexRef[i] : -1;
    if (ref == -1) {
      appendTinted(list, sourceMaterial(source, i), kSootR, kSootG, kSootB, tint);
    } else if (ref <= -2) {
      void* skin = skinMaterial(-ref - 2);
      if (tint) {
        if (void* copy = materialWithColor(skin ? holderOf(skin) : nullptr, kScorchR, kScorchG, kScorchB)) {
          host::materialListAppend(list, copy);
          host::materialDestroy(copy);
          continue;
        }
      }
      // Also reached when the tinted copy could not be made: a blast then shows the plain skin, or
      // the source's first material if there is no skin.
      void* material = skin ? skin : sourceMaterial(source, 0);
      if (material) host::materialListAppend(list, material);
    } else {
      const bool known = static_cast<std::size_t>(ref) < mesh.genTexs.size();
      void* material = known ? host::materialCreate() : nullptr;
      if (!material) {
        if (void* fallback = sourceMaterial(source, 0)) host::materialListAppend(list, fallback);
        continue;
      }
      const flesh::GenTex& tex = mesh.genTexs[static_cast<std::size_t>(ref)];
      void* texture = textureFromPixels(tex);
      if (texture) host::materialSetTexture(material, texture);
      if (tint) std::memcpy(host::materialColor(material), kSectionTint, 3);
      host::materialListAppend(list, material);
      if (texture) host::textureDestroy(texture);
      if (texOut && tex.recipe) {
        texOut->push_back({material, &tex});
      } else {
        // No entry took the creation reference, so it is dropped here and the list's reference
        // keeps the material.
        host::materialDestroy(material);
      }
    }
  }
}

// The per-material triangle lists: a header, one entry per material with triangles, then the
// index runs in the same order. False when the engine gives no memory for them.
bool buildMeshHeader(const flesh::Mesh& mesh, void* geometry) {
  const std::int32_t materials = host::geometryMaterialCount(geometry);
  if (materials <= 0 || !host::geometryMaterials(geometry) || mesh.tris.empty()) return false;
  std::vector<std::uint32_t> perMaterial(static_cast<std::size_t>(materials), 0);
  // An index outside the list counts as material 0. Counting and filling both go through this, so
  // each run receives exactly the indices it was sized for.
  const auto clamped = [materials](std::int16_t m) {
    return m >= 0 && m < materials ? static_cast<std::size_t>(m) : std::size_t{0};
  };
  for (const flesh::Tri& t : mesh.tris) ++perMaterial[clamped(t.mat)];
  std::uint32_t lists = 0;
  for (std::uint32_t c : perMaterial) lists += c > 0 ? 1 : 0;
  const std::uint32_t triangles = static_cast<std::uint32_t>(mesh.tris.size());
  // Six bytes are three 16-bit indices: 100 triangles over two used materials need the header, two
  // entries and 600 bytes.
  const std::uint32_t bytes =
      host::meshheader::kHeaderSize + host::meshheader::kEntrySize * lists + 6 * triangles;
  std::uint8_t* block = static_cast<std::uint8_t*>(host::engineAlloc(bytes));
  if (!block) return false;

  // A reference to the engine's own counter: this header takes the current value, and the
  // increment leaves a fresh one for the next.
  std::uint16_t& serial = host::meshSerial();
  host::field<std::uint32_t>(block, host::meshheader::kFlags) = host::meshheader::kTriangleLists;
  host::field<std::uint16_t>(block, host::meshheader::kMeshCount) = static_cast<std::uint16_t>(lists);
  host::field<std::uint16_t>(block, host::meshheader::kSerial) = serial;
  ++serial;
  host::field<std::uint32_t>(block, host::meshheader::kIndexCount) = 3 * triangles;
  host::field<std::uint32_t>(block, host::meshheader::kFirstMesh) = 0;

  void* const* list = host::geometryMaterials(geometry);
  // One write position per material, null for those without triangles. With 2, 0 and 5 triangles
  // the runs start at index 0 and 6 and hold 6 and 15 indices.
  std::vector<std::uint16_t*> next(perMaterial.size(), nullptr);
  std::uint8_t* entry = block + host::meshheader::kHeaderSize;
  std::uint16_t* run = reinterpret_cast<std::uint16_t*>(entry + host::meshheader::kEntrySize * lists);
  for (std::size_t m = 0; m < perMaterial.size(); ++m) {
    if (!perMaterial[m]) continue;
    // The count follows the pointer after four bytes, so this layout needs a 32-bit process.
    host::field<std::uint16_t*>(entry, 0) = run;
    host::field<std::uint32_t>(entry, 4) = 3 * perMaterial[m];
    host::field<void*>(entry, 8) = list[m];
    entry += host::meshheader::kEntrySize;
    next[m] = run;
    run += 3 * perMaterial[m];
  }
  for (const flesh::Tri& t : mesh.tris) {
    std::uint16_t*& at = next[clamped(t.mat)];
    // buildGeometry lets at most 65,000 vertices through, so an index into them keeps its value in
    // 16 bits.
    for (std::uint32_t c : t.v) *at++ = static_cast<std::uint16_t>(c & 0xFFFFu);
  }
  host::geometryMeshHeader(geometry) = block;
  return true;
}

}  // namespace

long long counterNow() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double counterMs(long long ticks) {
  // At 10,000,000 ticks a second the factor is 0.0001, so 25,000 ticks are 2.5 ms. A frequency of
  // 0 makes all times 0 instead of dividing by it.
  static const double factor = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? 1000.0 / static_cast<double>(f.QuadPart) : 0.0;
  }();
  return static_cast<double>(ticks) * factor;
}

void* buildGeometry(const flesh::Mesh& mesh, void* sourceGeometry, void* sourceSkin, std::int32_t boneCount,
                    std::vector<GoreTexOut>* texOut) {
  PfScope scope(PerfSection::geometryRebuilt);
  const long long t0 = counterNow();
  const std::size_t vertices = mesh.verts.size();
  if (vertices == 0 || mesh.tris.empty() || vertices > static_cast<std::size_t>(kBuildMaxVertices) ||
      !sourceGeometry)
    return nullptr;
  const std::uint32_t format =
      (host::geometryFormat(sourceGeometry) & host::geometry::kFormatModulateMaterialColor) | kBuildFormat;
  void* g = host::geometryCreate(static_cast<std::int32_t>(vertices),
                                 static_cast<std::int32_t>(mesh.tris.size()), format);
  if (!g) return nullptr;
  void* morph = host::geometryMorphTarget(g);
  float* positions = morph ? host::morphPositions(morph) : nullptr;
  float* normals = morph ? host::morphNormals(morph) : nullptr;
  float* uvs = host::geometryTexCoords(g);
  std::uint16_t* triangles = host::geometryTriangles(g);
  // Normals may be missing and are then skipped, but the other three arrays are required. No
  // materials exist yet, so destroying the geometry is enough.
  if (!triangles || !uvs || !positions) {
    host::geometryDestroy(g);
    return nullptr;
  }

  std::vector<float> weights(4 * vertices, 0.0f);
  std::vector<std::uint32_t> indices(vertices, 0);
  for (std::size_t i = 0; i < vertices; ++i) {
    const flesh::Vert& v = mesh.verts[i];
    std::memcpy(positions + 3 * i, &v.rest, 12);
    if (normals) std::memcpy(normals + 3 * i, &v.nrm, 12);
    uvs[2 * i] = v.uv.x;
    uvs[2 * i + 1] = v.uv.y;
    std::memcpy(&weights[4 * i], v.weight, 16);
    // Four bone numbers in one word, the first in the lowest byte, in the order of the four
    // weights: bones 3, 7, 0, 0 give 0x00000703.
    indices[i] = static_cast<std::uint32_t>(v.bone[0]) | static_cast<std::uint32_t>(v.bone[1]) << 8 |
                 static_cast<std::uint32_t>(v.bone[2]) << 16 | static_cast<std::uint32_t>(v.bone[3]) << 24;
  }
  for (std::size_t t = 0; t < mesh.tris.size(); ++t) {
    const flesh::Tri& tri = mesh.tris[t];
    // The engine's triangle is four 16-bit words: three vertex indices, then the material index.
    std::uint16_t* out = triangles + 4 * t;
    out[0] = static_cast<std::uint16_t>(tri.v[0] & 0xFFFFu);
    out[1] = static_cast<std::uint16_t>(tri.v[1] & 0xFFFFu);
    out[2] = static_cast<std::uint16_t>(tri.v[2] & 0xFFFFu);
    out[3] = static_cast<std::uint16_t>(tri.mat);
  }
  // The caller may pass a list that already has entries; a failure removes just those from this
  // index on.
  const std::size_t handedOut = texOut ? texOut->size() : 0;
  appendMaterials(mesh, g, sourceGeometry, texOut);
  const long long t1 = counterNow();

  // Whatever cannot be finished takes everything it made with it.
  const auto fail = [&]() -> void* {
    if (texOut) {
      // The creation references in the new entries are dropped before the entries themselves are
      // cut off, so the caller is left with no destroyed material.
      for (std::size_t i = handedOut; i < texOut->size(); ++i) host::materialDestroy((*texOut)[i].material);
      texOut->resize(handedOut);
    }
    host::geometryDestroy(g);
    return nullptr;
  };
  const HostMatrix* inverse = sourceSkin ? host::skinInverseMatrices(sourceSkin) : nullptr;
  void* skin = inverse ? host::skinCreate(static_cast<std::int32_t>(vertices), boneCount, weights.data(),
                                          indices.data(), inverse)
                       : nullptr;
  if (!skin) return fail();
  host::geometrySetSkin(g, skin);
  const long long t2 = counterNow();
  // A header the engine has already made is kept. Ours must be in place before the unlock ends the
  // editing of the geometry.
  if (!host::geometryMeshHeader(g) && !buildMeshHeader(mesh, g)) return fail();
  host::geometryUnlock(g);
  const long long t3 = counterNow();

  g_buildPhaseMs[0] = counterMs(t1 - t0);
  g_buildPhaseMs[1] = counterMs(t2 - t1);
  g_buildPhaseMs[2] = counterMs(t3 - t2);
  g_lastRebuiltGeometry = g;
  return g;
}
