// The deletesit command: deletes a situation definition from a hub by
// handing its host, call by call, an existence query and three deletes,
// and reading the host's responses in between. The command itself never
// talks to the network.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "command/command_host.h"
#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace {

// Run state, kept for the life of the loaded module. The flags are tested
// in this order; all four 0 is the final state.
int formSELECTreq = 1;
int handleSELECTresp = 0;
int formTOBJACCLreq = 0;
int formTSITDESCreq = 0;
char* pSitName = nullptr;
unsigned char bForce = 0;

// Only the authorisation answer given during the first call counts.
bool authorizationTaken = false;
unsigned char authorization = 0;

constexpr char kSelectHead[] = "SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME=";
constexpr char kObjectLinkHead[] = "DELETE FROM Q9SRV.TOBJCOBJ WHERE OBJNAME = ";
constexpr char kObjectLinkTail[] = " AND OBJCLASS LIKE '5140'";
constexpr char kAccessListHead[] =
    "DELETE FROM Q9SRV.TOBJACCL WHERE SYSTEM.PARMA('QIBUSER',"
    "'&QIBUSER'"
    ",10) AND SYSTEM.PARMA('QIBCLASSID', '5535', 4) AND OBJCLASS='5140' AND OBJNAME=";
constexpr char kDescriptionHead[] =
    "DELETE FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA('QIBUSER',"
    "'&QIBUSER'"
    ",10) AND SYSTEM.PARMA('QIBCLASSID', '5140', 4) AND SITNAME=";

// The longest statement is the access-list delete.
constexpr size_t kLongestFixedText = sizeof(kAccessListHead) - 1;
static_assert(kLongestFixedText == 145, "access-list delete has 145 fixed characters");
static_assert(sizeof(kSelectHead) - 1 <= kLongestFixedText &&
                  sizeof(kObjectLinkHead) + sizeof(kObjectLinkTail) - 2 <= kLongestFixedText &&
                  sizeof(kDescriptionHead) - 1 <= kLongestFixedText,
              "no other statement is longer");

// Length of the name as an SQL string literal: quotes around it, and
// every quote inside doubled.
size_t literalLength(const char* name) {
  size_t n = 2;
  for (const char* p = name; *p; ++p) n += (*p == '\'') ? 2 : 1;
  return n;
}

// Whether every text the command can write for this name fits the host's
// request buffer (messages carry the name unquoted, so they are shorter).
bool nameFits(const char* name) {
  return kLongestFixedText + literalLength(name) + 1 <= DELETESIT_REQUEST_BUFFER_SIZE;
}

// The most bytes a name may have, each quote in it counting twice.
constexpr size_t kLongestName = DELETESIT_REQUEST_BUFFER_SIZE - 1 - kLongestFixedText - 2;

// Bounded writer into the host's request buffer.
class RequestText {
 public:
  explicit RequestText(char** ppRequest)
      : out_(ppRequest ? *ppRequest : nullptr), used_(0) {
    if (out_) out_[0] = '\0';
  }
  RequestText& text(const char* s) {
    while (*s) put(*s++);
    return *this;
  }
  RequestText& literal(const char* name) {
    put('\'');
    for (const char* p = name; *p; ++p) {
      if (*p == '\'') put('\'');
      put(*p);
    }
    put('\'');
    return *this;
  }

 private:
  void put(char c) {
    if (!out_ || used_ + 1 >= DELETESIT_REQUEST_BUFFER_SIZE) return;
    out_[used_++] = c;
    out_[used_] = '\0';
  }
  char* out_;
  size_t used_;
};

void setFlag(char* flag, char value) {
  if (flag) *flag = value;
}

// A message for the host: its identifier, then "@" and each insert.
void writeMessage(char** ppRequest, const char* id, const char* const* inserts, int count) {
  RequestText out(ppRequest);
  out.text(id);
  for (int i = 0; i < count; ++i) out.text("@").text(inserts[i]);
}

void messageNoName(char** r) {
  const char* inserts[] = {"S"};
  writeMessage(r, "001E", inserts, 1);
}
void messageNameTooLong(char** r) {
  char limit[24];
  snprintf(limit, sizeof limit, "%zu", kLongestName);
  const char* inserts[] = {"S", limit};
  writeMessage(r, DELETESIT_NAME_TOO_LONG, inserts, 2);
}
void messageNotAuthorized(char** r) {
  const char* inserts[] = {"S"};
  writeMessage(r, "002E", inserts, 1);
}
void messageNotFound(char** r) {
  const char* inserts[] = {"S", "2", pSitName, "HP"};
  writeMessage(r, "003E", inserts, 4);
}
void messageFailure(char** r) {
  const char* inserts[] = {"C"};
  writeMessage(r, "014E", inserts, 1);
}
void messageDeleted(char** r) {
  const char* inserts[] = {"S", "2", pSitName, "HP"};
  writeMessage(r, "005I", inserts, 4);
}

