// The two dispatch tables of the request entry: query-string actions and
// SOAP method elements, with the bit words of the request record.
#pragma once

#include <cstdint>

class WSQL_HttpServer;
class WSQL_Hub;

namespace xsp_bits {
// Method bits of WSQL_Request_t::methods.
constexpr uint32_t kExecute = 0x00010000;
constexpr uint32_t kRedirect = 0x00020000;
constexpr uint32_t kExport = 0x00040000;
constexpr uint32_t kEMail = 0x00080000;
constexpr uint32_t kLogin = 0x00100000;
constexpr uint32_t kThresholds = 0x00200000;
constexpr uint32_t kDeactivate = 0x00400000;
constexpr uint32_t kActivate = 0x00800000;
constexpr uint32_t kAction = 0x01000000;
constexpr uint32_t kWTO = 0x02000000;
constexpr uint32_t kSQL = 0x04000000;
constexpr uint32_t kGet = 0x08000000;
constexpr uint32_t kResurface = 0x10000000;
constexpr uint32_t kReset = 0x20000000;
constexpr uint32_t kAcknowledge = 0x40000000;
constexpr uint32_t kAlert = 0x80000000;

constexpr uint32_t kMetaMethods = 0x000F0000;
constexpr uint32_t kStatusMethods = 0xF0000000;
constexpr uint32_t kActivation = 0x00C00000;
// Every method bit except QX_Login's: a record whose methods masked with
// this is 0 has no method.
constexpr uint32_t kMethodMask = 0xFFEF0000;

// Bits of WSQL_Request_t::elements.
constexpr uint32_t kElUserid = 0x1;
constexpr uint32_t kElPassword = 0x2;
constexpr uint32_t kElTimestamp = 0x8;
constexpr uint32_t kElData = 0x20;
constexpr uint32_t kElResults = 0x40;
constexpr uint32_t kElType = 0x80;
constexpr uint32_t kElItem = 0x100;
constexpr uint32_t kElTarget = 0x1000;
constexpr uint32_t kElObject = 0x2000;
constexpr uint32_t kElSource = 0x4000;
constexpr uint32_t kElName = 0x8000;
constexpr uint32_t kElPersist = 0x10000;
constexpr uint32_t kElThresholdDefault = 0x20000;
constexpr uint32_t kElThresholdValue = 0x40000;
constexpr uint32_t kElThresholdName = 0x80000;
constexpr uint32_t kElKeyValue = 0x200000;
constexpr uint32_t kElKeyName = 0x400000;
constexpr uint32_t kElOverrides = 0x800000;
// Elements that have no bit of their own in the record's documented set;
// these use free bits so that a caller can still tell they were given.
constexpr uint32_t kElRow = 0x10;
constexpr uint32_t kElSeverity = 0x200;
constexpr uint32_t kElCategory = 0x400;

// Bits of WSQL_Request_t::reqFlags.
constexpr uint32_t kFlagSoap = 0x80000000;
constexpr uint32_t kFlagAllNodes = 0x20000000;
constexpr uint32_t kFlagStatusLookup = 0x10000000;
constexpr uint32_t kFlagInputMarkers = 0x00800000;
}  // namespace xsp_bits

typedef int (*WSQL_ActionHandler)(WSQL_HttpServer* server, WSQL_Hub* hub);

struct WSQL_Action {
  const char* name;
  WSQL_ActionHandler handler;
};

struct WSQL_QXMethod {
  const char* name;
  const char* defaultAction;
  uint32_t bit;
};

// Null-terminated; names are compared exactly.
extern const WSQL_Action actions[];
extern const WSQL_QXMethod QXMethods[];

// The method table entry whose element name equals name exactly, or null.
const WSQL_QXMethod* WSQL_FindQXMethod(const char* name);
// The name of the method a methods word holds ("QX_Get"); "" for none.
const char* WSQL_QXMethodName(uint32_t methods);
