/*
 * Builds a zeroed block with an empty handler chain and its own address in it, describes it to the
 * kernel as a segment, and loads FS with that segment's selector. The block and the entry number
 * are thread-local, and a repeated call clears the block again.
 */
#include "gamethread.h"

#include <asm/ldt.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layout.h"
#include "memory.h"

namespace hostsim {
namespace {
alignas(16) thread_local std::uint8_t t_block[layout::kThreadBlockSize];
thread_local int t_entry = -1;
}  // namespace

bool enterGameThread(std::string* error) {
  std::memset(t_block, 0, sizeof t_block);
  writeHost<std::uint32_t>(addressOf(t_block + layout::kThreadBlockExceptionList), layout::kExceptionListEnd);
  writeHost<std::uint32_t>(addressOf(t_block + layout::kThreadBlockSelf), addressOf(t_block));

  user_desc desc{};
  // The first call passes -1, which asks the kernel for a free entry and gets its number back;
  // later calls name that entry again.
  desc.entry_number = static_cast<unsigned>(t_entry);
  desc.base_addr = addressOf(t_block);
  desc.limit = layout::kThreadBlockSize - 1;
  desc.seg_32bit = 1;
  desc.contents = 0;  // data, expanding up
  desc.read_exec_only = 0;
  desc.limit_in_pages = 0;
  desc.seg_not_present = 0;
  desc.useable = 1;
  if (syscall(SYS_set_thread_area, &desc) != 0) {
    if (error) *error = std::string("set_thread_area: ") + std::strerror(errno);
    return false;
  }
  t_entry = static_cast<int>(desc.entry_number);
  // Index in the upper bits, global table, privilege level 3: entry 12 gives 12 * 8 + 3 = 99.
  const std::uint16_t selector = static_cast<std::uint16_t>((desc.entry_number << 3) | 3);
  __asm__ volatile("movw %0, %%fs" : : "r"(selector));
  return true;
}

std::uint32_t threadBlockAddress() { return t_entry < 0 ? 0 : addressOf(t_block); }

}  // namespace hostsim
