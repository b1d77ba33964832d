// The SQL statement builder: turns a parsed request record into one
// statement of the hub's dialect, written into a request's statement field.
//
// Statuses: 0; 5 (target not online, or nothing to insert or update);
// 6 (client text that may not go into a statement: a name with characters
// other than letters, digits, '_' and '.', or a value that must be a number
// and is not; a client error is recorded); 7 (the statement does not fit).
//
// The builder never changes the table it is given: the table is usually the
// catalog's, shared by every request. A filter on a column the table does
// not describe is written as text and the hub decides whether the column
// exists; a pre-built statement is reported through columnsFromRows.
#pragma once

#include <cstdint>
#include <string>

#include "engine/statement_text.h"

class Node;
class WSQL_Table;
class WSQL_HttpServer;
struct WSQL_Request_t;

// Type-word bits the builder reads and sets.
enum : uint32_t {
  WSQL_TYPE_SOAP = 0x80000000u,
  WSQL_TYPE_ALLNODES = 0x20000000u,
  WSQL_TYPE_SUBSELECT = 0x10000000u,
  WSQL_TYPE_SELECT = 0x08000000u,
  WSQL_TYPE_INSERT = 0x04000000u,
  WSQL_TYPE_DELETE = 0x02000000u,
  WSQL_TYPE_UPDATE = 0x01000000u,
  WSQL_TYPE_INPUT = 0x00800000u,
  WSQL_TYPE_ASYNC = 0x00200000u,
};

// What the builder needs to know of the hub: its node id, the word that
// names it in target clauses, and its node cache.
class WSQL_NodeDirectory {
 public:
  virtual ~WSQL_NodeDirectory() = default;
  // The hub's node id ("" when not known yet).
  virtual std::string nodeId() = 0;
  // "*HUB", or the node id when the gateway serves the local hub itself.
  virtual std::string hubWord() = 0;
  virtual Node* lookupCachedNode(const char* name) = 0;
  virtual int refreshCachedNodeStatus(const char* name) = 0;
};

struct WSQL_BuildContext {
  char* statement = nullptr;  // WSQL_STATEMENT_SIZE bytes
  WSQL_Table* table = nullptr;
  uint32_t type = 0;
  WSQL_NodeDirectory* nodes = nullptr;  // null: no node cache, no node id
  WSQL_HttpServer* server = nullptr;    // request errors go here when set
  std::string* thrunode = nullptr;      // keeps a thru node the builder sets in the record
  // Set to true when the statement's columns are to be learnt from its rows
  // (a pre-built statement) rather than taken from the table.
  bool* columnsFromRows = nullptr;
};

// Operator text for a filter operator name, compared without case; "" for
// an unknown one.
const char* WSQL_FilterOper(const char* oper);

int WSQL_BuildSelectSQL(WSQL_BuildContext& context, WSQL_Request_t* record);
int WSQL_BuildDeleteSQL(WSQL_BuildContext& context, WSQL_Request_t* record);
int WSQL_BuildInsertSQL(WSQL_BuildContext& context, WSQL_Request_t* record);
int WSQL_BuildUpdateSQL(WSQL_BuildContext& context, WSQL_Request_t* record);
