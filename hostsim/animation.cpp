/*
 * Keeps a fixed table of association records, links the ones of a clump into a list whose head
 * lies in the clump's own memory, and turns that list into a skeleton pose. Starting and blending
 * in end in newAssociation, which puts a record first in the list; advanceAnimations moves times
 * and blend amounts on and hands faded records to letGo. animationPose reads what those steps left
 * and changes no record. A live flag and a serial tell a holder of an address whether its record
 * is still the same one, and released records are zeroed so that later writes to them show.
 */
#include "animation.h"

#include "fight_host.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "clumps.h"
#include "humanoid.h"
#include "layout.h"
#include "memory.h"
#include "routines.h"
#include "world.h"

// Callers of these routines clear the stack themselves, so the functions must be built with the
// convention and argument counts that animationRoutines declares for them.
#define HS_CDECL __attribute__((cdecl))

namespace hostsim {
namespace {

constexpr int kAssociations = 1024;
// Partial layers have the same limit. The list is walked newest first, so it is the oldest that
// are left out when there are more.
constexpr int kMaxLayers = 16;  // whole-body associations that can show at once
constexpr std::uint16_t kAnimLooped = 0x2;
// Blend amounts run from 0 to 1, so 16 a second takes 1/16 s to full and the 4 below takes 1/4 s.
constexpr float kHitBlendInPerS = 16.0f;    // a hit is there at once
constexpr float kClutchBlendInPerS = 4.0f;  // the hand goes to the wound more slowly
constexpr std::int32_t kPieceTorso = 3, kPiecePelvis = 4;

// ---- The record, in the game's layout -------------------------------------------------

struct AssociationRec {
  std::uint32_t vtable;
  // Links hold the address of this field, 4 bytes into the record, and not the record's start;
  // linkOf and ofLink convert between the two.
  std::uint32_t next;  // the link: the next association's link, 0 at the end
  std::uint32_t prev;  // the previous association's link, 0 for the first
  std::uint16_t nodeCount;
  std::uint16_t group16;  // link + 0x0A
  std::uint8_t unused[0x18 - 0x10];
  float blendAmount;  // link + 0x14
  float blendSpeed;   // link + 0x18
  float time;
  float speed;
  std::uint8_t unused2[0x2C - 0x28];
  std::uint16_t id;     // link + 0x28
  std::uint16_t flags;  // link + 0x2A
  // The stand-in's own notes.
  std::int32_t group;
  // Lets letGo find the list head and freeAssociations find a clump's records without walking its
  // list.
  std::uint32_t clump;
  std::uint32_t serial;  // which start this is, for whoever kept the address
  // Set once, at the end of a clip that is not looped, so the fade is forced a single time;
  // runningOn also uses it to pass over finished records.
  std::uint8_t ended;
  std::uint8_t rest[0x40 - 0x3D];
};
static_assert(offsetof(AssociationRec, blendAmount) == 4 + 0x14 &&
                  offsetof(AssociationRec, blendSpeed) == 4 + 0x18 &&
                  offsetof(AssociationRec, time) == 0x20 && offsetof(AssociationRec, speed) == 0x24 &&
                  offsetof(AssociationRec, group16) == 4 + 0x0A && offsetof(AssociationRec, id) == 4 + 0x28 &&
                  offsetof(AssociationRec, flags) == 4 + 0x2A,
              "association layout, from its start and from its link");
static_assert(sizeof(AssociationRec) == 0x40, "an association record");

AssociationRec g_associations[kAssociations];
// Kept outside the records because a free record must be zero in each of its bytes.
bool g_associationLive[kAssociations];
std::uint32_t g_serial = 0;

template <class T>
T* at(std::uint32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t linkOf(const AssociationRec& a) { return addressOf(&a) + 4; }
AssociationRec* ofLink(std::uint32_t link) { return link ? at<AssociationRec>(link - 4) : nullptr; }

std::uint32_t firstLink(std::uint32_t clump) {
  return readHost<std::uint32_t>(clump + layout::kClumpAnimOffset);
}

std::uint32_t clumpOf(std::uint32_t ped) {
  return ped ? readHost<std::uint32_t>(ped + layout::kEntityClump) : 0;
}

int indexOf(std::uint32_t association) {
  const std::uint32_t base = addressOf(g_associations);
  // An address inside a record, such as its link, is refused too. From the base, +0x80 gives slot
  // 2, +0x84 gives -1, and +0x10000 is slot 1024, past the end, so -1.
  if (association < base || (association - base) % sizeof(AssociationRec)) return -1;
  const std::uint32_t i = (association - base) / sizeof(AssociationRec);
  return i < static_cast<std::uint32_t>(kAssociations) ? static_cast<int>(i) : -1;
}

const Clip* clipOf(const AssociationRec& a) { return findClip(a.group, a.id); }

float clipTime(const Clip& c, float t) {
  // Written as a negation so that NaN also gives 0. For a 1 s clip, 2.5 gives 0.5 when looped and
  // 1 when not; a zero duration must return before fmod, which would give NaN.
  if (!(t > 0)) return 0;
  if (c.duration <= 0) return 0;
  if (c.looped) return std::fmod(t, c.duration);
  return t < c.duration ? t : c.duration;
}

// Takes the first free slot and returns the record's address, or 0 when the table is full. The
// clump must not be 0, since its list head is read and written.
std::uint32_t newAssociation(std::uint32_t clump, std::int32_t group, std::int32_t id, float amount,
                             float speed, std::uint16_t flags) {
  for (int i = 0; i < kAssociations; ++i) {
    if (g_associationLive[i]) continue;
    g_associationLive[i] = true;
    AssociationRec& a = g_associations[i];
    a = AssociationRec{};
    a.vtable = layout::kAssociationVtable;
    a.group = group;
    a.group16 = static_cast<std::uint16_t>(group);
    // Ids are stored in 16 bits, so the searches cast theirs the same way: -1 is kept as 65535 and
    // would not match uncast.
    a.id = static_cast<std::uint16_t>(id);
    a.blendAmount = amount;
    a.blendSpeed = speed;
    a.speed = 1.0f;
    a.flags = flags;
    if (const Clip* c = findClip(group, id)) {
      a.flags |= (c->looped ? kAnimLooped : 0) | (c->partial ? kAnimPartial : 0);
      a.nodeCount = static_cast<std::uint16_t>(humanoid().bones.size());
    }
    a.clump = clump;
    a.serial = ++g_serial;
    // The old head has to be read before it is overwritten below, or the rest of the list would be
    // lost.
    a.next = firstLink(clump);
    if (AssociationRec* old = ofLink(a.next)) old->prev = linkOf(a);
    writeHost<std::uint32_t>(clump + layout::kClumpAnimOffset, linkOf(a));
    return addressOf(&a);
  }
  return 0;
}

// Out of its clump's list, and the record zeroed for the next start.
void letGo(int i) {
  AssociationRec& a = g_associations[i];
  AssociationRec* before = ofLink(a.prev);
  AssociationRec* after = ofLink(a.next);
  // Without a record before it, the clump's head is moved on only if it points at this record. The
  // links and the clump are needed here, so the zeroing comes last.
  if (before) {
    before->next = a.next;
  } else if (firstLink(a.clump) == linkOf(a)) {
    writeHost<std::uint32_t>(a.clump + layout::kClumpAnimOffset, a.next);
  }
  if (after) after->prev = a.prev;
  std::memset(&a, 0, sizeof a);
  g_associationLive[i] = false;
}

// The newest association of the group and id on the clump that is not on its way out.
AssociationRec* runningOn(std::uint32_t clump, std::int32_t group, std::int32_t id) {
  std::uint32_t link = firstLink(clump);
  // A list cannot hold more records than the table, so the bound ends the walk even if the links
  // form a loop.
  for (int guard = 0; link && guard < kAssociations; ++guard) {
    AssociationRec* a = ofLink(link);
    // A record that blendOut turned round before its clip ended still matches, which is how
    // blendAnimation can bring it back.
    if (a->group == group && a->id == static_cast<std::uint16_t>(id) && !(a->blendSpeed < 0 && a->ended))
      return a;
    link = a->next;
  }
  return nullptr;
}

// Plays the clip from its start: the running association of it starts over, else a new one.
std::uint32_t replay(std::uint32_t clump, std::int32_t id, float blend) {
  if (!findClip(0, id)) return 0;
  if (AssociationRec* a = runningOn(clump, 0, id)) {
    // The blend amount is kept, so a half-shown clip goes on from there without a jump. The speed
    // is only raised: a fade of -4 becomes 16, a faster blend-in stays.
    a->time = 0;
    a->ended = 0;
    if (a->blendSpeed < blend) a->blendSpeed = blend;
    return addressOf(a);
  }
  return newAssociation(clump, 0, id, 0.0f, blend, 0);
}

// ---- The game's routines ------------------------------------------------------------

// The association of the animation id that runs on the clump, or null.
std::uint32_t HS_CDECL runningAnim(void* clump, std::int32_t id) {
  const NotedCall c = noteCall(Routine::RunningAnim, 0, {addressOf(clump), static_cast<std::uint32_t>(id)});
  std::uint32_t found = 0;
  if (clump && !c.fail) {
    std::uint32_t link = firstLink(addressOf(clump));
    for (int guard = 0; link && guard < kAssociations; ++guard) {
      const AssociationRec* a = ofLink(link);
      // Unlike runningOn, this matches the id in any group and also finds a clip that has ended
      // and is fading.
      if (a->id == static_cast<std::uint16_t>(id)) {
        found = addressOf(a);
        break;
      }
      link = a->next;
    }
  }
  c.result(found);
  return found;
}

// A new association blending in from nothing at `blend` a second. The game has no animation
// for an id it does not know: null then.
std::uint32_t HS_CDECL startAnim(void* clump, std::int32_t group, std::int32_t id, float blend) {
  // The call is noted in 32-bit words, so the float's bits are copied: 4.0f is noted as
  // 0x40800000, where a cast would give 4.
  std::uint32_t blendBits;
  std::memcpy(&blendBits, &blend, 4);
  const NotedCall c = noteCall(
      Routine::StartAnim, 0,
      {addressOf(clump), static_cast<std::uint32_t>(group), static_cast<std::uint32_t>(id), blendBits});
  const bool known = findClip(group, id) != nullptr && animGroupLoaded(group);
  const std::uint32_t a =
      clump && known && !c.fail ? newAssociation(addressOf(clump), group, id, 0.0f, blend, 0) : 0;
  c.result(a);
  return a;
}

template <class F>
const void* body(F* f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

std::vector<CalledRoutine> animationRoutines() {
  using C = Convention;
  return {
      {Routine::RunningAnim, layout::kRunningAnim, C::Cdecl, 2, Returns::Word, body(&runningAnim)},
      {Routine::StartAnim, layout::kStartAnim, C::Cdecl, 4, Returns::Word, body(&startAnim)},
  };
}

// ---- Playing --------------------------------------------------------------------------

void resetAnimations() {
  // No clump's list head is written here, so a list from before must not be walked afterwards.
  // Serials start again too, so old ones may recur.
  std::memset(g_associations, 0, sizeof g_associations);
  std::memset(g_associationLive, 0, sizeof g_associationLive);
  g_serial = 0;
}

void startPedAnimation(std::uint32_t ped) {
  const std::uint32_t clump = clumpOf(ped);
  if (!clump) return;
  // Amount 1 with speed 0 shows the idle in full from the start and holds it there, as a bottom
  // layer for newer animations to cover.
  newAssociation(clump, 0, anim::kIdle, 1.0f, 0.0f, 0);
  animatePed(ped);
}

void advanceAnimations(float seconds) {
  // Walks the table and not the lists, so letGo can unlink a record in the middle of the pass.
  for (int i = 0; i < kAssociations; ++i) {
    if (!g_associationLive[i]) continue;
    AssociationRec& a = g_associations[i];
    a.time += seconds * a.speed;
    if (const Clip* c = clipOf(a)) {
      if (c->looped) {
        a.time = clipTime(*c, a.time);
      } else if (a.time >= c->duration) {
        a.time = c->duration;
        if (!a.ended) {
          a.ended = 1;
          // A fade already faster than 4 a second is kept. From full, with steps of 0.1 s, the
          // amount goes 0.6, 0.2, 0, and the record is let go on the third step, the first being
          // the one in which the clip ends.
          if (a.blendSpeed > -kEndBlendOutPerS) a.blendSpeed = -kEndBlendOutPerS;
        }
      }
    }
    a.blendAmount += seconds * a.blendSpeed;
    if (a.blendAmount > 1.0f) a.blendAmount = 1.0f;
    if (a.blendAmount < 0.0f) a.blendAmount = 0.0f;
    // The speed test spares a new record that still stands at 0 but is blending in. The record is
    // zeroed by the call, so nothing may use it afterwards.
    if (a.blendAmount <= 0.0f && a.blendSpeed < 0.0f) letGo(i);
  }
}

bool animationPose(std::uint32_t clump, Mat* out, int nodes) {
  const int n = static_cast<int>(humanoid().bones.size());
  Mat posed[kClipNodes];
  struct Layer {
    const AssociationRec* a;
    const Clip* clip;
    float weight;
  };
  Layer whole[kMaxLayers], partial[kMaxLayers];
  int wholeCount = 0, partialCount = 0;
  // The share that newer layers left. With a hit at 0.25 over an idle at 1, the hit gets 0.25 and
  // the idle 0.75.
  float remaining = 1.0f;
  std::uint32_t link = clump ? firstLink(clump) : 0;
  for (int guard = 0; link && guard < kAssociations; ++guard) {
    const AssociationRec* a = ofLink(link);
    // Advanced before the test below, so a skipped record does not stop the walk.
    link = a->next;
    const Clip* c = clipOf(*a);
    if (!c || !(a->blendAmount > 0.0f)) continue;
    const float amount = a->blendAmount < 1.0f ? a->blendAmount : 1.0f;
    if (c->partial) {
      if (partialCount < kMaxLayers) partial[partialCount++] = {a, c, amount};
    } else if (remaining > 0.0f && wholeCount < kMaxLayers) {
      whole[wholeCount++] = {a, c, amount * remaining};
      remaining -= amount * remaining;
    }
  }
  if (wholeCount == 0 && partialCount == 0) {
    bindPose(posed);
    // Writes no more than the smaller of the two counts; entries of the output past the skeleton's
    // bones stay as they were.
    for (int i = 0; i < nodes && i < n; ++i) out[i] = posed[i];
    return false;
  }
  // The oldest first, each newer one weighed against what came before it.
  ClipPose pose;
  float sum = 0.0f;
  for (int i = wholeCount - 1; i >= 0; --i) {
    ClipPose p;
    whole[i].clip->pose(clipTime(*whole[i].clip, whole[i].a->time), p);
    p.moves = ~0u;
    sum += whole[i].weight;
    // Dividing by the running sum makes the shares come out right: the idle goes in at 0.75/0.75 =
    // 1, then the hit at 0.25/1. It also means a lone layer at 0.5 shows in full.
    blendPose(pose, p, whole[i].weight / sum);
  }
  for (int i = partialCount - 1; i >= 0; --i) {
    ClipPose p;
    partial[i].clip->pose(clipTime(*partial[i].clip, partial[i].a->time), p);
    p.moves &= ~1u;  // the root is the whole body's
    // Partial layers use their own amount, not a share of what is left, and the newest is laid
    // last.
    blendPose(pose, p, partial[i].weight);
  }
  nodesOf(pose, posed);
  for (int i = 0; i < nodes && i < n; ++i) out[i] = posed[i];
  return true;
}

void playHitReaction(std::uint32_t ped, std::uint32_t attacker, std::int32_t piece) {
  const std::uint32_t clump = clumpOf(ped);
  if (!clump || !entityMatrix(ped)) return;
  std::int32_t id = anim::kHitFront;
  // An attacker that is the ped itself or has no matrix leaves the front reaction chosen above.
  if (attacker && attacker != ped && entityMatrix(attacker)) {
    const Mat m = matrixOf(ped);
    const Vec3 d = entityPosition(attacker) - m.pos;
    // The matrix's up vector serves as the ped's forward direction. An attacker 3 to the right and
    // 1 ahead gives the right-hand hit; equal distances go to front or back.
    const float ahead = dot(d, m.up), right = dot(d, m.right);
    if (std::fabs(right) > std::fabs(ahead)) {
      id = right > 0 ? anim::kHitRight : anim::kHitLeft;
    } else {
      id = ahead >= 0 ? anim::kHitFront : anim::kHitBack;
    }
  }
  replay(clump, id, kHitBlendInPerS);
  if (piece == kPieceTorso || piece == kPiecePelvis) replay(clump, anim::kClutch, kClutchBlendInPerS);
}

std::uint32_t blendAnimation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blend) {
  const std::uint32_t clump = clumpOf(ped);
  if (!clump || !findClip(group, id) || !animGroupLoaded(group)) return 0;
  if (AssociationRec* a = runningOn(clump, group, id)) {
    // The given rate is used only to turn a fade round; a record blending in or holding keeps its
    // own. Unlike replay, the playing time is not reset.
    if (a->blendSpeed < 0) a->blendSpeed = blend;
    return addressOf(a);
  }
  return newAssociation(clump, group, id, 0.0f, blend, 0);
}

void setAssociationSpeed(std::uint32_t association, float speed) {
  const int i = indexOf(association);
  // An address outside the table or of a free slot is ignored. A slot taken again by another start
  // passes this test, so a caller that kept the address should ask associationLive first.
  if (i >= 0 && g_associationLive[i]) g_associations[i].speed = speed;
}

void blendOut(std::uint32_t association) {
  const int i = indexOf(association);
  if (i < 0 || !g_associationLive[i]) return;
  AssociationRec& a = g_associations[i];
  // Only quickens the fade: 0 or 16 becomes -4, while -6 stays. The record remains in the list
  // until advanceAnimations brings it to 0.
  if (a.blendSpeed > -kEndBlendOutPerS) a.blendSpeed = -kEndBlendOutPerS;
}

// ---- What a test reads ----------------------------------------------------------------

std::uint32_t addAssociation(std::uint32_t ped, std::int32_t group, std::int32_t id, float blendAmount,
                             float blendSpeed, std::uint16_t flags) {
  const std::uint32_t clump = clumpOf(ped);
  return clump ? newAssociation(clump, group, id, blendAmount, blendSpeed, flags) : 0;
}

AssociationInfo associationInfo(std::uint32_t association) {
  AssociationInfo info;
  if (!association) return info;
  // Read straight from the address with no look at the table, so anything but 0 must be a record's
  // start.
  const AssociationRec* a = at<AssociationRec>(association);
  info.address = association;
  info.group = a->group;
  info.id = a->id;
  info.blendAmount = a->blendAmount;
  info.blendSpeed = a->blendSpeed;
  info.time = a->time;
  info.speed = a->speed;
  info.flags = a->flags;
  info.ended = a->ended != 0;
  return info;
}

std::vector<AssociationInfo> associations(std::uint32_t ped) {
  std::vector<AssociationInfo> out;
  const std::uint32_t clump = clumpOf(ped);
  if (!clump) return out;
  std::uint32_t link = firstLink(clump);
  for (int guard = 0; link && guard < kAssociations; ++guard) {
    const AssociationRec* a = ofLink(link);
    out.push_back(associationInfo(addressOf(a)));
    link = a->next;
  }
  return out;
}

// The same search as runningAnim, but not noted as a call of the game's routine.
std::uint32_t runningAssociation(std::uint32_t ped, std::int32_t id) {
  const std::uint32_t clump = clumpOf(ped);
  if (!clump) return 0;
  std::uint32_t link = firstLink(clump);
  for (int guard = 0; link && guard < kAssociations; ++guard) {
    const AssociationRec* a = ofLink(link);
    if (a->id == static_cast<std::uint16_t>(id)) return addressOf(a);
    link = a->next;
  }
  return 0;
}

const Clip* associationClip(std::uint32_t association) {
  const int i = indexOf(association);
  return i >= 0 && g_associationLive[i] ? clipOf(g_associations[i]) : nullptr;
}

bool associationLive(std::uint32_t association, std::uint32_t serial) {
  const int i = indexOf(association);
  // The serial tells apart two starts that used the same slot, which the address alone cannot.
  return i >= 0 && g_associationLive[i] && g_associations[i].serial == serial;
}

std::uint32_t associationSerial(std::uint32_t association) {
  const int i = indexOf(association);
  // Serials count from 1, so 0 can stand for no live record.
  return i >= 0 && g_associationLive[i] ? g_associations[i].serial : 0;
}

int liveAssociations() {
  int n = 0;
  for (bool live : g_associationLive) n += live ? 1 : 0;
  return n;
}

bool freedAssociationsIntact(std::string* what) {
  static const AssociationRec kFreed{};
  for (int i = 0; i < kAssociations; ++i) {
    // Compares the whole record, unused bytes included. Slots never taken pass as well, because
    // the table starts out zero.
    if (g_associationLive[i] || std::memcmp(&g_associations[i], &kFreed, sizeof kFreed) == 0) continue;
    if (what) *what = "freed animation association " + std::to_string(i) + " was written";
    return false;
  }
  return true;
}

void freeAssociations(std::uint32_t clump) {
  // The clump's records all go together, so no links are mended, and the clump's own memory is
  // neither read nor written.
  for (int i = 0; i < kAssociations; ++i) {
    if (g_associationLive[i] && g_associations[i].clump == clump) {
      g_associationLive[i] = false;
      std::memset(&g_associations[i], 0, sizeof g_associations[i]);
    }
  }
}

}  // namespace hostsim
