#pragma once
#include <cstdint>
#include <string>

namespace hostsim {

// Gives the calling thread an FS segment whose base is a small fake thread block, as the
// game's code expects (it reads fs:[0], the head of the thread's handler chain). Linux
// leaves FS null on i386 and glibc uses GS, so nothing else notices. Each thread that runs
// game code needs its own call; repeated calls on one thread reuse its segment.
bool enterGameThread(std::string* error = nullptr);

// The linear address of the calling thread's fake block, or 0 before enterGameThread.
std::uint32_t threadBlockAddress();

}  // namespace hostsim
