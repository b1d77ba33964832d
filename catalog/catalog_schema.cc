/*
 * Turns the tables of an attribute catalog, given by the caller or read from directories into a
 * temporary one, into the hub store's table definitions.
 */
#include "catalog/catalog_schema.h"

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"
#include "hubstore/store.h"

namespace hubstore {

void SchemaFromCatalog(WSQL_Catalog* catalog, Schema* out) {
  *out = Schema();
  if (!catalog) return;
  for (WSQL_Table* table : catalog->TableList()) {
    TableDef t;
    t.name = table->TableName();
    size_t dot = t.name.find('.');
    // "XLZ.CPU" belongs to application "XLZ"; a name without a dot serves as its own application.
    t.application = dot == std::string::npos ? t.name : t.name.substr(0, dot);
    t.object = table->ObjectName();
    for (WSQL_Column* column : table->ColumnList()) {
      ColumnDef c;
      c.name = column->ColName();
      int type = column->GetType();
      c.sqlType = (type == kTypeInteger || type == kTypeNChar) ? type : kTypeChar;
      // The default goes in before normalising, so an integer column without a length enters
      // NormalisedLength as 32.
      c.length = column->GetLength() > 0 ? column->GetLength() : 32;
      c.length = NormalisedLength(c.sqlType, c.length);
      c.scale = column->GetScale();
      // Several attributes may share one column name, and the first definition is the one kept.
      if (t.columnIndex(c.name) < 0) t.columns.push_back(c);
    }
    if (!t.columns.empty()) out->add(std::move(t));
  }
}

int SchemaFromAttributeFiles(const std::string& directories, Schema* out, std::string* error) {
  WSQL_Catalog catalog;
  {
    WSQL_AttrParser parser(&catalog);
    parser.parseDir(directories.c_str());
  }
  SchemaFromCatalog(&catalog, out);
  if (out->empty()) {
    *error = "no attribute files with tables found in " + directories;
    return kNoHub;
  }
  return kOk;
}

}  // namespace hubstore
