// The plain record that carries one parsed client request from the parsers
// to the SQL builder. It never owns its texts: every pointer borrows from
// the request's document, the query items or the defaults buffer.
#pragma once

#include <cstdint>
#include <cstring>

enum {
  WSQL_RECORD_MAX_PARMA = 10,
  WSQL_RECORD_MAX_FILTERS = 20,
  WSQL_RECORD_MAX_SETS = 10,
  WSQL_RECORD_MAX_COLUMNS = 200,
  WSQL_RECORD_MAX_VALUES = 200,
  // userid, password and client hold up to this many characters with no
  // terminator when full; read them with strnlen(field, sizeof field).
  WSQL_RECORD_USER_FIELD = 16,
};

// Method bits of `methods`.
enum : uint32_t {
  WSQL_M_EXECUTE = 0x00010000u,
  WSQL_M_REDIRECT = 0x00020000u,
  WSQL_M_EXPORT = 0x00040000u,
  WSQL_M_EMAIL = 0x00080000u,
  WSQL_M_LOGIN = 0x00100000u,
  WSQL_M_THRESHOLDS = 0x00200000u,
  WSQL_M_DEACTIVATE = 0x00400000u,
  WSQL_M_ACTIVATE = 0x00800000u,
  WSQL_M_ACTION = 0x01000000u,
  WSQL_M_WTO = 0x02000000u,
  WSQL_M_SQL = 0x04000000u,
  WSQL_M_GET = 0x08000000u,
  WSQL_M_RESURFACE = 0x10000000u,
  WSQL_M_RESET = 0x20000000u,
  WSQL_M_ACKNOWLEDGE = 0x40000000u,
  WSQL_M_ALERT = 0x80000000u,

  WSQL_M_META = 0x000F0000u,
  WSQL_M_STATUS = 0xF0000000u,
  WSQL_M_ACTIVATION = 0x00C00000u,
  // Every method bit except the login bit.
  WSQL_M_ANY = 0xFFEF0000u,
};

// Bits of `elements`: set when the element of that name was given.
enum : uint32_t {
  WSQL_E_USERID = 0x1u,
  WSQL_E_PASSWORD = 0x2u,
  WSQL_E_TIMESTAMP = 0x8u,
  WSQL_E_DATA = 0x20u,
  WSQL_E_RESULTS = 0x40u,
  WSQL_E_TYPE = 0x80u,
  WSQL_E_ITEM = 0x100u,
  WSQL_E_TARGET = 0x1000u,
  WSQL_E_OBJECT = 0x2000u,
  WSQL_E_SOURCE = 0x4000u,
  WSQL_E_NAME = 0x8000u,
  WSQL_E_PERSIST = 0x10000u,
  WSQL_E_THRESHOLDDEFAULT = 0x20000u,
  WSQL_E_THRESHOLDVALUE = 0x40000u,
  WSQL_E_THRESHOLDNAME = 0x80000u,
  WSQL_E_KEYVALUE = 0x200000u,
  WSQL_E_KEYNAME = 0x400000u,
  WSQL_E_OVERRIDES = 0x800000u,
};

// Bits of `reqFlags`.
enum : uint32_t {
  WSQL_F_SOAP = 0x80000000u,
  WSQL_F_ALLNODES = 0x20000000u,
  WSQL_F_STATUS_LOOKUP = 0x10000000u,
  WSQL_F_INPUT_MARKERS = 0x00800000u,
};

struct WSQL_Parma_t {
  char* name;
  char* value;
};

struct WSQL_Filter_t {
  char* attr;
  char* oper;
  char* value;
  uint8_t isAttribute;  // 1: attr is an attribute name, 0: a column name
};

struct WSQL_Set_t {
  char* column;
  char* oper;
  char* value;
};

struct WSQL_Request_t {
  char* table;
  char* target;
  int32_t numParma;
  WSQL_Parma_t parma[WSQL_RECORD_MAX_PARMA];
  int32_t numFilters;
  WSQL_Filter_t filters[WSQL_RECORD_MAX_FILTERS];
  WSQL_Set_t sets[WSQL_RECORD_MAX_SETS];
  uint8_t resultsParse;
  int16_t history;
  uint32_t reqFlags;
  uint32_t methods;
  uint32_t elements;
  uint32_t numColumns;
  char* columns[WSQL_RECORD_MAX_COLUMNS];
  int32_t numValues;
  int32_t numSets;
  char* values[WSQL_RECORD_MAX_VALUES];
  char userid[WSQL_RECORD_USER_FIELD];
  char password[WSQL_RECORD_USER_FIELD];
  char client[WSQL_RECORD_USER_FIELD];
  char* sql;
  uint8_t versioned;
  uint8_t attrNames;
  char* thrunode;
  char* subSql;
  char* requestHandle;
  char* hub;
  char* sitname;
  char* expire;
};

// Clears the record: counts and flags 0, texts empty, pointers null.
inline void WSQL_ClearRequestRecord(WSQL_Request_t* record) { std::memset(record, 0, sizeof *record); }

// The record's method bits without the login bit; 0 means no method.
inline uint32_t WSQL_RecordMethod(const WSQL_Request_t* record) { return record->methods & WSQL_M_ANY; }

// Length of one of the fixed 16-character fields (they may be full).
inline size_t WSQL_RecordFieldLength(const char (&field)[WSQL_RECORD_USER_FIELD]) {
  return strnlen(field, WSQL_RECORD_USER_FIELD);
}
