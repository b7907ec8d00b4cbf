/*
 * Writes one text file per reaction, each line starting with a letter that tells its kind. recOpen
 * picks a free number, opens the file and writes the header; recFrame then adds the lines of each
 * host frame, and recEvent can add a line in between. The slot's recStream is the whole open or
 * closed state: while it is null, recFrame, recEvent and recClose do nothing, so callers need not
 * know whether recording is on. A recording ends through recClose, through recFrame's own limits,
 * or when recOpen reuses the slot.
 */
#include "core/recording.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "core/fixed_text.h"
#include "core/host/access.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/win32.h"
#include "reactions/slots.h"

std::int32_t g_recNext = 0;

namespace {

constexpr char kFolderName[] = "Limpwright_rec";
constexpr std::int32_t kMaxFrames = 1800;
// Frames between flushes, which bounds how many frames a crash can lose from the buffer.
constexpr std::int32_t kFlushEvery = 32;
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr char kEndCorpse[] = "corpse (pose kept)";
constexpr char kEndTooLong[] = "too long";

const char* const kStateNames[] = {"none", "handback", "physics", "corpse"};

const char* stateName(std::int32_t state) { return state >= 0 && state <= 3 ? kStateNames[state] : "-"; }

const char* modeName(std::int32_t mode) {
  return mode >= 0 && mode <= 5 ? vok::g_ragdollModeNames[mode] : "-";
}

// Returns the new write position and checks no bound: the caller's buffer must have the room.
char* comma3(char* p, float value) {
  *p++ = ',';
  return fixedText(p, value, 3);
}

void writeLine(PedSlot& slot, const char* begin, const char* end) {
  std::fwrite(begin, 1, static_cast<std::size_t>(end - begin), slot.recStream);
}

// The stream is tested too because recNumber keeps its old value after a file is closed.
bool numberInUse(std::int32_t number) {
  for (const PedSlot& s : g_pedSlots)
    if (s.recStream && s.recNumber == number) return true;
  return false;
}

// Needs an open stream. The end event goes first, while the file can still take it, and clearing
// the pointer turns later calls into no-ops.
void close(PedSlot& slot, const char* reason) {
  recEvent(slot, "end %s", reason);
  std::fclose(slot.recStream);
  slot.recStream = nullptr;
}

// Writes the H line, then B for the skeleton's nodes, P for the node of each point, C for the two
// points and radius of each body, and last the start event. The stream must be open and the ped
// not null.
void header(PedSlot& slot, CPed* ped, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
            bool dead) {
  FILE* f = slot.recStream;
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::fprintf(f, "# Limpwright recording v1, %04d-%02d-%02d %02d:%02d:%02d\n", t.wYear, t.wMonth, t.wDay,
               t.wHour, t.wMinute, t.wSecond);
  // The ped's address as the log prints pointers: eight upper-case hex digits on both builds.
  std::fprintf(f, "H,%08X,model,%d,nodes,%d,weapon,%d,dmg,%d,piece,%d,dead,%d,health,%.1f\n",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ped)),
               static_cast<int>(host::entityModelIndex(host::asEntity(ped))),
               static_cast<int>(slot.nodeCount), static_cast<int>(weapon), static_cast<int>(damage),
               static_cast<int>(piece), dead ? 1 : 0, static_cast<double>(host::pedHealth(ped)));
  const std::uint8_t* info = slot.skeleton ? host::hierarchyNodeInfo(slot.skeleton) : nullptr;
  const std::uint32_t stride = static_cast<std::uint32_t>(slot.nodeStride);
  // Without a skeleton there are no B lines, though H still gives the slot's node count.
  for (std::int32_t i = 0; i < slot.nodeCount && info; ++i) {
    std::fprintf(f, "B,%d,%d,%d\n", static_cast<int>(i), static_cast<int>(host::nodeInfoId(info, stride, i)),
                 static_cast<int>(host::nodeInfoFlagsAt(info, stride, i)));
  }
  for (int i = 0; i < vok::kPointCount; ++i)
    std::fprintf(f, "P,%d,%d\n", i, static_cast<int>(slot.boneNodes[i]));
  for (int i = 0; i < vok::kBodyCount; ++i) {
    const vok::BodyDef& b = vok::g_bodyDefs[i];
    std::fprintf(f, "C,%d,%d,%d,%.3f\n", i, b.pointA, b.pointB, static_cast<double>(b.radius));
  }
  recEvent(slot, "start weapon %d piece %d dead %d", static_cast<int>(weapon), static_cast<int>(piece),
           dead ? 1 : 0);
}

}  // namespace

