#pragma once
// The reaction slots: one per ped in a reaction or kept as a corpse.
#include <cstdint>
#include <cstdio>

#include "core/math.h"
#include "core/host/types.h"
#include "ragdoll/ragdoll.h"

enum class SlotState : int32_t {
  none = 0,
  handback = 1,
  physics = 2,
  corpse = 3,
};

// The skeletons a slot takes have at most this many nodes; every per-node table is this long.
constexpr int kSlotNodes = 96;

struct PedSlot;

// Everything a slot holds but its ragdoll, with the values the table starts with.
struct PedSlotFields {
  CPed* ped = nullptr;                // null when free
  SlotState state = SlotState::none;  // a slot belongs to its ped while this is not none
  float clock = 0.0f;                 // reaction clock, seconds
  float timeLimit = 0.0f;
  float bleedTimer = 0.0f;
  uint8_t dead = 0;
  uint32_t lastSeenFrame = 0;
  uint32_t clockFrame = 0;
  uint32_t startFrame = 0;
  uint32_t lastDrawnFrame = 0;
  uint8_t renderDriveLogged = 0;
  int32_t loggedBurnAct = -1;
  int32_t loggedGroundAct = -1;
  float startLift = 0.0f;
  CVehicle* contactCar = nullptr;
  uint32_t lastCarHitMs = 0;
  uint8_t launched = 0;
  uint8_t pedCollisionOff = 0;
  void* otherSkeletons[4] = {};  // host hierarchies
  int32_t otherSkeletonCount = 0;
  int32_t wheelOverSeen = 0;
  HostMatrix blendFrom[kSlotNodes] = {};
  uint8_t blendFromValid = 0;
  uint8_t blendAligned = 0;
  vok::V3 blendAnimStart = {};
  float lyingSince = 0.0f;
  int32_t woundLevel = 0;
  uint8_t woundDecided = 0;
  float bleedOutAt = 0.0f;
  float lyingTime = 0.0f;
  float getUpAt = -1.0f;
  float drownAt = 0.0f;
  float lastMeanVz = 0.0f;
  uint8_t carBonesBroken = 0;
  uint8_t carDented = 0;
  CPed* contactPed[4] = {};
  float contactSum[4] = {};
  uint32_t contactMs[4] = {};
  CPed* attacker = nullptr;
  int32_t startWeapon = 0;
  uint8_t awaitLyingFrame = 0;
  float awaitTime = 0.0f;
  uint8_t restoreBeforePreRender = 0;
  uint16_t partsOff = 0;
  uint8_t wideSafeRange = 0;
  uint8_t playerFall = 0;
  uint8_t landed = 0;
  float prevFallSpeed = 0.0f;
  float tPoseTimer = 0.0f;
  uint8_t tPoseAsked = 0;
  // The first move of a reaction is always reported: this lies far from anywhere.
  vok::V3 lastToldPos = {1e9f, 0.0f, 0.0f};
  void* skeleton = nullptr;  // the ped's animation hierarchy at start
  int32_t nodeCount = 0;     // 12..96
  int32_t boneNodes[vok::kPointCount] = {};
  int32_t nodePoint[kSlotNodes] = {};
  int32_t nodeParent[kSlotNodes] = {};
  int32_t hitPoint = -1;
  int32_t nodeStride = 16;  // bytes per node-information entry of the skeleton: 16, 12 or 20
  // The embedded ragdoll comes here in the slot's order of fields; it lives in PedSlot.
  vok::V3 pedOffset = {};
  float pedHeight = 1.0f;
  float sideSign = 1.0f;
  float startGround = 0.0f;
  float groundGap = 0.0f;
  vok::V3 startPelvis = {};
  int32_t traceCount = 0;
  HostMatrix pose[kSlotNodes] = {};
  uint8_t poseReady = 0;
  uint32_t poseFrame = 0;
  HostMatrix savedAnimPose[kSlotNodes] = {};
  uint8_t savedAnimPoseValid = 0;
  HostMatrix startAnimPose[kSlotNodes] = {};
  HostMatrix bodyStart[vok::kBodyCount] = {};
  int32_t nodeBody[kSlotNodes] = {};
  uint8_t bodyDrivenPose = 0;
  vok::V3 startPoints[vok::kPointCount] = {};
  vok::V3 handBackPoints[vok::kPointCount] = {};
  uint8_t blendActive = 0;
  float blendTime = 0.4f;
  uint8_t clutch = 0;
  uint8_t getUpStarted = 0;
  float getUpStart = 0.0f;
  vok::V3 corpsePos = {};
  // The reaction's recording.
  FILE* recStream = nullptr;
  int32_t recNumber = -1;
  int32_t recFrames = 0;
  int32_t recLastMode = -1;
  int32_t recLastState = -1;
  uint32_t recLastFrame = 0;
  // The collarbone follow of the render hook: the reference is this slot's while the key is
  // this slot and its start frame.
  const PedSlot* shoulderRefSlot = nullptr;
  uint32_t shoulderRefStart = 0xFFFFFFFFu;
  vok::V3 shoulderRef[2] = {};
};

struct PedSlot : PedSlotFields {
  vok::Ragdoll ragdoll;

  // Out of line, so that the table is built by the static initialiser from zeroed storage
  // rather than carried in the image as 700 KB of initialised data.
  PedSlot();
  PedSlot(const PedSlot&) = delete;
  // Takes every field of `other`; the ragdoll is never copied (it owns a physics world): this
  // slot's own is released and goes back to its defaults. Assigning a fresh slot resets one.
  PedSlot& operator=(const PedSlot& other);
};

constexpr int kPedSlotCount = 24;
extern PedSlot g_pedSlots[kPedSlotCount];

// The ped's slot: the first in table order whose state is not none and whose ped is `ped`.
// A free slot is never matched, whatever its ped field holds. Null for a null ped.
PedSlot* findSlot(const CPed* ped);

// The one way a slot becomes free, whatever its state; the reason says why in the log
// (reactions/end.cpp, with the hand-back and the corpses).
void endReaction(PedSlot& slot, const char* reason);

// Slots in a flinch, a hand-back or the physics: every state but none and corpse.
int activeSlotCount();

// May one more physics reaction start now: below MaxActive active slots, or at the limit when
// some physics slot holds a dead ragdoll that a start would reuse.
bool canActivate();

// The oldest corpse other than `except` (may be null): the largest clock, counted 1000 older
// when it was not updated for more than 20 frames; the first in table order on a tie. Null
// when there is none.
PedSlot* oldestCorpse(const PedSlot* except = nullptr);
int corpseCount();

// The slot a new reaction takes: a free one, else the oldest corpse, else at the MaxActive
// limit a dead ragdoll (kept as a corpse when corpses may be kept, else reused). May end or
// keep other reactions on the way. Null when nothing can make room.
PedSlot* chooseSlot();

// The exit handler: releases every slot's physics world, from the last slot to the first.
void destroySlots();

// Physics worlds made ahead, off the reaction path: slots in table order get one until `count`
// slots hold a world. A world costs milliseconds to make on the game's thread.
void prepareSlotWorlds(int count);
// A slot about to start a reaction without a world of its own takes over the one another slot
// keeps while it has no reaction in the physics; it makes its own only when none is free.
void giveSlotAWorld(PedSlot& slot);
