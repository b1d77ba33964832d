// The command module's side of the command-line host: the records handed
// to the host's module registration, the command function's signature,
// the calls the host supplies, and the module's exported entry points.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One command of a module: its name and the function the host calls.
typedef int (*MOD1_CommandFunction)(int argc, char** argv, char** ppRequest, char* pResponse,
                                    int nHostValue, int* pHostValue, char* pbDone,
                                    char* pbWantResponse);

// Command table entry, 48 bytes.
struct MOD1_entryList {
  char name[40];  // NUL-padded
  MOD1_CommandFunction function;
};

// Module data record handed to plxRegisterModule, 272 bytes.
struct MOD1_ModuleData {
  char name[256];  // NUL-padded
  const MOD1_entryList* commands;
  int32_t commandCount;
  int32_t reserved;  // zero
};

// Build-information record handed out by qxbld00. Both arrays end with a
// null pointer.
struct MOD1_BuildInfo {
  int32_t infoCount;
  int32_t commentCount;
  const char* const* info;
  const char* const* comments;
};

// --- Supplied by the command-line host -----------------------------------
// 1 when the user may run the command.
unsigned char getUserAuthorization(void);
// Shows a message from one of the host's message files.
void displayMsg(const char* messageId, char** inserts, const char* messageFile, int flag,
                int insertCount, int reserved);
void plxRegisterModule(const MOD1_ModuleData* module, int flags);

// --- Exported by the deletesit module -------------------------------------
int deletesit(int argc, char** argv, char** ppRequest, char* pResponse, int nHostValue,
              int* pHostValue, char* pbDone, char* pbWantResponse);
void mod1entd(void);
void qxbld00(const MOD1_BuildInfo** where);
char getUserVal(const char* name);
int processSelectResp(const char* response, int* exists);
int processDeleteResp(const char* response);
}

static_assert(sizeof(MOD1_entryList) == 48, "command entry is 48 bytes");
static_assert(offsetof(MOD1_entryList, function) == 40, "function follows the name");
static_assert(sizeof(MOD1_ModuleData) == 272, "module record is 272 bytes");
static_assert(offsetof(MOD1_ModuleData, commands) == 256, "table address follows the name");
static_assert(offsetof(MOD1_ModuleData, commandCount) == 264, "count follows the table");
static_assert(offsetof(MOD1_ModuleData, reserved) == 268, "zero word ends the record");
static_assert(sizeof(MOD1_BuildInfo) == 24, "build-information record is 24 bytes");
static_assert(offsetof(MOD1_BuildInfo, info) == 8 && offsetof(MOD1_BuildInfo, comments) == 16,
              "string arrays follow the counts");

// The request buffer a host hands to deletesit holds this many bytes. The
// command never writes more; a situation name whose statements would not
// fit is refused with its own message (DELETESIT_NAME_TOO_LONG, inserts "S"
// and the longest name that fits, each quote counting twice), return code 1.
#define DELETESIT_REQUEST_BUFFER_SIZE 8192
#define DELETESIT_NAME_TOO_LONG "006E"
// The prompt's insert buffer; longer names are shown cut, ending in "...".
#define DELETESIT_PROMPT_INSERT_SIZE 64
