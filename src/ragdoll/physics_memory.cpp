// The physics library's memory: size classes with free lists, grown from the heap in chunks
// only when a class's list is empty, and large blocks straight from the heap.
//
// Every block has a header of its own in front of it: its class and the size it was asked
// with, and the link of the free list while it is free (the link lives in the header, so that
// a sanitizer may watch the whole of a free block).
#include "ragdoll/physics_memory.h"

#include <LinearMath/btAlignedAllocator.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LW_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define LW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define LW_POISON(p, n) ((void)(p), (void)(n))
#define LW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vok {

namespace {

constexpr std::size_t kAlign = 16;  // what the library asks of every block

struct alignas(kAlign) Header {
  Header* next;        // the next free block of the class, while this one is free
  std::uint32_t cls;   // its class, or kLarge with the alignment it was made for
  std::uint32_t size;  // the size it was asked with
};
static_assert(sizeof(Header) == kAlign, "a block's payload keeps the header's alignment");

// Classes in bands: up to 256 bytes in steps of 16, then steps of a quarter of the band's
// start, so that a block wastes at most a fifth of itself; 64 KB and more come from the heap.
struct Band {
  std::size_t upTo, step;
};
constexpr Band kBands[] = {{256, 16}, {1024, 64}, {4096, 256}, {16384, 1024}, {65536, 4096}};
constexpr std::size_t kLargest = 65536;
constexpr int kClassCount = 16 + 12 + 12 + 12 + 12;
constexpr std::uint32_t kLarge = 0x80000000u;

// A class grows by this much at a time (at least one block), in one piece from the heap.
constexpr std::size_t kChunkBytes = 16384;

struct Pool {
  Header* free[kClassCount];
  void* chunks;  // every chunk taken, linked through its first word, never given back
  PhysicsHeapAlloc heapAlloc;
  PhysicsHeapFree heapFree;
  bool fillFreed;
  PhysicsMemoryFigures figures;
};
// Constant-initialized: in place before any constructor of the module runs.
Pool g_pool = {{}, nullptr, &std::malloc, &std::free, false, {}};

int classOf(std::size_t size, std::size_t* classSize) {
  int first = 0;
  std::size_t from = 0;
  for (const Band& b : kBands) {
    if (size <= b.upTo) {
      const std::size_t steps = size <= from ? 1 : (size - from + b.step - 1) / b.step;
      *classSize = from + steps * b.step;
      return first + static_cast<int>(steps) - 1;
    }
    first += static_cast<int>((b.upTo - from) / b.step);
    from = b.upTo;
  }
  return -1;
}

std::size_t sizeOfClass(int cls) {
  int first = 0;
  std::size_t from = 0;
  for (const Band& b : kBands) {
    const int count = static_cast<int>((b.upTo - from) / b.step);
    if (cls < first + count) return from + static_cast<std::size_t>(cls - first + 1) * b.step;
    first += count;
    from = b.upTo;
  }
  return 0;
}

unsigned char* alignUp(unsigned char* p, std::size_t alignment) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<unsigned char*>((at + alignment - 1) &
                                          ~(static_cast<std::uintptr_t>(alignment) - 1));
}

void* payloadOf(Header* h) { return h + 1; }
Header* headerOf(const void* block) { return const_cast<Header*>(static_cast<const Header*>(block) - 1); }

bool grow(int cls, std::size_t classSize) {
  const std::size_t stride = sizeof(Header) + classSize;
  std::size_t count = kChunkBytes / stride;
  if (count == 0) count = 1;
  // The chunk's link, then room to align the first header.
  const std::size_t bytes = kAlign + count * stride + kAlign;
  auto* raw = static_cast<unsigned char*>(g_pool.heapAlloc(bytes));
  if (!raw) return false;
  ++g_pool.figures.heapAllocations;
  g_pool.figures.heapBytes += static_cast<std::int64_t>(bytes);
  std::memcpy(raw, &g_pool.chunks, sizeof g_pool.chunks);
  g_pool.chunks = raw;
  unsigned char* at = alignUp(raw + sizeof(void*), kAlign);
  for (std::size_t i = 0; i < count; ++i, at += stride) {
    auto* h = reinterpret_cast<Header*>(at);
    h->cls = static_cast<std::uint32_t>(cls);
    h->size = 0;
    h->next = g_pool.free[cls];
    g_pool.free[cls] = h;
    LW_POISON(payloadOf(h), classSize);
  }
  return true;
}

