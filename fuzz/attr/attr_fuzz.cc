// Feeds arbitrary bytes to the attribute file parser as one file, then walks
// and looks up everything it built.
#include <cstddef>
#include <cstdint>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  parser.parseBuffer("fuzz.atr", reinterpret_cast<const char*>(data), size);
  // A second file through the same parser, as a directory scan would.
  parser.parseBuffer("fuzz2.atr", reinterpret_cast<const char*>(data), size / 2);
  for (WSQL_Table* t : catalog.TableList()) {
    catalog.GetTableByObject(t->ObjectName());
    catalog.GetUnqualifiedTable(t->UnqualifiedTableName());
    for (WSQL_Column* c : t->ColumnList()) {
      if (c->AttrName()) t->GetAttr(c->AttrName());
      c->GetEnumeration("1");
    }
    WSQL_Table copy(*t);
    copy.ColumnList();
  }
  return 0;
}
