/*
 * Turns a refusal reported by the HTTP layer into one access log record and hands the request id
 * back through the caller's buffer.
 */
#include "http/service/refusal_log.h"

#include <cstdio>

#include "http/adapter/access_facts.h"
#include "http/service/access_log.h"
#include "http/service/request_id.h"
#include "platform/hsv/hsv1.h"

namespace {

void NoteRefusal(const HSV1_refusal_struct* refusal, char* id, uint32_t idSize) {
  WSQL_AccessFacts facts;
  // Chosen once and used for both the record and the returned id, so the two match.
  WSQL_ChooseRequestId(refusal->requestId, facts.requestId, sizeof facts.requestId);
  facts.bytes = refusal->bodyBytes;
  facts.answered = true;
  WSQL_AccessRecord record{&facts, refusal->client, refusal->service, refusal->method, refusal->path,
                           0, false, refusal->durationMicros, refusal->httpCode};
  WSQL_AccessLogRequest(record);
  snprintf(id, idSize, "%s", facts.requestId);
}

}  // namespace

void WSQL_InstallRefusalLog() { HSV1_SetRefusalObserver(NoteRefusal); }