void recOpen(PedSlot& slot, CPed* ped, std::int32_t weapon, std::int32_t damage, std::int32_t piece,
             bool dead) {
  if (!S.Record || !ped) return;
  // A reaction that starts again in its slot begins a recording of its own.
  if (slot.recStream) {
    // Closed without an end event, so a file cut short by a restart has no "end" line.
    std::fclose(slot.recStream);
    slot.recStream = nullptr;
  }
  char folder[kMaxPath];
  if (!joinPath(folder, g_pluginDir, kFolderName)) return;
  // The result is not looked at, since the call also fails when the folder exists; a folder that
  // is really missing shows when the file is opened.
  CreateDirectoryA(folder, nullptr);

  // At least 1, because the number is taken modulo the ring.
  const std::int32_t ring = S.RecordMax > 0 ? S.RecordMax : 1;
  // Two live reactions never write into one file: a number an open recording still holds is
  // passed over; with every number held, this reaction goes unrecorded.
  std::int32_t number = -1;
  // Tries each number at most once. With a ring of 3, g_recNext at 2 and file 2 still open, 2 is
  // passed over, 0 is taken and g_recNext is left at 1.
  for (std::int32_t tries = 0; tries < ring; ++tries) {
    const std::int32_t candidate = g_recNext;
    g_recNext = (g_recNext + 1) % ring;
    if (!numberInUse(candidate)) {
      number = candidate;
      break;
    }
  }
  if (number < 0) return;

  char name[32];
  // The name brings its own separator because the folder name has none and joinPath adds none.
  std::snprintf(name, sizeof name,
                "%c"
                "rec_%03d.csv",
                kPathSeparator, static_cast<int>(number));
  char path[kMaxPath];
  if (!joinPath(path, folder, name)) return;
  slot.recNumber = number;
  // Mode "w" empties the older recording of this number; this is how the ring reuses its files.
  slot.recStream = std::fopen(path, "w");
  if (!slot.recStream) return;
  // A frame is some ten kilobytes: a buffer that holds a few frames writes the file in large pieces.
  std::setvbuf(slot.recStream, nullptr, _IOFBF, kBufferBytes);
  // No real state is -1, so the first frame written always gets a state event before it.
  slot.recLastState = -1;
  slot.recFrames = 0;
  slot.recLastMode = -1;
  slot.recLastFrame = 0;
  header(slot, ped, weapon, damage, piece, dead);
}

