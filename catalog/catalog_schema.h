// Fills the hub store's schema from the attribute catalog, so that the hub
// and the gateway agree on every table, column, type and length.
#pragma once

#include <string>

#include "hubstore/schema.h"

class WSQL_Catalog;

namespace hubstore {

// Every table of the catalog, columns in catalog order. Types other than
// 496 and 1022 become fixed text (452); a column without a length gets 32.
void SchemaFromCatalog(WSQL_Catalog* catalog, Schema* out);

// Reads the attribute files of a directory (or several separated by ':')
// into a private catalog and converts it. kOk, or a status with a message
// when no table could be read.
int SchemaFromAttributeFiles(const std::string& directories, Schema* out, std::string* error);

}  // namespace hubstore