bool isOption(const char* arg, const char* shortForm, const char* longForm) {
  return arg && (WSQL_CaseCompare(arg, shortForm) == 0 || WSQL_CaseCompare(arg, longForm) == 0);
}

int firstState(int argc, char** argv, char** ppRequest, char* pbDone, char* pbWantResponse) {
  TRC_FUNC();
  for (int i = 2; argv && i < argc; ++i) {
    if (isOption(argv[i], "-s", "--situation")) {
      if (i + 1 < argc) {
        ++i;
        pSitName = isOption(argv[i], "-f", "--force") ? nullptr : argv[i];
      }
    } else if (isOption(argv[i], "-f", "--force")) {
      bForce = 1;
    }
  }
  // An empty name is a name: the existence query asks for ''.
  if (!pSitName) {
    TRC_PRINTF(TRC_ERROR, "Sitname is not given");
    messageNoName(ppRequest);
    setFlag(pbDone, 'Y');
    return kCommandNoName;
  }
  if (!nameFits(pSitName)) {
    TRC_PRINTF(TRC_ERROR, "Sitname is too long (%zu bytes, at most %zu fit)", strlen(pSitName), kLongestName);
    messageNameTooLong(ppRequest);
    setFlag(pbDone, 'Y');
    return kCommandNoName;
  }
  if (authorization != 1) {
    TRC_PRINTF(TRC_ERROR, "User is not authorized");
    messageNotAuthorized(ppRequest);
    setFlag(pbDone, 'Y');
    return kCommandNotAuthorised;
  }
  RequestText(ppRequest).text(kSelectHead).literal(pSitName);
  TRC_PRINTF(TRC_DETAIL, "Formed select request [%s]", ppRequest && *ppRequest ? *ppRequest : "");
  handleSELECTresp = 1;
  formSELECTreq = 0;
  setFlag(pbWantResponse, 'Y');
  return kCommandOk;
}

int secondState(char** ppRequest, char* pResponse, int* pHostValue, char* pbDone, char* pbWantResponse) {
  TRC_FUNC();
  int rc = kCommandOk;
  if (!pResponse) {
    TRC_PRINTF(TRC_ERROR, "Error Message 014E to main.");
    messageFailure(ppRequest);
    setFlag(pbDone, 'Y');
    rc = kCommandFailed;
  } else {
    int exists = 0;
    int status = processSelectResp(pResponse, &exists);
    if (status == kCommandOk && !exists) {
      TRC_PRINTF(TRC_ERROR, "Error Message 003E to main.");
      messageNotFound(ppRequest);
      setFlag(pbDone, 'Y');
      rc = kCommandNoSituation;
    } else if (status == kCommandOk) {
      char answer = bForce ? 'y' : getUserVal(pSitName);
      if (answer != 'y' && answer != 'Y') {
        if (ppRequest) *ppRequest = nullptr;
        setFlag(pbDone, 'Y');
      } else {
        RequestText(ppRequest).text(kObjectLinkHead).literal(pSitName).text(kObjectLinkTail);
        formTOBJACCLreq = 1;
        setFlag(pbWantResponse, 'N');
      }
    } else if (status == kCommandNoSituation) {
      TRC_PRINTF(TRC_ERROR, "Error Message 003E to main.");
      messageNotFound(ppRequest);
      setFlag(pbDone, 'Y');
      rc = kCommandNoSituation;
    } else {
      TRC_PRINTF(TRC_ERROR, "Error Message 014E to main.");
      messageFailure(ppRequest);
      setFlag(pbDone, 'Y');
      rc = status;
    }
  }
  handleSELECTresp = 0;
  if (pHostValue) *pHostValue = 0;
  return rc;
}

int finalState(char** ppRequest, char* pResponse, char* pbDone) {
  TRC_FUNC();
  int rc;
  if (!pResponse) {
    TRC_PRINTF(TRC_ERROR, "pResponse is NULL");
    TRC_PRINTF(TRC_ERROR, "Error Message 014E to main.");
    messageFailure(ppRequest);
    rc = kCommandFailed;
  } else if (processDeleteResp(pResponse) == 0) {
    TRC_PRINTF(TRC_DETAIL, "Information Message 005I to main.");
    messageDeleted(ppRequest);
    rc = kCommandOk;
  } else {
    TRC_PRINTF(TRC_ERROR, "Error Message 014E to main.");
    messageFailure(ppRequest);
    rc = kCommandFailed;
  }
  setFlag(pbDone, 'Y');
  return rc;
}

