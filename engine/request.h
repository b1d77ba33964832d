// WSQL_Request: one client request against one hub. It holds the statement
// built for it, the selects that run it, the catalog table that describes
// its rows, a copy of the client's logon, and its place in the registry of
// live requests (engine/request_registry.h).
//
// A request normally lives for one HTTP call. A persisted request stays in
// the registry under a numeric handle; a later call resumes it by that
// handle (locateRequest) and it expires after XSP_REQUEST_EXPIRY seconds
// (default 3600) without use. Only a request that needs a handle (a
// persisted or an asynchronous one) reserves one, when InitReq makes it so:
// numbers are never used twice, so a request that lives for one call does
// not spend one.
//
// Locks, in the order they may be taken: the persisted-request admission
// lock (held while a request becomes persisted), one registry shard's lock
// (never two at once), a handle table lock (platform/hdl), a request's
// event mutex, the expiry timer's mutex. The data-server client's exit
// routine receives the request's handle number, never its address, so a
// late exit call cannot reach a request that is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "engine/request_registry.h"
#include "engine/sql_builder.h"
#include "engine/statement_text.h"
#include "foundation/time/event.h"
#include "platform/dsc/dsc1.h"
#include "platform/mutex.h"

class DS_SQLSelect;
class LinkedList;
class WSQL_Column;
class WSQL_HttpServer;
class WSQL_Hub;
class WSQL_Table;
struct WSQL_Request_t;
struct WSQL_ResultCell;
class XSP_JsonValue;
struct WSQL_RowState;
struct WSQL_ColumnPlan;
struct WSQL_RowPlan;

// Request states.
enum : uint32_t {
  WSQL_REQ_PERSISTED = 0x1u,
  WSQL_REQ_ACTIVE = 0x2u,
  WSQL_REQ_CANCEL_WAIT = 0x4u,
  WSQL_REQ_WAITING = 0x8u,
  // Set together with active by a walk that claimed an idle persisted
  // request to delete it: a lookup by handle no longer finds it.
  WSQL_REQ_RETIRING = 0x10u,
};

// What locateRequest found under a handle.
enum class WSQL_Locate {
  FOUND,    // an idle persisted request, now active for the caller
  UNKNOWN,  // no persisted request of this caller has the handle
  IN_USE,   // the request is persisted but another call is using it
};

// What GetResults turns rows into.
enum ResultsType : int {
  WSQL_RESULTS_TEMPLATES = 0,   // SitTemplate per row (TEMPLATE, STATE)
  WSQL_RESULTS_MANAGED = 1,     // ManagedObj per row (NAME, NODE)
  WSQL_RESULTS_NODES = 2,       // Node per member row (NODE, NODETYPE)
};

// The word that names the hub in target clauses: "*HUB", or the hub's node
// id when the gateway was started in "START" mode for a local hub whose
// record's flags have the top bit clear.
std::string WSQL_HubWord(WSQL_Hub* hub);

class WSQL_Request {
 public:
  WSQL_Request(WSQL_Hub* hub, WSQL_HttpServer* server);
  virtual ~WSQL_Request();
  WSQL_Request(const WSQL_Request&) = delete;
  WSQL_Request& operator=(const WSQL_Request&) = delete;

  // --- registry ---
  // Sets up the registry and starts the expiry thread; the thread-creation
  // result.
  static int initialize();
  // Cancels and deletes requests and ends the registry; 0.
  static int terminate();
  static void* deleteExpiredRequests(void* unused);
  // The idle persisted request registered under handle, made active and
  // bound to server; null otherwise, with the reason in *outcome (may be
  // null). A request that is not persisted, or one a call is using, is
  // never handed out: one object serves one call at a time. On a hub that
  // validates users, only a caller with the user id and password that
  // created the request finds it; for anyone else the handle is unknown.
  static WSQL_Request* locateRequest(unsigned int handle, WSQL_HttpServer* server, const WSQL_Request_t* caller,
                                     WSQL_Locate* outcome);
  // The same for a caller without a logon.
  static WSQL_Request* locateRequest(unsigned int handle, WSQL_HttpServer* server);
  // The data-server exit routine: argument is the request's handle number.
  static void Exit(long status, void* argument);
  // Seconds an idle persisted request lives (XSP_REQUEST_EXPIRY).
  static int expiryInterval();
  // Persisted requests one hub keeps open at most (XSP_MAX_PERSISTED); past
  // it the least recently used idle one is expired to admit a new one.
  static int maxPersisted();
  // Live requests in the registry (every shard's count, one after another).
  static int registeredRequests();
  // Seconds between two scans of the expiry thread (60; tests shorten it).
  // Takes effect at the next initialize.
  static void setScanInterval(int seconds);
  // Requests the registry lists at most, over every thread
  // (WSQL_MAX_REQUESTS; tests lower it); a request past it refuses to start.
  static int requestLimit();
  static void setRequestLimit(int requests);

