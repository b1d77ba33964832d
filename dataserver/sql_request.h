// One SQL statement against one hub through the hub's SQL client (DSC1).
//
//   DS_SQLSelect q(hub, "SELECT ...");      // the text must outlive q
//   q.useGlobalPath();                      // or fill q.loginId() and login(1)
//   if (q.login(0) == 0 && q.create(0, nullptr) == 0) {
//     q.setInputValue(0, "EM", 2);
//     if (q.open() == 0) { while (q.fetch() == 0) { ... } q.close(); }
//   }
//
// States: 0 idle, 1 logged on, 2 created, 3 open. An operation called in
// the wrong state returns -1 and changes nothing. Every failure status of
// the client is handed to the hub (WSQL_Hub::setGlobalPathStatus), so that
// a lost connection (150 to 199) drops the hub's shared path and the next
// log-on looks the hub up again.
//
// An object is used by one thread at a time; Lock()/Unlock() serialise the
// threads that may finish it (its own, the expiry thread, shutdown).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/lock.h"
#include "hub/sql_request_base.h"
#include "platform/dsc/dsc1.h"
#include "platform/status.h"

class WSQL_Hub;

class DS_SQLRequest : public DS_SQLRequestBase {
 public:
  // text is not copied: the creator keeps it alive while the request lives.
  DS_SQLRequest(WSQL_Hub* hub, const char* text);
  ~DS_SQLRequest() override;
  DS_SQLRequest(const DS_SQLRequest&) = delete;
  DS_SQLRequest& operator=(const DS_SQLRequest&) = delete;

  // Prepares the statement and creates the request (state 1 to 2). option
  // is handed to the client; exit, when given, makes open asynchronous.
  virtual int create(int option, DSC1_Exit* exit);

  // Log on through the hub's shared path instead of an own path (before login).
  void useGlobalPath() { useGlobal = 1; }
  // The logon block (user id, password, third field; 16 bytes each, not
  // terminated when full) for a caller that logs on with its own user.
  DSC1_Logon* loginId() { return &logon; }
  // The own path's log-on may be confirmed by this request's first
  // statement rather than when it is made (DSC1_CreateStatementPath): for a
  // caller that runs a statement after login and concludes nothing from
  // login alone.
  void confirmLogonWithStatement() { logonWithStatement = true; }
  // Logs on (state 0 to 1). option is 1 when the caller filled loginId().
  int login(int option);

  // Input binding (state 2). The text form takes length -1 for a
  // terminated text; see the .cc for the rules per type. A text for a
  // numeric entry that is not a number in the type's range is refused with
  // kBadNumber, and the entry is left cleaned.
  static constexpr int kBadNumber = kStatusBadParameter;
  int setInputValue(int index, const char* text, short length);
  int setInputValue(int index, const unsigned char* bytes, short length);
  int setInputValue(int index, int value);
  // Resets input entry index (blanks for fixed text, zeros otherwise) and
  // returns it, or null outside state 2 or the descriptor.
  struct sqlvar* cleanInputValue(int index);

  int open();   // state 2 to 3
  int close();  // state 3 to 2
  int drop();   // state 2 to 1

  SQLSTATE CurrentState() const { return state; }
  sqlda* getOutputSQLDA() const { return outputDescriptor; }
  sqlda* getInputSQLDA() const { return inputDescriptor; }
  const char* statementText() const { return text; }
  WSQL_Hub* getHub() const { return hub; }
  bool usesGlobalPath() const { return useGlobal != 0; }

  void Lock() ACQUIRE(lock) { lock.Lock(); }
  void Unlock() RELEASE(lock) { lock.Unlock(); }

 protected:
  // Hands a non-zero status to the hub; returns it.
  int report(int status);
  // Releases the own path (if any) after a failure; the state becomes 0.
  void abandonOwnPath(int failureStatus);

  SQLSTATE state;
  DSC1_Handle cursorHandle;
  DSC1_Handle* cursorHandlePtr;
  DSC1_Handle pathHandle;
  DSC1_Handle statementHandle;
  DSC1_Handle requestHandle;
  sqlda* inputDescriptor;
  sqlda* outputDescriptor;
  DSC1_Logon logon;
  const char* text;
  WSQL_Lock lock;
  int16_t useGlobal;
  bool logonWithStatement = false;
  WSQL_Hub* hub;
};

class DS_SQLSelect : public DS_SQLRequest {
 public:
  DS_SQLSelect(WSQL_Hub* hub, const char* text) : DS_SQLRequest(hub, text) {}
  ~DS_SQLSelect() override;

  // Next row into the output descriptor (state 3); 514 after the last row.
  int fetch();
  // Copies the current row's entry index (as many bytes as its length) to
  // destination. 0, or -1 outside state 3, without a descriptor or for an
  // index outside the used entries.
  int GetOutputValue(int index, void* destination);
  // The same, refusing (-1) a value longer than size bytes.
  int GetOutputValue(int index, void* destination, size_t size);
};

class DS_SQLTransaction : public DS_SQLRequest {
 public:
  DS_SQLTransaction(WSQL_Hub* hub, const char* text) : DS_SQLRequest(hub, text) {}
  ~DS_SQLTransaction() override;

  // Runs a statement that returns no rows: open, then close when the open
  // succeeded. The request stays created, ready for the next binding.
  int executeTransaction();
};
