// Open-addressing hash map from a 64-bit key to a 32-bit index, for the per-call lookups of
// the mesh operations (weld keys, edge pairs). Reserved up front for the expected number of
// keys, it does one flat probe per lookup instead of a node allocation per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flesh {
namespace detail {

class KeyMap {
 public:
  // The one value that cannot be stored: it marks an empty slot.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  explicit KeyMap(std::size_t expected = 0) { reserve(expected); }

  // Makes room for `expected` keys without rehashing.
  void reserve(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  // The value stored for key, or kEmpty.
  uint32_t find(uint64_t key) const {
    if (slots_.empty()) return kEmpty;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kEmpty) return kEmpty;
      if (s.key == key) return s.value;
    }
  }

  // Stores value for key unless the key is present already; returns the value that is
  // stored for key afterwards (the earlier one when there was one). value must not be kEmpty.
  uint32_t insert(uint64_t key, uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() < 16 ? 16 : slots_.size() * 2);
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == kEmpty) {
        s.key = key;
        s.value = value;
        ++count_;
        return value;
      }
      if (s.key == key) return s.value;
    }
  }

  std::size_t size() const { return count_; }

  void clear() {
    for (Slot& s : slots_) s.value = kEmpty;
    count_ = 0;
  }

 private:
  struct Slot {
    uint64_t key;
    uint32_t value;
  };

  std::size_t home(uint64_t key) const {
    // Fibonacci hashing: the top bits of the product mix every bit of the key, which the
    // packed coordinate and vertex-pair keys need (their low bits alone repeat a lot).
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }

  void rehash(std::size_t cap) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(cap, Slot{0, kEmpty});
    mask_ = cap - 1;
    count_ = 0;
    for (const Slot& s : old)
      if (s.value != kEmpty) insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace detail
}  // namespace flesh
