// Test helper: a catalog rendered as text, one line per column, so that a
// whole parse can be compared with one expected string.
#pragma once

#include <string>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"

// "APPL.TABLE[object] COLUMN/attribute/type/scale/length{vale=vali,...}\n"
// for each column, tables in walk order, columns in table order.
inline std::string RenderCatalog(WSQL_Catalog& catalog) {
  std::string out;
  for (WSQL_Table* t : catalog.TableList()) {
    std::string head = std::string(t->TableName()) + "[" + t->ObjectName() + "]";
    std::vector<WSQL_Column*> cols = t->ColumnList();
    if (cols.empty()) out += head + "\n";
    for (WSQL_Column* c : cols) {
      out += head + " " + c->ColName() + "/" + (c->AttrName() ? c->AttrName() : "-") + "/" +
             std::to_string(c->GetType()) + "/" + std::to_string(c->GetScale()) + "/" +
             std::to_string(c->GetLength());
      if (c->Enumerated()) {
        out += "{";
        LinkedListIter it(c->Enums());
        bool first = true;
        while (void* v = it.Next()) {
          WSQL_Enum* e = static_cast<WSQL_Enum*>(v);
          if (!first) out += ",";
          first = false;
          out += std::string(e->Vale()) + "=" + e->Vali();
        }
        out += "}";
      }
      out += "\n";
    }
  }
  return out;
}

// Parses text as one attribute file into a fresh catalog and renders it.
inline std::string ParseAndRender(const std::string& text, const char* fileName = "test.atr") {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  parser.parseBuffer(fileName, text.data(), text.size());
  return RenderCatalog(catalog);
}
