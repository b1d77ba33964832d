// Admission of one client request before it runs: the origin of a request
// that changes data, and, on a hub that validates users, the client's user
// id and password (checked by the hub, with failed logons throttled) and
// the user's rights (update rights for a change).
//
// A hub that does not validate users admits every request as before; only
// the origin rule applies there.
#pragma once

#include <string>

class WSQL_HttpServer;
class WSQL_Hub;
struct WSQL_Request_t;

enum class WSQL_Admission {
  Admitted,
  CrossSite,        // changes data and comes from another site's page
  MissingLogon,     // no user id or no password on a validating hub
  BadLogon,         // the hub refused the user id and password
  MustWait,         // too many failed logons from this client or for this user
  NoAccess,         // the user is on neither of the hub's user lists
  NoUpdateRight,    // a change by a user with query rights only
  HubUnreachable,   // the logon could not be checked
};

struct WSQL_AdmissionResult {
  WSQL_Admission verdict = WSQL_Admission::Admitted;
  int retryAfterSeconds = 0;  // MustWait
  int status = 0;             // HubUnreachable: the logon status
};

// The decision for a request whose logon is user/password (given says
// whether the client sent them at all). Traces each refused logon once.
WSQL_AdmissionResult WSQL_AdmitRequest(WSQL_HttpServer* server, WSQL_Hub* hub, const std::string& user,
                                       const std::string& password, bool given, bool changesData);

// A SOAP request: the logon is the record's userid and password elements,
// else HTTP Basic credentials (copied into the record, so that the request
// logs on with them). A refusal is recorded as a client fault (with the
// HTTP status of the answer) and its status returned: 401 for a missing or
// refused logon, 403 for a cross-site change or missing rights, 429 to
// wait, 400 when the hub could not check it. 0 when admitted.
int WSQL_AdmitSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, const char* action);

// A query-string request (record may be null for the hub administration
// actions, which always change data): the logon is the query items
// userid and password (names in any case), else HTTP Basic credentials;
// they are copied into the record. A refusal is answered here with an
// HTML error page (401 with a Basic challenge, 403, 429 with Retry-After)
// and its HTTP status returned; 0 when admitted.
int WSQL_AdmitQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, const char* action,
                           bool changesData);
