#include "core/request_spy.h"

#if defined(LW_TEST_ENTRY)

#include "core/host/access.h"

SpyLog g_spyLog = [] {
  SpyLog log;
  for (std::int32_t& a : log.answers) a = kNoSpyAnswer;
  return log;
}();

std::int32_t spyNote(SpyRequest request, std::int32_t answer) {
  const std::int32_t given = g_spyLog.answers[static_cast<int>(request.kind)];
  request.frame = host::frameCounter();
  request.answer = given != kNoSpyAnswer ? given : answer;
  if (g_spyLog.count < kSpyRecordCount) g_spyLog.records[g_spyLog.count] = request;
  ++g_spyLog.count;
  return request.answer;
}

#endif
