#pragma once
// A ped's gore record: its cut-off pieces and the body parts already off. The reactions read
// which peds have one, the parts-off mask and the piece count; the mesh work that fills the
// records comes with the gore pipeline, so for now no record is ever taken.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

struct PedSlot;

// Bits of the parts-off mask: one per ragdoll body (0 pelvis, 1 chest, 2 head, 3..6 the arm
// bodies, 7..10 the leg bodies, 11 abdomen).
constexpr std::uint16_t kPartsOffHeadOrTrunk = 0x807;  // pelvis, chest, head, abdomen

constexpr int kPedGoreCount = 24;
constexpr int kMaxPieces = 6;
constexpr int kWoundSpots = 12;

struct WoundSpot {
  std::int32_t bone = -1;
  float spot[4] = {0.0f, 0.0f, 0.0f, 0.5f};
};

struct PedGore {
  CPed* ped = nullptr;    // null: a free record, never matched
  void* clump = nullptr;  // the ped's clump when the record was made
  std::int32_t pieceCount = 0;
  std::uint16_t partsOff = 0;
  void* pieceClumps[kMaxPieces] = {};
  std::uint32_t lastDrawFrame = 0;
  WoundSpot woundSpots[kWoundSpots];
};

extern PedGore g_pedGore[kPedGoreCount];

// The record that holds the ped; null for a null ped or when none does.
PedGore* findPedGore(const CPed* ped);

// Removes the ped's cut-off pieces (each piece's clump is destroyed by the game) and frees the
// whole record. With Debug on, logs how many pieces went and why.
void dropPieces(PedGore& record, const char* reason);

// Draws the ped's cut-off pieces and extras for this frame. No record is taken yet: nothing.
void drawPedGore(CPed* ped);

// The options of a cut request; the receiver copies them.
struct CutOptions {
  std::uint8_t pointGiven = 0;
  std::uint8_t planeGiven = 0;
  vok::V3 point = {};
  vok::V3 planeNormal = {};
  vok::V3 shotDirection = {};
  std::uint8_t style = 0;  // 1 clean blade, 2 chainsaw, 3 and 4 shattered, 5 blast
};

// Queues a dismemberment of the slot's ped at a cut row. Refused for now (0): no job slot
// takes cuts yet.
int requestCut(PedSlot& slot, int cutRow, float dx, float dy, float dz, const CutOptions& options);

// Queues one dismemberment job of the slot's ped: the first row, or with `several` set every
// row of `rows` (`rowCount` of them). Refused for now (false), as requestCut.
bool queueCut(PedSlot& slot, int firstRow, vok::V3 direction, const CutOptions& options, const int* rows,
              int rowCount, bool several);
