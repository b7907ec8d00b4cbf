#include "gore/dents.h"

// Before anything that brings in the system headers: their near and far macros would break it.
#include "flesh/dent.h"

#include "core/host/access.h"
#include "core/host_checks.h"
#include "core/request_spy.h"

DentCount g_dentCounts[kDentCountCount];

DentCount* dentBudget(CPed* ped, bool create) {
  if (!ped) return nullptr;
  void* clump = host::entityClump(host::asEntity(ped));
  for (DentCount& c : g_dentCounts) {
    if (c.ped != ped) continue;
    // A new clump is a new body: what was counted on the old one is gone with it.
    if (c.clump != clump) {
      c.marks = 0;
      c.lastMarkMs = 0;
      c.flags = 0;
      c.clump = clump;
    }
    return &c;
  }
  if (!create) return nullptr;
  for (DentCount& c : g_dentCounts) {
    if (c.ped && isPedValid(c.ped)) continue;
    c = DentCount{};
    c.ped = ped;
    c.clump = clump;
    return &c;
  }
  return nullptr;
}

bool requestDent(CPed* ped, std::int32_t boneId, float strength, vok::V3 point, vok::V3 push, vok::V3 second,
                 const flesh::DentSpec* spec, std::uint8_t mark, std::uint8_t flatten) {
  SpyRequest q;
  q.kind = SpyKind::dent;
  q.ped = ped;
  q.index = boneId;
  q.a = strength;
  q.p = point;
  q.d = push;
  q.e = second;
  q.flag = mark;
  q.flag2 = flatten;
  if (spec) {
    q.halfU = spec->halfU;
    q.halfV = spec->halfV;
    q.depth = spec->depth;
    q.crushed = spec->crushed;
  }
  return spyNote(q, 0) != 0;
}