void recFrame(PedSlot& slot, CPed* ped, const vok::V3* points, float value) {
  if (!slot.recStream) return;
  const std::uint32_t frame = host::frameCounter();
  // When the update runs more than once in a host frame, the first call's values are the ones
  // kept.
  if (slot.recLastFrame == frame) return;
  slot.recLastFrame = frame;

  const std::int32_t state = static_cast<std::int32_t>(slot.state);
  // A recording that already has a frame ends here without one of the corpse; one that starts on a
  // corpse gets a single frame first.
  if (slot.state == SlotState::corpse && slot.recFrames >= 1) {
    close(slot, kEndCorpse);
    return;
  }
  // Tested before writing: the call that finds 1800 frames still writes its own, and the next one
  // closes the file.
  if (slot.state != SlotState::corpse && slot.recFrames > kMaxFrames) {
    close(slot, kEndTooLong);
    return;
  }
  const bool physics = slot.state == SlotState::physics;
  const vok::Ragdoll& r = slot.ragdoll;
  // -1 outside physics, so entering or leaving physics also counts as a change of mode.
  const std::int32_t mode = physics ? r.mode : -1;
  if (state != slot.recLastState || mode != slot.recLastMode) {
    recEvent(slot, "state %s %s", stateName(state), physics ? modeName(mode) : "-");
    slot.recLastState = state;
    slot.recLastMode = mode;
  }

  // One line at a time into a buffer: the longest, N, holds 96 nodes of nine numbers.
  static char line[kSlotNodes * 9 * 24 + 64];
  // The buffer allows 24 characters a number: 96 nodes make 96 * 9 * 24 + 64 = 20800. It is static
  // and shared by all slots, so two calls must never overlap.
  char* p = line;
  p += std::sprintf(p, "F,%u,%u,%d,%d", static_cast<unsigned>(frame),
                    static_cast<unsigned>(host::gameTimeMs()), static_cast<int>(state),
                    static_cast<int>(mode));
  // Outside physics the ragdoll's values mean nothing: -1 stands in for the first two, and the
  // slot's starting ground for the third.
  p = comma3(p, physics ? r.strength : -1.0f);
  p = comma3(p, physics ? r.balancedTime : -1.0f);
  p = comma3(p, physics ? r.groundZ : slot.startGround);
  p = comma3(p, value);
  const float* m = ped ? host::entityMatrix(host::asEntity(ped)) : nullptr;
  // The position row, then the x and y of the forward row (the ped's facing).
  const float placed[5] = {m ? m[12] : 0.0f, m ? m[13] : 0.0f, m ? m[14] : 0.0f, m ? m[4] : 0.0f,
                           m ? m[5] : 0.0f};
  for (float v : placed) p = comma3(p, v);
  *p++ = ',';
  p = fixedText(p, ped ? host::pedHealth(ped) : 0.0f, 1);
  p = comma3(p, host::timeStep());
  *p++ = '\n';
  writeLine(slot, line, p);

  p = line;
  *p++ = 'N';
  const auto* nodes =
      slot.skeleton ? static_cast<const HostMatrix*>(host::hierarchyMatrices(slot.skeleton)) : nullptr;
  // The kSlotNodes limit protects the line buffer, which is sized for that many. Without matrices
  // the line is a bare "N", so the order of lines in a frame stays the same.
  for (std::int32_t i = 0; nodes && i < slot.nodeCount && i < kSlotNodes; ++i) {
    const HostMatrix& n = nodes[i];
    // The at row is left out to save space; for a pure rotation it is the cross product of right
    // and up.
    for (const vok::V3& row : {n.pos, n.right, n.up}) {
      p = comma3(p, row.x);
      p = comma3(p, row.y);
      p = comma3(p, row.z);
    }
  }
  *p++ = '\n';
  writeLine(slot, line, p);

  p = line;
  *p++ = 'A';
  // `points` must hold kPointCount entries; it is read without a test for null.
  for (int i = 0; i < vok::kPointCount; ++i) {
    p = comma3(p, points[i].x);
    p = comma3(p, points[i].y);
    p = comma3(p, points[i].z);
  }
  *p++ = '\n';
  writeLine(slot, line, p);

  if (physics && r.built) {
    p = line;
    *p++ = 'S';
    for (int i = 0; i < vok::kBodyCount; ++i) {
      // A missing body leaves six zeros, so body i always starts at the same column.
      float ends[6] = {};
      if (const btRigidBody* b = r.bodies[i]) {
        const btTransform& t = b->getWorldTransform();
        // The body's length runs along its local x axis. With centre (0, 0, 1), that axis along
        // world x and a segment of 0.4, the ends are (-0.2, 0, 1) and (0.2, 0, 1).
        const btVector3 axis = t.getBasis().getColumn(0);
        const btVector3 c = t.getOrigin();
        const float h = 0.5f * r.segLen[i];
        const btVector3 a = c - axis * h, e = c + axis * h;
        const float values[6] = {a.x(), a.y(), a.z(), e.x(), e.y(), e.z()};
        std::memcpy(ends, values, sizeof ends);
      }
      for (float v : ends) p = comma3(p, v);
    }
    *p++ = '\n';
    writeLine(slot, line, p);
  }

  slot.recFrames += 1;
  if (slot.recFrames % kFlushEvery == 0) std::fflush(slot.recStream);
}

void recEvent(PedSlot& slot, const char* format, ...) {
  if (!slot.recStream) return;
  // Frame and game time lead the line as in F lines, so events can be matched to frames. The
  // format should bring no newline; one is added below.
  std::fprintf(slot.recStream, "E,%u,%u,", host::frameCounter(), host::gameTimeMs());
  va_list args;
  va_start(args, format);
  std::vfprintf(slot.recStream, format, args);
  va_end(args);
  std::fputc('\n', slot.recStream);
}

void recClose(PedSlot& slot, const char* reason) {
  if (!slot.recStream) return;
  close(slot, reason);
}
