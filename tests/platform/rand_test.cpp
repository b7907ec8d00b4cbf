// The plugin's rand draws what the Windows runtime's draws: the same sequence, per thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/win32.h"

namespace {

std::vector<int> draw(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(rand());
  return values;
}

DWORD WINAPI drawOnNewThread(LPVOID param) {
  *static_cast<std::vector<int>*>(param) = draw(3);
  return 0;
}

TEST(Rand, SameSequenceAsTheWindowsRuntime) {
  static_assert(RAND_MAX == 32767, "the Windows runtime's range");
  srand(1);
  EXPECT_EQ(draw(5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  srand(7);
  EXPECT_EQ(draw(3), (std::vector<int>{61, 17422, 15215}));
}

TEST(Rand, EveryThreadStartsFromSeedOne) {
  srand(7);
  // Seeding with 7 and drawing ten values moves this thread's state well away from seed 1; were
  // that state shared, the new thread would carry on from here instead of starting at 41.
  draw(10);
  std::vector<int> other;
  HANDLE thread = CreateThread(nullptr, 0, drawOnNewThread, &other, 0, nullptr);
  // The wait comes before the comparison because the new thread writes its draws into this test's
  // vector.
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334}));
}

}  // namespace
