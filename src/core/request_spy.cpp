/*
 * Logs each request with its frame and settles the answer: the one set for its kind, otherwise the
 * caller's.
 */
#include "core/request_spy.h"

#if defined(LW_TEST_ENTRY)

#include "core/host/access.h"

SpyLog::SpyLog() {
  // Zero can be a real answer, so "none set" needs its own value.
  for (std::int32_t& a : answers) a = kNoSpyAnswer;
}

SpyLog g_spyLog;

std::int32_t spyNote(SpyRequest request, std::int32_t answer) {
  const std::int32_t given = g_spyLog.answers[static_cast<int>(request.kind)];
  request.frame = host::frameCounter();
  request.answer = given != kNoSpyAnswer ? given : answer;
  if (g_spyLog.count < kSpyRecordCount) g_spyLog.records[g_spyLog.count] = request;
  ++g_spyLog.count;
  return request.answer;
}

#endif