  // --- set-up ---
  int InitReq(WSQL_Request_t* record, const char* action);
  // A select over sql without a record (the hub's caches).
  int InitializeAuxReq(char* sql);
  // 0, or 6 when the user's rights on the hub do not suffice.
  int verifyUser();
  // Closes and drops the selects.
  void Done(int status);

  // --- statement builder ---
  int buildSQL(WSQL_Request_t* record);
  int buildDeleteSQL(WSQL_Request_t* record);
  int buildInsertSQL(WSQL_Request_t* record);
  int buildUpdateSQL(WSQL_Request_t* record);
  static const char* filterOper(char* oper);
  // Binds the record's values (or, for a status lookup, the sub-select's
  // row) to the select's input markers.
  int buildInput(WSQL_Request_t* record);

  // --- running and writing ---
  int Start();
  int Fetch(char* action, bool unused = true);
  virtual int Process(char* action);
  int WriteResponse();
  // The query-string answer as JSON (json_result_writer.cc): the rows with
  // numbers as numbers, or the error object with a 4xx/5xx status.
  int WriteJsonResponse();
  LinkedList* GetResults(ResultsType type, char* out, int outLength);
  int buildEventsXML();
  // The catalog column of each entry of descriptor, in order (a stand-in
  // for one the table lacks); the list only borrows them.
  void cacheAttributes(std::vector<WSQL_Column*>* list, sqlda* descriptor);
  // One row as XML, each column written by its plan (row_plan.h) made here.
  int writeRow(sqlda* descriptor, const std::vector<WSQL_Column*>& list);
  // One row as a JSON object keyed by attribute name (json_result_writer.cc).
  XSP_JsonValue jsonRow(sqlda* descriptor, const std::vector<WSQL_Column*>& list);
  int writeResultColumn(char* text, unsigned long length, char* scratch);
  static WSQL_Table* CreateHistoricalTable(WSQL_Table* table);
  // The integer of a descriptor entry's 1, 2, 4 or 8 bytes (8 cut to int);
  // 0 for any other length. Inline: the row writer reads one for each
  // number of each row.
  static int getInt(const char* data, int length) {
    if (!data) return 0;
    switch (length) {
      case 1: return (int)(int8_t)data[0];
      case 2: {
        int16_t v;
        std::memcpy(&v, data, 2);
        return v;
      }
      case 4: {
        int32_t v;
        std::memcpy(&v, data, 4);
        return v;
      }
      case 8: {
        int64_t v;
        std::memcpy(&v, data, 8);
        return (int)v;
      }
      default:
        return 0;
    }
  }

  // --- state ---
  void setExpiry();
  bool hasExpired(int64_t now) const;
  bool isPersisted() const { return (stateFlags.load() & WSQL_REQ_PERSISTED) != 0; }
  bool isActive() const { return (stateFlags.load() & WSQL_REQ_ACTIVE) != 0; }
  bool isAsynchronous() const { return (type & WSQL_TYPE_ASYNC) != 0; }
  // True while Fetch waits for the data-server client.
  bool isWaiting() const { return (stateFlags.load() & WSQL_REQ_WAITING) != 0; }
  void deactiveRequest();
  uint32_t getType() const { return type; }
  unsigned int getHandle() const { return handle; }
  const char* getStatement() const { return statement; }
  WSQL_Table* getTable() const { return table; }
  WSQL_Hub* getHub() const { return hub; }
  WSQL_HttpServer* getServer() const { return server; }
  void setServer(WSQL_HttpServer* s) { server = s; }
  DS_SQLSelect* getSelect() const { return select; }

  // Stands for a result column the table lacks.
  static WSQL_Column* _unknownColumn;

