#pragma once
// A ped's gore record: what its cuts left behind. The cut-off pieces are clumps of their own
// (clones of the ped's clump that wear a piece's geometry and are posed with the ped's bones);
// the extras (tissue strands, bone stubs, shards, wound spots that lay one pool each) are the
// plugin's own and drawn by it. The reactions read which peds have a record, the mask of
// bodies off and the pieces. Game thread only.
#include <cstdint>
#include <vector>

#include "core/host/types.h"
#include "core/math.h"

struct GoreJob;

// Bits of the mask of bodies off: one per ragdoll body (0 pelvis, 1 chest, 2 head, 3..6 the arm
// bodies, 7..10 the leg bodies, 11 abdomen).
constexpr std::uint16_t kPartsOffHeadOrTrunk = 0x807;  // pelvis, chest, head, abdomen

constexpr int kPedGoreCount = 24;
constexpr int kMaxPieces = 6;
constexpr int kWoundSpots = 12;
constexpr int kStrandPoints = 16;
constexpr std::size_t kMaxStrands = 64;

// A place on the body that lays one pool under it once it is old enough.
struct WoundSpot {
  std::int32_t bone = -1;     // the bone it moves with
  vok::V3 local = {};         // in that bone's space
  float poolSize = 0.5f;      // handed to the pool
  std::uint8_t poolLaid = 0;  // handled: the pool laid or given up
  std::uint32_t bornMs = 0;   // game ms
};

// A chain of tissue between two anchors, simulated and drawn as a tube (a ribbon for skin).
struct Strand {
  std::int32_t boneA = 0;       // end A, the body side
  std::int32_t boneB = 0;       // end B, the piece side; boneA for a strand hanging on one bone
  vok::V3 anchorA = {};         // in boneA's space
  vok::V3 anchorB = {};         // in boneB's space
  std::uint8_t kind = 0;        // 0 skin, 1 fat, 2 muscle, 3 tendon, 4 vessel, 5 gut
  float radius = 0.004f;        // m
  float ribbonWidth = 0.0f;     // skin only; 0 draws a round tube
  float tearLength = 0.1f;      // end distance past which it tears; 99 for a gut loop
  float hangLength = 0.0f;      // gut: the length the chain grows to; 0 follows the anchors
  std::int32_t tearIndex = 3;   // after a tear points 0..tearIndex stay with end A
  std::int32_t pointCount = 8;  // 16 for gut
  std::uint8_t broken = 0;
  std::uint8_t chainReady = 0;
  float tornAge = 0.0f;              // s since the tear
  float dripTimer = 0.0f;            // s to the next drip from a torn end
  float age = 0.0f;                  // s since the chain was laid out
  float phase = 0.0f;                // wobble phase, 0..100
  vok::V3 pos[kStrandPoints] = {};   // world
  vok::V3 prev[kStrandPoints] = {};  // the points' previous positions
  std::uint8_t discAValid = 0;
  std::uint8_t discBValid = 0;
  vok::V3 discACentre = {};  // the cut face at end A, boneA's space
  vok::V3 discANormal = {};  // out of that face, boneA's space, not normalised
  vok::V3 discBCentre = {};
  vok::V3 discBNormal = {};
  float sectionRadius = 0.0f;  // mean radius of the cut section
};

// The broken end of a bone at a cut face.
struct BoneStub {
  std::int32_t bone = 0;
  vok::V3 centre = {};     // the bone's section, bone space
  vok::V3 axis = {};       // where it sticks out, bone space
  vok::V3 halfAxisU = {};  // the oval's half-axes, bone space
  vok::V3 halfAxisV = {};
  float length = 0.01f;
  float jag[10] = {};  // extra length of each rim point
  float scale[10] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::int32_t marrowKind = 0;  // the section's kind: picks the face's colours
  std::uint32_t seed = 0;       // bits that colour the rim
};

// A small tetrahedron that flies, bounces and comes to rest.
struct Shard {
  vok::V3 pos = {};  // world
  vok::V3 vel = {};  // m/s
  vok::V3 spinAxis = {1.0f, 0.0f, 0.0f};
  vok::V3 shape[4] = {};  // tip, tail, two side points, its own space
  float angle = 0.0f;     // rad
  float spinRate = 0.0f;  // rad/s
  std::uint8_t resting = 0;
  std::uint32_t colour = 0;  // 0x00RRGGBB
};

struct PedGore {
  CPed* ped = nullptr;    // null: a free record, never matched
  void* clump = nullptr;  // the ped's clump when the cut applier last wrote the record
  void* pieces[kMaxPieces] = {};
  std::int32_t pieceCount = 0;  // 0..6
  std::uint16_t partsOff = 0;   // bit n: ragdoll body n has come off
  std::int32_t boneCount = 0;   // bones of the ped's skin at the last cut
  std::vector<Strand> strands;
  std::uint32_t stepMs = 0;     // game ms of the extras' last step
  std::uint32_t stepFrame = 0;  // host frame of their last drawing
  WoundSpot spots[kWoundSpots];
  std::int32_t spotCount = 0;
  std::vector<BoneStub> stubs;
  std::vector<Shard> shards;
  std::uint32_t lastDrawnFrame = 0;  // host frame when drawPedGore last ran for the ped
};

extern PedGore g_pedGore[kPedGoreCount];

// The record that holds the ped; null for a null ped or when none does.
PedGore* findPedGore(const CPed* ped);

// The ped's record for a new cut: its own, else the first free one, else the one drawn least
// recently (its pieces dropped, "slots full"), so that one cut never empties every other ped's.
PedGore& claimPedGore(CPed* ped);

// Destroys the record's pieces (each piece's clump by the game) and returns the record to its
// defaults. With Debug on, logs how many pieces went and why.
void dropPieces(PedGore& record, const char* reason);

// What a cut leaves on the record, from the finished job: strands of tissue across the cut
// with the wound spots under both sides; bone stubs and splinters at each bone section; a head
// that bursts into shards with blood (the head's mean point, the blow's direction).
void buildStrands(PedGore& record, const GoreJob& job);
void buildBoneStubs(PedGore& record, const GoreJob& job, vok::V3 velocity);
void headBurst(PedGore& record, vok::V3 point, vok::V3 direction);

// Draws the ped's cut-off pieces and extras for this frame (gore_draw.cpp).
void drawPedGore(CPed* ped);