// Reads one word of at most 15 characters, then drops the rest of the
// line. False at the end of input.
bool readAnswer(char (&answer)[16]) {
  answer[0] = '\0';
  if (scanf("%15s", answer) != 1) return false;
  answer[15] = '\0';
  int c;
  while ((c = getchar()) != '\n' && c != EOF) {
  }
  return true;
}

bool validAnswer(const char* word) {
  return strcmp(word, "Y") == 0 || strcmp(word, "y") == 0 || strcmp(word, "N") == 0 ||
         strcmp(word, "n") == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char getUserVal(const char* name) {
  TRC_FUNC();
  char* insert = static_cast<char*>(malloc(DELETESIT_PROMPT_INSERT_SIZE));
  char** inserts = static_cast<char**>(malloc(sizeof(char*)));
  if (!insert || !inserts) {
    free(insert);
    free(inserts);
    return 'n';  // without a prompt nothing is confirmed
  }
  const char* shown = name ? name : "";
  size_t length = strlen(shown);
  if (length < DELETESIT_PROMPT_INSERT_SIZE) {
    memcpy(insert, shown, length + 1);
  } else {
    // Too long for the insert: its start, marked as cut.
    const size_t keep = DELETESIT_PROMPT_INSERT_SIZE - 4;
    memcpy(insert, shown, keep);
    memcpy(insert + keep, "...", 4);
  }
  inserts[0] = insert;
  displayMsg("004I", inserts, "clxdeletesitErr.xml", 1, 1, 0);

  char answer[16];
  bool gotWord = readAnswer(answer);
  while (gotWord && !validAnswer(answer)) {
    displayMsg("020I", nullptr, "clxeditsitErr.xml", 1, 0, 0);
    gotWord = readAnswer(answer);
  }
  free(insert);
  free(inserts);
  // The end of input before a valid answer declines: nothing is deleted.
  return gotWord ? answer[0] : 'n';
}

extern "C" __attribute__((visibility("default"))) int processSelectResp(const char* response, int* exists) {
  TRC_FUNC();
  if (!response) return kCommandFailed;
  if (!strstr(response, "SOAP-CHK:Success")) return strstr(response, "500") ? kCommandFailed : kCommandOk;
  return TRY1_Thread("processSelectResp", kCommandNoSituation, [&]() -> int {
    XSP_XML* document = new (std::nothrow) XSP_XML();
    if (!document) return kCommandNoSituation;
    int status = 0;
    if (document->parseMessage(response, strlen(response)) != 0) {
      status = kCommandNoSituation;
    } else {
      int count = 0;
      int found = document->getArray("ROW", &count) == 0 ? 1 : 0;
      if (exists) *exists = found;
    }
    delete document;
    return status;
  });
}

extern "C" __attribute__((visibility("default"))) int processDeleteResp(const char* response) {
  if (!response) return kCommandFailed;
  // A failed delete that mentions 79 still counts as done.
  if (!strstr(response, "SOAP-CHK:Success") && strstr(response, "Request Failure") &&
      !strstr(response, "79") && strstr(response, "500"))
    return kCommandFailed;
  return kCommandOk;
}

extern "C" __attribute__((visibility("default"))) int deletesit(int argc, char** argv, char** ppRequest,
                                                                char* pResponse, int /*nHostValue*/,
                                                                int* pHostValue, char* pbDone,
                                                                char* pbWantResponse) {
  TRC_FUNC();
  unsigned char answer = getUserAuthorization();
  if (!authorizationTaken) {
    authorization = answer;
    authorizationTaken = true;
  }
  if (formSELECTreq == 1) return firstState(argc, argv, ppRequest, pbDone, pbWantResponse);
  if (handleSELECTresp == 1) return secondState(ppRequest, pResponse, pHostValue, pbDone, pbWantResponse);
  if (formTOBJACCLreq == 1) {
    RequestText(ppRequest).text(kAccessListHead).literal(pSitName);
    formTOBJACCLreq = 0;
    formTSITDESCreq = 1;
    setFlag(pbWantResponse, 'N');
    return kCommandOk;
  }
  if (formTSITDESCreq == 1) {
    RequestText(ppRequest).text(kDescriptionHead).literal(pSitName);
    formTSITDESCreq = 0;
    setFlag(pbWantResponse, 'Y');
    return kCommandOk;
  }
  return finalState(ppRequest, pResponse, pbDone);
}
