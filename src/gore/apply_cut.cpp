// The game's thread's end of a cut: the body that stays replaces the ped's geometry, each piece
// that came off becomes a clone of the ped's clump wearing the piece's geometry, the ragdoll lets
// go of the cut-off bodies and throws them, blood spreads and flows from both sides, the cut's
// extras are laid, and the ped dies.
#include "gore/apply_cut.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "blood/blood_ops.h"
#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/log.h"
#include "core/recording.h"
#include "gore/apply_jobs.h"
#include "gore/blood_grow.h"
#include "gore/cut_defs.h"
#include "gore/fractures.h"
#include "gore/geometry_build.h"
#include "gore/ped_gore.h"
#include "reactions/render_hook.h"
#include "reactions/slots.h"

namespace {

using flesh::V3;

constexpr std::uint32_t kTopWordOfHierarchy = 0x3000;  // the clone's skeleton drives its own skin

vok::V3 v3(V3 v) { return {v.x, v.y, v.z}; }

// Sizes print with %u: not every system runtime of the two builds knows %zu.
template <class T>
unsigned count(const std::vector<T>& v) {
  return static_cast<unsigned>(v.size());
}

// Takes one of 10000 evenly spaced steps, so the result runs from 0 to 0.9999 and never reaches 1.
// It draws from the shared std::rand sequence, so each call advances that state for other users
// too.
float uniform() { return static_cast<float>(std::rand() % 10000) / 10000.0f; }

// Plain handles with no destructor: copying a Clone doesn't copy the clump. Whoever holds one must
// either store the clump in the ped's record or pass it to host::clumpDestroy.
struct Clone {
  void* clump = nullptr;
  void* atomic = nullptr;
  void* hierarchy = nullptr;
};

// A clone of the ped's clump whose atomics follow the clone's own skeleton; null clump when the
// game could not clone it.
Clone cloneClump(void* clump) {
  Clone c;
  c.clump = host::clumpClone(clump);
  if (!c.clump) return c;
  // A clone without a hierarchy or skinned atomic is still returned with a live clump, so callers
  // test those fields themselves and destroy the clump when they can't use it.
  c.hierarchy = host::clumpSkinHierarchy(c.clump);
  if (c.hierarchy) {
    host::clumpAtomicsTakeHierarchy(c.clump, c.hierarchy);
    *static_cast<std::uint32_t*>(c.hierarchy) = kTopWordOfHierarchy;
  }
  c.atomic = host::clumpSkinnedAtomic(c.clump);
  return c;
}

// `part` points into job.cutParts, so an Extra is usable only while the job lives and that vector
// isn't resized. `body` repeats the part's cutPart index, which serves both as a bit number in
// partsOff and as a ragdoll body index.
struct Extra {
  Clone clone;
  std::int32_t body = 0;
  const GoreJob::CutPart* part = nullptr;
};

// Averages the posed positions of the vertices flagged onCut, giving a point amid the wound to
// bleed from. `mean` is written only when the result is true; a mesh with no cut vertices leaves
// it alone and avoids a division by zero.
bool hasCutVerts(const flesh::Mesh& m, V3* mean) {
  V3 sum{0.0f, 0.0f, 0.0f};
  int n = 0;
  for (const flesh::Vert& v : m.verts) {
    if (!v.onCut) continue;
    sum += v.pos;
    ++n;
  }
  if (n == 0) return false;
  *mean = sum * (1.0f / static_cast<float>(n));
  return true;
}

V3 meanOf(const flesh::Mesh& m) {
  V3 sum{0.0f, 0.0f, 0.0f};
  for (const flesh::Vert& v : m.verts) sum += v.pos;
  return m.verts.empty() ? sum : sum * (1.0f / static_cast<float>(m.verts.size()));
}

void bleed(CPed* ped, const GoreJob& job, const flesh::Mesh& mesh, V3 point, V3 dir, std::int32_t kind,
           float strength, float life) {
  // The point and direction are first tied to a bone by means of the mesh, and what gets
  // registered is the seed's own bone, point and direction, not the arguments passed in.
  const GoreJob::EmitSeed s = anchorToBone(job, mesh, point, dir, kind, strength, life, 0);
  addBleeder(ped, s.bone, v3(s.point), v3(s.dir), s.kind, s.strength, s.life);
}

// The strength also sets how long the body's wound bleeds, as 8 + 4 * s in applyCut: region 5
// gives 1.1 and 12.4, the default gives 0.5 and 10.
float bleederStrength(std::int32_t region) {
  switch (region) {
    case 1: return 1.0f;
    case 2: return 0.6f;
    case 3: return 0.8f;
    case 4: return 0.5f;
    case 5: return 1.1f;
    case 6:
    case 7:
    case 9: return 0.9f;
    default: return 0.5f;
  }
}

PedSlot* physicsSlotOf(const CPed* ped) {
  for (PedSlot& s : g_pedSlots) {
    if (s.state != SlotState::none && s.ped == ped) return &s;
  }
  return nullptr;
}

// After an erase the next entry has moved into position i, so i advances only when nothing was
// removed; otherwise the entry behind each match would be skipped.
void eraseGrowth(bool (*match)(const BloodGrow&, const void*), const void* key) {
  std::vector<BloodGrow>& g = g_bloodGrow;
  for (std::size_t i = 0; i < g.size();) {
    if (match(g[i], key)) {
      g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

bool onGeometry(const BloodGrow& e, const void* geometry) { return e.geometry == geometry; }
bool ownedBy(const BloodGrow& e, const void* owner) { return e.owner == owner; }

}  // namespace

// Frees one body from its parent joint and pushes it together with everything that hangs from it.
// An index out of range does nothing; a body whose joint is already gone is still marked off and
// pushed.
void cutLimb(PedSlot& slot, std::int32_t body, vok::V3 velocity) {
  vok::Ragdoll& r = slot.ragdoll;
  if (body < 0 || body >= vok::kBodyCount) return;
  if (btTypedConstraint* joint = r.joints[body]) {
    // The world must let go of the constraint before it is deleted, or the solver would keep a
    // dangling pointer.
    if (r.world) r.world->removeConstraint(joint);
    delete joint;
    r.joints[body] = nullptr;
  }
  r.limbOff[body] = 1;
  for (int k = 0; k < vok::kBodyCount; ++k) {
    // Climbs the parent chain from k until it meets `body` or runs past the root. The guard ends
    // the climb after kBodyCount steps even if the parent table held a loop.
    int b = k;
    for (int guard = 0; b >= 0 && b != body && guard < vok::kBodyCount; ++guard)
      b = vok::g_bodyDefs[b].parent;
    if (b != body || !r.bodies[k]) continue;
    // The velocity is added to what the body already has, so a limb keeps its motion. If both a
    // body and one of its ancestors are cut, the lower one receives both pushes.
    r.bodies[k]->setLinearVelocity(r.bodies[k]->getLinearVelocity() +
                                   btVector3(velocity.x, velocity.y, velocity.z));
    // A sleeping body would ignore its new velocity, so it is woken by force.
    r.bodies[k]->activate(true);
  }
}

void applyCut(GoreJob& job) {
  const char* name = job.cutDef ? job.cutDef->name : "?";
  CPed* ped = job.ped;
  if (!job.ok) {
    logLine("VOK Flesh: %s: nothing to cut here", name);
    return;
  }
  void* clump = isPedValid(ped) ? host::entityClump(host::asEntity(ped)) : nullptr;
  void* atomic = clump && clump == job.clump ? host::clumpSkinnedAtomic(clump) : nullptr;
  // The job's meshes were made from this exact clump, atomic and geometry. If one of them has been
  // replaced since, swapping in the result would put the wrong skin on the ped, so the cut is
  // dropped before anything is created.
  if (!atomic || atomic != job.atomic || host::atomicGeometry(atomic) != job.geometry) {
    logLine("ped %p: VOK Flesh: the ped changed while cutting, dropped", static_cast<void*>(ped));
    return;
  }
  PedSlot* slot = physicsSlotOf(ped);
  if (!slot || !slot->ragdoll.built) {
    logLine("ped %p: VOK Flesh: no physics any more, dropped", static_cast<void*>(ped));
    return;
  }

  const Clone main = cloneClump(job.clump);
  if (!main.clump) return;
  // Global state around the buildGeometry calls: it has to be back at 0 on both the failure path
  // and the normal one, or later builds would inherit this job's value.
  g_blastTint = job.blast;
  std::vector<GoreTexOut> texOut;
  void* pieceGeo = buildGeometry(job.piece, job.geometry, job.skin, job.boneCount, &texOut);
  void* bodyGeo = buildGeometry(job.body, job.geometry, job.skin, job.boneCount, &texOut);
  if (!main.hierarchy || !main.atomic || !pieceGeo || !bodyGeo) {
    g_blastTint = 0;
    logLine("VOK Flesh: building failed (hier %p atomic %p geoms %p %p)", main.hierarchy, main.atomic,
            pieceGeo, bodyGeo);
    // Nothing has been attached to the ped yet, so the materials, geometries and clone made so far
    // are released here by hand and the ped stays as it was.
    for (GoreTexOut& t : texOut) {
      if (t.material) host::materialDestroy(t.material);
    }
    if (pieceGeo) host::geometryDestroy(pieceGeo);
    if (bodyGeo) host::geometryDestroy(bodyGeo);
    host::clumpDestroy(main.clump);
    return;
  }

  std::vector<Extra> extras;
  for (const GoreJob::CutPart& part : job.cutParts) {
    if (!part.valid) continue;
    const Clone c = cloneClump(job.clump);
    if (!c.clump) continue;
    // A clone without an atomic takes the same way out as a failed build: the clump is destroyed
    // and this part is left out, while the main cut goes on.
    void* g = c.atomic ? buildGeometry(part.mesh, job.geometry, job.skin, job.boneCount, &texOut) : nullptr;
    if (!g) {
      host::clumpDestroy(c.clump);
      continue;
    }
    host::atomicSetGeometry(c.atomic, g, 0);
    host::geometryDestroy(g);
    extras.push_back({c, part.cutPart, &part});
  }
  g_blastTint = 0;
  queueSectionRender(texOut);
  host::atomicSetGeometry(main.atomic, pieceGeo, 0);
  // The ped's own atomic changes here, after the last buildGeometry call, because those calls
  // still take job.geometry as their source.
  host::atomicSetGeometry(job.atomic, bodyGeo, 0);
  // growLayers still uses both geometries further down, so the atomics must be keeping them alive
  // once this function gives up its own hold.
  host::geometryDestroy(pieceGeo);
  host::geometryDestroy(bodyGeo);

  PedGore& rec = claimPedGore(ped);
  rec.ped = ped;
  rec.clump = job.clump;
  if (rec.pieceCount < kMaxPieces) {
    rec.pieces[rec.pieceCount++] = main.clump;
  } else {
    host::clumpDestroy(main.clump);  // the plan refuses a seventh piece; never lose a clump all the same
  }
  // partsOff has 16 bits, one per part, hence the range test: part 4 sets 1 << 4, which is 16.
  if (job.cutPart >= 0 && job.cutPart < 16)
    rec.partsOff = static_cast<std::uint16_t>(rec.partsOff | (1u << job.cutPart));
  rec.boneCount = job.boneCount;
  for (std::size_t i = 0; i < extras.size();) {
    // Extras that no longer fit are destroyed and erased, so the later steps, which test
    // extras.empty() and throw each extra, see just the clumps the record holds.
    if (rec.pieceCount <= kMaxPieces - 1) {
      rec.pieces[rec.pieceCount++] = extras[i].clone.clump;
      if (extras[i].body >= 0 && extras[i].body < 16)
        rec.partsOff = static_cast<std::uint16_t>(rec.partsOff | (1u << extras[i].body));
      ++i;
    } else {
      host::clumpDestroy(extras[i].clone.clump);
      extras.erase(extras.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  for (FractureRec& f : g_fractures) {
    if (f.ped == ped) resetFracture(f);
  }

  // The old geometry pointer serves purely as a key to compare with here; it is not read, since
  // the ped has already let go of it.
  eraseGrowth(onGeometry, job.geometry);
  const std::uint32_t now = host::gameTimeMs();
  growLayers(ped, 0, job.atomic, bodyGeo, job.bodyLayers, 7.0f, 400, now);
  growLayers(main.clump, 1, main.atomic, pieceGeo, job.pieceLayers, 5.0f, 300, now);

  const V3 normal = job.cut.planeNormal;
  const float s = bleederStrength(job.cut.region);
  V3 cb, cp;
  if (hasCutVerts(job.body, &cb)) bleed(ped, job, job.body, cb, normal, 0, s, 8.0f + 4.0f * s);
  if (hasCutVerts(job.piece, &cp) && job.cutCause != 6)
    bleed(ped, job, job.piece, cp, normal * -1.0f, 2, 0.8f, 7.0f);

  // These sizes mark where this cut's additions begin, so cause 6 can take them back without
  // touching what earlier cuts left.
  const std::size_t strandsBefore = rec.strands.size(), stubsBefore = rec.stubs.size();
  if (extras.empty()) {
    buildStrands(rec, job);
    buildBoneStubs(rec, job, v3(job.cutVelocity));
  }

  if (job.cutCause == 6) {
    rec.strands.resize(strandsBefore);
    std::vector<BoneStub> kept(rec.stubs.begin(),
                               rec.stubs.begin() + static_cast<std::ptrdiff_t>(stubsBefore));
    // Keeps every second one of the new stubs: with 4 before and 4 added, entries 4 and 6 stay
    // while 5 and 7 go.
    for (std::size_t i = stubsBefore; i < rec.stubs.size(); i += 2) kept.push_back(rec.stubs[i]);
    rec.stubs = std::move(kept);
    const V3 m = meanOf(job.piece);
    // Growth owned by the clone goes before the clump is destroyed, so no entry is left with a
    // dead owner.
    eraseGrowth(ownedBy, main.clump);
    for (int i = 0; i < rec.pieceCount; ++i) {
      if (rec.pieces[i] != main.clump) continue;
      host::clumpDestroy(main.clump);
      // Closes the gap in order, so the pieces stay packed: A, main, B becomes A, B, null.
      for (int j = i; j + 1 < rec.pieceCount; ++j) rec.pieces[j] = rec.pieces[j + 1];
      rec.pieces[--rec.pieceCount] = nullptr;
      break;
    }
    headBurst(rec, v3(m), v3(job.cutVelocity));
  }

  // Stays zero for cause 6 without a blast; cutLimb below then releases the joint but adds no
  // push.
  vok::V3 v = {0.0f, 0.0f, 0.0f};
  if (job.blast) {
    for (HiddenPed& h : g_hidePeds) {
      if (h.ped == ped) h = HiddenPed{};
    }
    vok::V3 F = {job.blastVelocity.x, job.blastVelocity.y, 0.0f};
    const float fl = vecLength(F);
    // The blast direction is flattened to the ground and scaled to length 1; at 0.1 or less it has
    // no usable heading, so the x axis stands in.
    F = fl > 0.1f ? F * (1.0f / fl) : vok::V3{1.0f, 0.0f, 0.0f};
    const vok::V3 S = {F.y, -F.x, 0.0f};
    vok::Ragdoll& r = slot->ragdoll;
    for (int k = 0; k < vok::kBodyCount; ++k) {
      // This sets the velocity, so it must come before the cutLimb calls, which add to it: a
      // torn-off part ends up at 6 + 9 to 6 + 17 along F.
      if (r.bodies[k]) r.bodies[k]->setLinearVelocity(btVector3(6.0f * F.x, 6.0f * F.y, 2.5f));
    }
    const auto throwOf = [&]() {
      const float u1 = uniform(), u2 = uniform(), u3 = uniform();
      // With all three draws at 0.5 the throw is 5 up, 0 sideways and 13 forward; sideways ranges
      // from -4.5 to just under 4.5.
      const float up = 3.0f + 4.0f * u1, side = 9.0f * u2 - 4.5f, fwd = 9.0f + 8.0f * u3;
      return F * fwd + S * side + vok::V3{0.0f, 0.0f, up};
    };
    for (const Extra& e : extras) {
      const vok::V3 w = throwOf();
      if (e.body >= 1 && e.body <= 11) cutLimb(*slot, e.body, w);
      V3 c;
      if (hasCutVerts(e.part->mesh, &c))
        bleed(ped, job, e.part->mesh, c, e.part->spec.planeNormal * -1.0f, 2, 0.9f, 6.0f);
      bleed(ped, job, job.body, e.part->spec.planePoint, e.part->spec.planeNormal, 0, 0.8f, 7.0f);
    }
    bleed(ped, job, job.body, job.cut.planePoint, normal, 0, 0.9f, 7.0f);
    v = throwOf();
  } else if (job.cutCause != 6) {
    // Scales the throw by part. With no cut velocity and a normal of (1, 0, 0), part 2 gets (1.6,
    // 0, 0.9) * 0.55 = (0.88, 0, 0.495).
    const float k = job.cutPart == 4 || job.cutPart == 6 ? 0.8f : (job.cutPart == 2 ? 0.55f : 1.0f);
    v = (v3(job.cutVelocity) * 1.1f + v3(normal) * 1.6f + vok::V3{0.0f, 0.0f, 0.9f}) * k;
  }
  if (job.cutPart >= 1 && job.cutPart <= 11) cutLimb(*slot, job.cutPart, v);

  slot->dead = 1;
  // Copied after the main part and the extras have set their bits, so the slot and the record
  // agree.
  slot->partsOff = rec.partsOff;
  host::pedHealth(ped) = 0.0f;

  logLine(
      "ped %p: VOK Flesh cut: %s%s, body %d off, worker %u ms, applied after %u ms; body %u v/%u t, piece %u "
      "v/%u t, sections %d+%d",
      static_cast<void*>(ped), name, extras.empty() ? "" : " (a rocket: torn apart)", job.cutPart,
      static_cast<unsigned>(job.workerMs), static_cast<unsigned>(GetTickCount() - job.queuedMs),
      count(job.body.verts), count(job.body.tris), count(job.piece.verts), count(job.piece.tris),
      job.bodyLoops, job.pieceLoops);
  for (const Extra& e : extras) {
    logLine("ped %p: VOK Flesh cut: %s too, body %d off, piece %u v", static_cast<void*>(ped),
            e.part->cutDef ? e.part->cutDef->name : "?", e.body, count(e.part->mesh.verts));
  }
  recEvent(*slot, "flesh cut %s", name);
}
