/*
 * Fetches the plugin's table of hit entries before each test and finds records in it by linear
 * search. The lookups return pointers into the plugin's own arrays, so a test sees later changes
 * through them, while requests are copied out.
 */
#include "hit_fixture.h"

namespace rxtest {

void HitTest::SetUp() {
  ReactionTest::SetUp();
  if (HasFatalFailure()) return;
  using Entry = const HitEntries* (*)();
  const auto entry = reinterpret_cast<Entry>(hostsim::pluginSymbol("lwTestHits"));
  ASSERT_NE(entry, nullptr) << "the Linux plugin carries its hit entry";
  hits_ = entry();
}

const FractureRec* HitTest::fractureOf(std::uint32_t ped, std::int32_t bone) const {
  for (int i = 0; i < hits_->fractureCount; ++i) {
    const FractureRec& f = hits_->fractures[i];
    if (f.ped == as(ped) && f.boneId == bone) return &f;
  }
  return nullptr;
}

std::vector<SpyRequest> HitTest::requests(SpyKind kind) const {
  std::vector<SpyRequest> out;
  const SpyLog& log = *hits_->spy;
  // Both bounds are needed: a count above kSpyRecordCount must not read past the stored records.
  for (int i = 0; i < log.count && i < kSpyRecordCount; ++i) {
    if (log.records[i].kind == kind) out.push_back(log.records[i]);
  }
  return out;
}

const BoneSpringRec* HitTest::springsOf(std::uint32_t ped) const {
  for (int i = 0; i < hits_->springCount; ++i) {
    if (hits_->springs[i].ped == as(ped)) return &hits_->springs[i];
  }
  return nullptr;
}

}  // namespace rxtest
