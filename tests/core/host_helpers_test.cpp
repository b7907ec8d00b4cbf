// Host helpers that only read the records they are given, in-process on hand-made records:
// subtrees from the node flags, turning a ped's matrix, and the memory check.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/host_checks.h"
#include "core/placement.h"
#include "core/skeleton.h"

namespace {

constexpr std::int32_t kPush = 2;  // a sibling follows this node's subtree
constexpr std::int32_t kPop = 1;   // this node ends a branch

// A hierarchy as the game lays it out: the node count at +4 and the 16-byte node entries
// (id, index, flags, frame) behind the pointer at +0x10.
class Hierarchy {
 public:
  Hierarchy(const std::vector<std::int32_t>& parents, std::int32_t reportedCount)
      : info_(4 * parents.size() + 4) {
    // Flags of the depth-first order the parents are given in.
    const int n = static_cast<int>(parents.size());
    for (int i = 0; i < n; ++i) {
      bool sibling = false, child = false;
      for (int j = i + 1; j < n; ++j) {
        sibling = sibling || parents[j] == parents[i];
        child = child || parents[j] == i;
      }
      info_[4 * i] = 100 + i;
      info_[4 * i + 1] = i;
      info_[4 * i + 2] = (sibling ? kPush : 0) | (child ? 0 : kPop);
    }
    std::memset(record_, 0, sizeof record_);
    record_[1] = static_cast<std::uint32_t>(reportedCount);
    record_[4] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info_.data()));
  }
  const void* get() const { return record_; }
  void dropNodeInfo() { record_[4] = 0; }

 private:
  std::vector<std::int32_t> info_;
  std::uint32_t record_[8];
};

std::vector<std::int32_t> chain(int n) {
  std::vector<std::int32_t> parents;
  for (int i = 0; i < n; ++i) parents.push_back(i - 1);
  return parents;
}

TEST(SubtreeEnd, FollowsTheTreeTheFlagsDescribe) {
  //      0
  //    / | \.
  //   1  4  6
  //  / \  \  \.
  // 2   3  5  7 - 8
  const std::vector<std::int32_t> parents = {-1, 0, 1, 1, 0, 4, 0, 6, 7};
  const Hierarchy h(parents, 9);
  const struct {
    std::int32_t node, end;
  } cases[] = {{0, 9}, {1, 4}, {2, 3}, {3, 4}, {4, 6}, {5, 6}, {6, 9}, {7, 9}, {8, 9}};
  for (const auto& c : cases) EXPECT_EQ(subtreeEnd(h.get(), c.node), c.end) << "node " << c.node;
}

TEST(SubtreeEnd, StopsAtNinetySixNodesWhateverTheCountSays) {
  const Hierarchy h(chain(120), 120);
  EXPECT_EQ(subtreeEnd(h.get(), 0), 96);
  EXPECT_EQ(subtreeEnd(h.get(), 95), 96);
  EXPECT_EQ(subtreeEnd(h.get(), 96), 97) << "beyond the first 96 a node has no subtree";
  const Hierarchy shorter(chain(10), 4);  // reports fewer nodes than it has
  EXPECT_EQ(subtreeEnd(shorter.get(), 1), 4);
}

TEST(SubtreeEnd, NodesOutsideTheSkeletonHaveEmptySubtrees) {
  Hierarchy h(chain(5), 5);
  EXPECT_EQ(subtreeEnd(h.get(), -1), 0);
  EXPECT_EQ(subtreeEnd(h.get(), 5), 6);
  EXPECT_EQ(subtreeEnd(h.get(), INT32_MAX), INT32_MAX);
  EXPECT_EQ(subtreeEnd(nullptr, 2), 3);
  EXPECT_EQ(subtreeEnd(Hierarchy(chain(5), 0).get(), 0), 1);
  h.dropNodeInfo();
  EXPECT_EQ(subtreeEnd(h.get(), 2), 3);
}

// ---- A ped's heading, on a bare record ------------------------------------------------------

struct PedRecord {
  alignas(16) std::uint8_t bytes[1988] = {};
  float matrix[16] = {};
  PedRecord() {
    const std::uint32_t m = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(matrix));
    std::memcpy(bytes + 0x14, &m, 4);
  }
  CPed* ped() { return reinterpret_cast<CPed*>(bytes); }
  float heading(int which) const {
    float h;
    std::memcpy(&h, bytes + (which ? 0x55C : 0x558), 4);
    return h;
  }
};

TEST(SetPedHeading, FacesAlongTheDirectionFromAnyStart) {
  const struct {
    float dx, dy;
    float fx, fy;  // the unit facing
  } cases[] = {{0, 1, 0, 1}, {1, 0, 1, 0}, {-3, -4, -0.6f, -0.8f}, {0.24f, 0.32f, 0.6f, 0.8f}};
  for (const auto& c : cases) {
    PedRecord r;
    for (float& f : r.matrix) f = 5.0f;
    setPedHeading(r.ped(), c.dx, c.dy);
    const float want[12] = {c.fy, -c.fx, 0, 5, c.fx, c.fy, 0, 5, 0, 0, 1, 5};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(r.matrix[i], want[i], 1e-6f) << "word " << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(r.matrix[i], 5.0f) << "the position stays";
    EXPECT_NEAR(r.heading(0), std::atan2(-c.fx, c.fy), 1e-6f);
    EXPECT_EQ(r.heading(0), r.heading(1));
  }
}

// ---- Memory checks -------------------------------------------------------------------------

TEST(IsMemoryUsable, OnlyCommittedAccessibleMemoryToItsEnd) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* raw = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  std::uint8_t* base = static_cast<std::uint8_t*>(raw);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);  // the last page: no access
  EXPECT_TRUE(isMemoryUsable(base, 64));
  EXPECT_TRUE(isMemoryUsable(base + page - 64, 64));
  EXPECT_TRUE(isMemoryUsable(base + page - 32, 64)) << "across two pages of one region";
  EXPECT_FALSE(isMemoryUsable(base + 2 * page - 32, 64)) << "runs into the closed page";
  EXPECT_FALSE(isMemoryUsable(base + 2 * page, 4));
  EXPECT_FALSE(isMemoryUsable(nullptr, 4));
  EXPECT_FALSE(isMemoryUsable(base, SIZE_MAX)) << "past the top of the address space";
  munmap(raw, 3 * page);
}

}  // namespace
