// Virtual memory: allocation at chosen and free addresses, protection changes, and what
// VirtualQuery says about mapped, reserved and free ranges.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/region_query.h"
#include "platform/win32.h"

namespace {

constexpr SIZE_T kPage = 4096;

MEMORY_BASIC_INFORMATION query(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  // The fill makes a field that VirtualQuery leaves unwritten show up as 0xABABABAB instead of
  // passing for a plausible zero.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
  return info;
}

// An address range that nothing holds: mapped to find it, then given back.
void* freeRange(SIZE_T size) {
  void* probe = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(probe, MAP_FAILED);
  // From here on the range is free for anyone, so a caller has to use the address before something
  // else in the process maps memory there.
  munmap(probe, size);
  return probe;
}

TEST(VirtualMemory, ExecutableTrampolineMemory) {
  auto* code = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 32, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(code, nullptr);
  code[0] = 0xB8;  // mov eax, 42
  code[1] = 42;
  // The constant is little-endian, 42 followed by three zero bytes; with the opcode that makes
  // five bytes, which puts ret at index 5 and the length to flush at 6.
  code[2] = code[3] = code[4] = 0;
  code[5] = 0xC3;  // ret
  EXPECT_TRUE(FlushInstructionCache(GetCurrentProcess(), code, 6));
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);

  // An address inside the page is rounded down: code + 17 reports code as its base, and the 32
  // bytes asked for count as at least one whole page.
  const MEMORY_BASIC_INFORMATION info = query(code + 17);
  EXPECT_EQ(info.BaseAddress, code);
  // The kernel may merge neighbouring mappings of the same kind into one region.
  EXPECT_LE(info.AllocationBase, static_cast<void*>(code));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  EXPECT_GE(info.RegionSize, kPage);
  EXPECT_EQ(info.RegionSize % kPage, 0u);
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
}