std::size_t largeBytes(std::size_t size, std::size_t alignment) { return size + sizeof(Header) + alignment; }

void* allocLarge(std::size_t size, std::size_t alignment) {
  const std::size_t bytes = largeBytes(size, alignment);
  auto* raw = static_cast<unsigned char*>(g_pool.heapAlloc(bytes));
  if (!raw) return nullptr;
  ++g_pool.figures.heapAllocations;
  g_pool.figures.heapBytes += static_cast<std::int64_t>(bytes);
  auto* block = alignUp(raw + sizeof(Header), alignment);
  Header* h = headerOf(block);
  h->next = reinterpret_cast<Header*>(raw);
  h->cls = kLarge | static_cast<std::uint32_t>(alignment);
  h->size = static_cast<std::uint32_t>(size);
  return block;
}

void* poolAlloc(std::size_t size, int alignment) {
  const std::size_t align =
      alignment > static_cast<int>(kAlign) ? static_cast<std::size_t>(alignment) : kAlign;
  void* block = nullptr;
  std::size_t classSize = 0;
  const int cls = align == kAlign && size <= kLargest ? classOf(size, &classSize) : -1;
  if (cls < 0) {
    block = allocLarge(size, align);
  } else {
    if (!g_pool.free[cls] && !grow(cls, classSize)) return nullptr;
    Header* h = g_pool.free[cls];
    g_pool.free[cls] = h->next;
    h->next = nullptr;
    h->size = static_cast<std::uint32_t>(size);
    block = payloadOf(h);
    LW_UNPOISON(block, size);
  }
  if (!block) return nullptr;
  std::memset(block, 0, size);
  ++g_pool.figures.blocksInUse;
  g_pool.figures.bytesInUse += static_cast<std::int64_t>(size);
  return block;
}

void poolFree(void* block) {
  if (!block) return;
  Header* h = headerOf(block);
  --g_pool.figures.blocksInUse;
  g_pool.figures.bytesInUse -= static_cast<std::int64_t>(h->size);
  if (h->cls & kLarge) {
    g_pool.figures.heapBytes -= static_cast<std::int64_t>(largeBytes(h->size, h->cls & ~kLarge));
    g_pool.heapFree(h->next);
    return;
  }
  const std::size_t classSize = sizeOfClass(static_cast<int>(h->cls));
  if (g_pool.fillFreed) {
    LW_UNPOISON(block, classSize);
    std::memset(block, 0x5A, classSize);
  }
  LW_POISON(block, classSize);
  h->size = 0;
  h->next = g_pool.free[h->cls];
  g_pool.free[h->cls] = h;
}

}  // namespace

void installPhysicsMemory() { btAlignedAllocSetCustomAligned(&poolAlloc, &poolFree); }

const PhysicsMemoryFigures& physicsMemoryFigures() { return g_pool.figures; }

void setPhysicsHeap(PhysicsHeapAlloc alloc, PhysicsHeapFree free) {
  g_pool.heapAlloc = alloc ? alloc : &std::malloc;
  g_pool.heapFree = free ? free : &std::free;
}

void* physicsAlloc(std::size_t size, int alignment) { return poolAlloc(size, alignment); }
void physicsFree(void* block) { poolFree(block); }
std::size_t physicsBlockSize(const void* block) { return block ? headerOf(block)->size : 0; }
void setPhysicsFreedFill(bool on) { g_pool.fillFreed = on; }

}  // namespace vok
