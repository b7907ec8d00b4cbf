#pragma once
// The game's image range, mapped at its fixed addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostsim {

// Maps the image range read-write-execute at its fixed address and fills it with int3.
// Must run first thing in main, before any thread or library load can take the range.
// Returns false (with the reason) when the range is taken or the kernel refuses.
bool mapHostRange(std::string* error = nullptr);
bool hostRangeMapped();

// Fills the whole range with int3 again: a fresh executable before the host is built. The
// code section is writable again until protectCode.
void clearHostRange();

// The code section becomes execute-read, as the game's is: from here on only a change of
// protection (the plugin's detour installer, or writeCode) writes there.
void protectCode();
bool codeProtected();
// The kernel's access to the page holding `address`, as its mapping list writes it ("r-x", "rwx").
std::string pageAccess(std::uint32_t address);
// Writes into the code section as a differently built executable would have it, keeping the
// section's protection.
void writeCode(std::uint32_t address, const std::uint8_t* bytes, std::size_t count);

inline std::uint8_t* hostPtr(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}
template <class T>
T readHost(std::uint32_t address) {
  T v;
  std::memcpy(&v, hostPtr(address), sizeof v);
  return v;
}
template <class T>
void writeHost(std::uint32_t address, const T& v) {
  std::memcpy(hostPtr(address), &v, sizeof v);
}
void writeHostBytes(std::uint32_t address, const std::uint8_t* bytes, std::size_t count);
std::vector<std::uint8_t> readHostBytes(std::uint32_t address, std::size_t count);

// An executable that does not map the page holding `address`: the page becomes inaccessible
// (or accessible again). Snapshots read an inaccessible page as zeros.
void setHostPageAccessible(std::uint32_t address, bool accessible);

// A copy of the whole image range, to tell afterwards which bytes were changed.
std::vector<std::uint8_t> snapshotHostRange();
// Addresses whose byte differs from the snapshot, at most `limit` of them.
std::vector<std::uint32_t> changedSince(const std::vector<std::uint8_t>& snapshot, std::size_t limit = 64);

inline std::uint32_t addressOf(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Writes x86 code into the host range, one instruction at a time.
class CodeWriter {
 public:
  explicit CodeWriter(std::uint32_t address) : at_(address) {}
  CodeWriter& bytes(std::initializer_list<std::uint8_t> b);
  CodeWriter& bytes(const std::uint8_t* b, std::size_t n);
  CodeWriter& jumpTo(std::uint32_t target);  // E9 rel32
  CodeWriter& jumpTo(const void* target) { return jumpTo(addressOf(target)); }
  std::uint32_t here() const { return at_; }

 private:
  std::uint32_t at_;
};

}  // namespace hostsim