TEST(VirtualMemory, ProtectionChangesAndGivesTheOldOne) {
  auto* data =
      static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(data, nullptr);
  DWORD old = 0;
  // Protection works on whole pages: five bytes at offset 10 of the second page change all of that
  // page and leave the first as it was.
  ASSERT_TRUE(VirtualProtect(data + kPage + 10, 5, PAGE_EXECUTE_READ, &old));
  EXPECT_EQ(old, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_EQ(query(data).Protect, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_EQ(query(data + kPage).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  // old is both the protection to set and the place for the answer. It is passed by value first,
  // so the page goes back to read-write before old becomes PAGE_EXECUTE_READ.
  ASSERT_TRUE(VirtualProtect(data + kPage + 10, 5, old, &old));
  EXPECT_EQ(old, static_cast<DWORD>(PAGE_EXECUTE_READ));
  data[kPage + 10] = 1;  // writable again

  // Refused without a place for the old protection, and in the next line for a range where nothing
  // is mapped.
  EXPECT_FALSE(VirtualProtect(data, 5, PAGE_READONLY, nullptr));
  EXPECT_FALSE(VirtualProtect(freeRange(kPage), 5, PAGE_READONLY, &old));
}

TEST(VirtualMemory, FixedAddressIsTakenOnlyWhenFree) {
  void* wanted = freeRange(4 * kPage);
  void* got = VirtualAlloc(wanted, 4 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  EXPECT_EQ(got, wanted);
  // A taken address gives null; the block is neither moved elsewhere nor mapped over the one that
  // is there.
  EXPECT_EQ(VirtualAlloc(wanted, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
}

TEST(VirtualMemory, ReservedThenCommitted) {
  auto* range = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(query(range).State, static_cast<DWORD>(MEM_RESERVE));
  // Commits only the second page of the reservation, in place; the write below would fault if the
  // page were still closed.
  EXPECT_EQ(VirtualAlloc(range + kPage, kPage, MEM_COMMIT, PAGE_READWRITE), range + kPage);
  EXPECT_EQ(query(range + kPage).State, static_cast<DWORD>(MEM_COMMIT));
  range[kPage] = 7;
}

TEST(VirtualMemory, FreeRangeAndRefusedRequests) {
  void* hole = freeRange(8 * kPage);
  const MEMORY_BASIC_INFORMATION info = query(static_cast<char*>(hole) + 100);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(info.BaseAddress, hole);
  // At least, not exactly: free space next to the hole belongs to the same region.
  EXPECT_GE(info.RegionSize, 8 * kPage);

  MEMORY_BASIC_INFORMATION small;
  // A buffer one byte too short gets 0 and no answer.
  EXPECT_EQ(VirtualQuery(hole, &small, sizeof small - 1), 0u);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  // Guard pages are refused outright, not handed out as ordinary read-write memory.
  EXPECT_EQ(VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), nullptr);
}

// A release gives back the whole reservation and nothing beside it, even where the kernel merged
// two neighbouring reservations into one mapping.
TEST(VirtualMemory, ReleaseGivesBackOneWholeReservation) {
  // Three pages in one hole let the reservations of two pages and one page lie side by side with
  // the same protection, which is what allows the kernel to merge them.
  void* hole = freeRange(3 * kPage);
  auto* first =
      static_cast<unsigned char*>(VirtualAlloc(hole, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_EQ(first, hole);
  auto* second = static_cast<unsigned char*>(
      VirtualAlloc(first + 2 * kPage, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_EQ(second, first + 2 * kPage);
  EXPECT_FALSE(VirtualFree(first + kPage, 0, MEM_RELEASE)) << "not the start of a reservation";
  EXPECT_FALSE(VirtualFree(first, kPage, MEM_RELEASE)) << "only the whole of it";
  EXPECT_FALSE(VirtualFree(first, 0, MEM_COMMIT));
  ASSERT_TRUE(VirtualFree(first, 0, MEM_RELEASE));
  EXPECT_EQ(query(first).State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(query(first + kPage).State, static_cast<DWORD>(MEM_FREE));
  // This write would fault if the release had taken the neighbour along.
  second[0] = 1;  // still there
  EXPECT_EQ(query(second).State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_FALSE(VirtualFree(first, 0, MEM_RELEASE)) << "released once";
  EXPECT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
}

TEST(VirtualMemory, CodeOfThisProgramIsAnImage) {
  // Any function of this program would do: its code is mapped from the executable file, hence an
  // image and not private memory.
  const MEMORY_BASIC_INFORMATION info = query(reinterpret_cast<const void*>(&query));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_IMAGE));
}

// Every answer the kernel's query by address gives is the one the full list gives: mapped,
// reserved, closed and free ranges, the edges of mappings and both ends of the address space.
TEST(VirtualMemory, QueryByAddressAgreesWithTheWholeList) {
  if (!lwposix::regionsFromKernelQuery()) GTEST_SKIP() << "this kernel answers only with the whole list";
  auto* data =
      static_cast<unsigned char*>(VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(data, nullptr);
  DWORD old = 0;
  // One byte closes the whole middle page, so the block splits into open, closed and open pages,
  // each looked up below.
  ASSERT_TRUE(VirtualProtect(data + kPage, 1, PAGE_NOACCESS, &old));
  auto* reserved = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(reserved, nullptr);
  std::vector<unsigned char> small(64);
  void* large = std::malloc(1 << 20);  // a mapping of its own
  int onStack = 0;
  static int inData = 0;
  // Besides the blocks made here, the list takes in address 0, code, static data, the stack, the
  // heap, the byte before data and the one just past its end, a free hole, and an address 10 below
  // the top of the address space.
  const std::vector<const void*> addresses = {
      nullptr,
      reinterpret_cast<const void*>(&query),
      &inData,
      &onStack,
      small.data(),
      large,
      data,
      data + kPage + 5,
      data + 2 * kPage,
      data + 3 * kPage,
      data - 1,
      reserved + kPage,
      freeRange(4 * kPage),
      reinterpret_cast<const void*>(~static_cast<uintptr_t>(0) - 10),
  };
  for (const void* a : addresses) {
    SCOPED_TRACE(a);
    const MEMORY_BASIC_INFORMATION byAddress = query(a);
    // The switch holds for later queries too, so it is turned off again before the next address,
    // whose first query must go by address.
    lwposix::forceMapsParsing(true);
    const MEMORY_BASIC_INFORMATION fromList = query(a);
    lwposix::forceMapsParsing(false);
    EXPECT_EQ(byAddress.BaseAddress, fromList.BaseAddress);
    EXPECT_EQ(byAddress.AllocationBase, fromList.AllocationBase);
    EXPECT_EQ(byAddress.AllocationProtect, fromList.AllocationProtect);
    EXPECT_EQ(byAddress.RegionSize, fromList.RegionSize);
    EXPECT_EQ(byAddress.State, fromList.State);
    EXPECT_EQ(byAddress.Protect, fromList.Protect);
    EXPECT_EQ(byAddress.Type, fromList.Type);
  }
  std::free(large);
}

// A page that someone else closes (the game, with its own calls) is seen closed at once, and
// open again when it is opened: no answer is kept from an earlier query.
TEST(VirtualMemory, ProtectionChangedBehindItsBackIsSeenAtOnce) {
  // Runs the same steps once with each way of asking, as either could hold on to an old answer.
  for (bool parse : {false, true}) {
    SCOPED_TRACE(parse ? "whole list" : "by address");
    lwposix::forceMapsParsing(parse);
    auto* data = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(query(data + kPage).Protect, static_cast<DWORD>(PAGE_READWRITE));
    // Calls the kernel directly, so VirtualProtect has no part in the change and cannot take note
    // of it.
    ASSERT_EQ(mprotect(data + kPage, kPage, PROT_NONE), 0);
    // A page without any access counts as reserved, not committed, and it cuts the region of the
    // first page down to one page.
    EXPECT_EQ(query(data + kPage).State, static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(query(data).RegionSize, kPage);
    ASSERT_EQ(mprotect(data + kPage, kPage, PROT_READ), 0);
    EXPECT_EQ(query(data + kPage).Protect, static_cast<DWORD>(PAGE_READONLY));
    ASSERT_EQ(munmap(data + kPage, kPage), 0);
    EXPECT_EQ(query(data + kPage).State, static_cast<DWORD>(MEM_FREE));
  }
  // Leaves the switch off for the tests that run after this one.
  lwposix::forceMapsParsing(false);
}

}  // namespace
