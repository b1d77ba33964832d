// Whether a request changes the hub's data. Decided before the request
// runs, so that writes can be authorised (update rights, same-site origin)
// while reads stay open to query users.
//
// The rule is strict: only what is certainly a read counts as one.
#pragma once

struct WSQL_Request_t;

// A statement text that is anything but one plain SELECT: its first word
// is not SELECT, it holds a ';' other than a trailing one (outside quoted
// literals), or it names a command table (a SELECT there runs a command).
bool WSQL_StatementChangesData(const char* sql);

// A table or object name of a command table (Q9SRV.CLACTRMT, CLACTLCL,
// their object names), with or without the Q9SRV qualifier or a version.
bool WSQL_IsCommandTable(const char* name);

// A parsed SOAP request (methods word, action, table, sql text) or a
// query-string request (soap false: only its action, table and sql item
// count) that changes data. Sub-request methods count as changes: their
// documents may hold any method.
bool WSQL_RequestChangesData(const WSQL_Request_t* record, const char* action, bool soap);
