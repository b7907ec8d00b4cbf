// Where the physics library's memory comes from: a pool of size classes behind the library's
// aligned-allocation hooks. A freed block goes onto its class's free list and serves the next
// request of that class; a class takes memory from the heap only when its list is empty. Once
// the pool has seen a reaction of each kind, the collision pairs a car makes, a capsule added
// to a world and a reaction's bodies and joints are all served from the lists, and the frames
// take nothing from the heap.
//
// The pool serves the game's thread only (the library is used on no other). Blocks come zeroed,
// as the library's own allocator gives them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

// Puts the pool into the library's hooks. It must run before the library allocates anything: a
// block of the library's own allocator cannot be freed through the pool (the world's code does
// it when the module is loaded).
void installPhysicsMemory();

struct PhysicsMemoryFigures {
  std::int64_t blocksInUse;      // blocks the library holds
  std::int64_t bytesInUse;       // the bytes it asked for in them
  std::int64_t heapAllocations;  // times the pool took memory from the heap
  std::int64_t heapBytes;        // bytes the pool holds from the heap
};

const PhysicsMemoryFigures& physicsMemoryFigures();

// The heap under the pool, malloc and free unless set. A heap set later must free what
// malloc gave (the pool gives nothing back before the process ends, but for large blocks).
using PhysicsHeapAlloc = void* (*)(std::size_t);
using PhysicsHeapFree = void (*)(void*);
void setPhysicsHeap(PhysicsHeapAlloc alloc, PhysicsHeapFree free);

// The functions in the library's hooks, for a wrapper that counts what passes through them.
void* physicsAlloc(std::size_t size, int alignment);
void physicsFree(void* block);
// The size a block of the pool was asked with.
std::size_t physicsBlockSize(const void* block);

// While on, a freed block is filled with a pattern until it is handed out again, so that a
// read of freed memory sees garbage instead of what happened to be left there.
void setPhysicsFreedFill(bool on);

}  // namespace vok
