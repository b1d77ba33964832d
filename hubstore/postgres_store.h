// Hub stores on a PostgreSQL server. The store is a database, named by a
// connection string ("postgresql://user:password@host:port/database"); each
// hub is a schema of it named after the hub, holding the same tables as a
// hub's SQLite file, under the same quoted names ("Q9SRV.TSITDESC",
// "XLZ.CPU$HIST", xsphub_settings, ...). Fixed text is bpchar in the "C"
// collation (trailing blanks never count, bytes sort as in SQLite),
// integers are bigint; every table has a hidden column xsphub_row, the
// order rows came in.
//
// The hub's dialect runs under a role of the hub's own (recorded as the
// setting "role"), which may read and write the hub's tables, read its
// table descriptions, properties and settings, log commands, and ask for a
// user's hash through a function of the hub; nothing else.
#pragma once

#include <string>
#include <vector>

#include "hubstore/schema.h"

namespace hubstore {

// Whether a hub store setting names a PostgreSQL store rather than a
// directory.
bool IsPostgresStore(const std::string& store);
// The store for messages and traces: the connection string without its
// password.
std::string DescribeStore(const std::string& store);

// A hub name that is also a name of a PostgreSQL schema: the server cuts
// names to 63 bytes, so that a longer one would name another hub's schema.
bool ValidPostgresHubName(const std::string& hub);

// Creates hub `hub` in a PostgreSQL store: its schema, tables, bookkeeping,
// role, the default properties and the SYSTEM.SYSTABLES rows, in one
// transaction. kBadArgument when the hub exists already.
int CreatePostgresHub(const std::string& store, const std::string& hub, const Schema& schema,
                      const std::string& nodeId, std::string* error);

// The hubs of a PostgreSQL store, by name.
int ListPostgresHubs(const std::string& store, std::vector<std::string>* hubs, std::string* error);

}  // namespace hubstore