 protected:
  // "%s %.16s[%.16s] (%p) %d" of the request, for traces.
  const char* describe(char* out, size_t size) const;
  WSQL_BuildContext buildContext();
  // Writes the rows of the open select (the fetch loop of Fetch).
  int writeRows(const char* action, bool queryItemsRow);
  void writeEmptyInsertRow(bool queryItemsRow);
  // How the columns of list (cacheAttributes) go into the XML answer, for
  // the rows of descriptor and of every later row of the statement.
  void planRow(sqlda* descriptor, const std::vector<WSQL_Column*>& list, WSQL_RowPlan* plan);
  // One row as XML by a plan made for its statement (row_writer.cc).
  int writeRow(sqlda* descriptor, const WSQL_RowPlan& plan);
  // One column's open tag and value by the full rules (fillCell); the
  // close tag is the caller's.
  void writeCell(sqlda* descriptor, int i, const WSQL_ColumnPlan& column, WSQL_RowState* row, WSQL_ResultCell* cell);
  // The value of result column i of the current row (result_cell.h).
  WSQL_ResultCell cellOf(sqlda* descriptor, int i, WSQL_Column* column, WSQL_RowState* row);
  // The same into cell, whose text keeps its capacity from the value before.
  void fillCell(sqlda* descriptor, int i, WSQL_Column* column, WSQL_RowState* row, WSQL_ResultCell* cell);
  WSQL_RowState rowState() const;
  int openAndWait();

 private:
  friend struct WSQL_RequestShard;
  // --- registry (request_registry.cc) ---
  // Construction: lists the request in its thread's shard.
  void joinRegistry();
  // Destruction: releases the handle and leaves the shard.
  void leaveRegistry();
  // Wakes shutdown, which waits for a cancelled request to go.
  static void postShutdownTimer();
  // InitReq's part under the shard's lock, where walks read the fields:
  // takes the record's type and logon, makes the request persisted when
  // asked, sets up the event, reserves the handle a persisted or
  // asynchronous request needs, and takes chosen (owned when owns) as its
  // table. 0, or 7 when the event or the handle cannot be had.
  int adoptRecord(WSQL_Request_t* record, bool persist, WSQL_Table* chosen, bool owns);
  // The same for a request that is to be persisted, under the admission
  // lock: makes room first (makeRoomToPersist). 0, or 7 with the client's
  // fault set when every persisted request of the hub is in use.
  int adoptPersisted(WSQL_Request_t* record, WSQL_Table* chosen, bool owns);
  // Under the admission lock, before this request becomes persisted:
  // expires the hub's least recently used idle persisted request when the
  // hub already keeps maxPersisted(). 0, or 7 when every one is busy.
  int makeRoomToPersist();
  // Makes an idle persisted request the caller's to delete (active and
  // retiring); false when a call holds it or another walk claimed it.
  bool claimToRetire();
  // A claimed request leaves its shard (from, whose lock the caller holds)
  // and its handle; it joins the chain of requests the walk deletes after
  // it has let go of the shard.
  void retireLocked(WSQL_RequestShard& from, WSQL_Request** chain) REQUIRES(from.mutex);
  // Finishes and deletes each request of a chain retireLocked made.
  static void deleteRetired(WSQL_Request* chain);
  // The handle lookups, run by the handle table under its lock.
  static void resumeVisit(void* object, void* context);
  static void exitVisit(void* object, void* context);

 protected:

  char statement[WSQL_STATEMENT_SIZE];
  WSQL_Table* table;
  DS_SQLSelect* select;
  DS_SQLSelect* subSelect;
  uint8_t resultsParse;
  uint8_t ownsTable;
  // Atomic: the registry's walks read it (isAsynchronous) while the call
  // adds the statement's kind.
  std::atomic<uint32_t> type;
  WSQL_Hub* hub;
  DSC1_Logon* logon;
  WSQL_Request_t* record;
  unsigned int handle;
  std::atomic<int64_t> expiry;  // seconds since the epoch
  std::atomic<uint64_t> lastUse;  // registry-wide use count at the last setExpiry
  WSQL_HttpServer* server;
  std::atomic<uint32_t> stateFlags;
  DSC1_Logon logonCopy;
  DSC1_Exit exitDescriptor;
  plxEvent event;
  bool eventReady;
  bool exitArmed;  // the select was created with the exit descriptor
  bool registered;  // listed in its shard; false when the shard was full
  WSQL_RequestShard* shard = nullptr;  // the shard that lists it
  WSQL_RegistryLinks registryLinks;    // under shard's lock
  uint32_t methods;          // the record's method bits, kept for Start
  std::string thrunodeText;  // a thru node the builder found
  std::string subSqlText;    // the status lookup statement
  // Stand-ins for result columns the table lacks, one per call's column.
  std::vector<WSQL_Column*> unknownColumns;
  // The result columns come from the rows (a pre-built statement, or a
  // table the catalog does not know); the table itself is never changed.
  bool columnsFromRows = false;
};
