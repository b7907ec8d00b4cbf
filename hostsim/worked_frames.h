#pragma once
// Frames for scenes whose outcome must be the same on a busy machine as on an idle one. The game
// never waits for the plugin's threads, so a job of the gore worker lands on whichever frame comes
// after it is done, and on a loaded machine that is a later one: the fall takes another path. With
// these frames the worker works only after a frame, given the real time it needs to finish every
// job and section picture it holds (and the texture set being built), and is held from then on,
// through the scene's own steps, until the end of the next frame. A job queued in a frame, or
// between two by the scene (a shot, a blow), is so always applied in the frame after. Only the
// scene drivers wait; the plugin runs as it would in the game.
namespace hostsim {

// How long one wait may last before the frames go on without it.
constexpr double kWorkerWaitSeconds = 60.0;

// The worker let go until the plugin's threads hold no work, at most `seconds` of real time, and
// held again. False when the time ran out first: the line printed says so, and the frames go on.
bool waitForWorker(double seconds = kWorkerWaitSeconds);

// A frame of the game, then the wait. The first one (or one after the worker was let go) waits
// before its frame too, for what the worker may have taken while free.
void runFrameWorked();
void runFramesWorked(int count);

// Lets the worker take jobs freely again, as after plain frames.
void releaseWorker();
// Releases the worker when it goes: a scene's worked frames end with it.
struct WorkedFrames {
  WorkedFrames() = default;
  WorkedFrames(const WorkedFrames&) = delete;
  WorkedFrames& operator=(const WorkedFrames&) = delete;
  ~WorkedFrames() { releaseWorker(); }
};

// For tests of the wait: the next time the worker is let go (now, when it is not held), a job it
// takes waits `ms` of real time before its body runs, as on a machine too busy to give the worker
// its share.
void slowWorker(double ms);

}  // namespace hostsim
