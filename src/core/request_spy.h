#pragma once
// What the plugin asked of its gore pipeline and its blood effects, for the tests of the Linux
// build. Each request entry point notes its call here first; a test may also give the answer
// that an entry point hands back (a dent queued, a cut refused), so that the code behind a
// request can be driven while the pipeline that serves it is still refusing. The Windows build
// compiles none of it: every call below is then an empty inline function.
#include <cstdint>

#include "core/host/types.h"
#include "core/math.h"

enum class SpyKind : std::int32_t {
  dent = 1,     // requestDent
  cut,          // requestCut
  queueCut,     // queueCut
  softHit,      // softHit
  pool,         // addPool
  poolOrGame,   // addPoolOrGame
  mist,         // spawnMist
  splatter,     // splatterRays
  carMark,      // carMark
  wheelOver,    // wheelOverBody
  bloodyWheel,  // markBloodyWheel
  count
};

// One request as its entry point got it; fields that a kind does not have stay zero.
struct SpyRequest {
  SpyKind kind = SpyKind::dent;
  std::uint32_t frame = 0;  // the game's frame counter at the call
  CPed* ped = nullptr;      // for a car mark: the entity the game's line test passes by
  CVehicle* vehicle = nullptr;
  std::int32_t index = 0;  // a dent's bone, a cut's row, splatter's weapon code
  float a = 0, b = 0;      // a dent's strength; a pool's size and growth; a mist puff's size and life;
                           // splatter's strength; a soft hit's strength; a wheel's amount and width
  vok::V3 p = {}, d = {}, e = {};    // a point and two directions (a car mark's ray from, to, reference)
  std::uint8_t flag = 0, flag2 = 0;  // a dent's mark byte and flatten byte; a cut's style; single-track
  // A dent's spec, or a cut's point and whether it was given.
  float halfU = 0, halfV = 0, depth = 0;
  std::uint8_t crushed = 0;
  std::int32_t rows[8] = {};  // queueCut's list of rows
  std::int32_t rowCount = 0;
  std::uint8_t several = 0;  // queueCut: cut every row of the list
  std::int32_t answer = 0;   // what the entry point handed back
};

constexpr int kSpyRecordCount = 4096;

// The record the tests read through their entry (core/testhooks.h).
struct SpyLog {
  // Out of line, so that the half megabyte is zeroed memory built at load rather than
  // initialised data in the image.
  SpyLog();
  SpyRequest records[kSpyRecordCount];
  std::int32_t count = 0;  // requests noted since the start; only the first kSpyRecordCount kept
  std::int32_t answers[static_cast<int>(SpyKind::count)] = {};  // kNoSpyAnswer: the entry point decides
};
constexpr std::int32_t kNoSpyAnswer = -1;

#if defined(LW_TEST_ENTRY)
extern SpyLog g_spyLog;
// Notes the request and returns what the entry point hands back: the test's answer when it set
// one, else `answer`. An entry point that does its own work notes first with kNoSpyAnswer and
// does it only when that comes back; a refusing stand-in passes its refusal.
std::int32_t spyNote(SpyRequest request, std::int32_t answer);
#else
inline std::int32_t spyNote(const SpyRequest&, std::int32_t answer) { return answer; }
#endif
