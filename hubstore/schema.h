// The hub store's own description of its tables: qualified table names with
// their columns (SQL type code 452 fixed text, 496 integer, 1022 national
// text; length in bytes; scale). It is written into every hub database when
// the hub is created and read back from there, so a running hub never
// depends on the attribute files.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hubstore {

enum : int { kTypeChar = 452, kTypeInteger = 496, kTypeNChar = 1022 };

struct ColumnDef {
  std::string name;
  int sqlType = kTypeChar;
  int length = 0;  // bytes; 4 for integers
  int scale = 0;
};

struct TableDef {
  std::string name;         // qualified: "XLZ.CPU"
  std::string application;  // "XLZ"
  std::string object;       // object (attribute group) name, for SYSTEM.SYSTABLES
  std::vector<ColumnDef> columns;
  bool view = false;        // derived rows (the current situation status); read only

  bool hubTable() const;    // the hub's own application Q9SRV
  // Agent rows carry their node in ORIGINNODE; AT (...) and the NODELIST
  // setting restrict them. Hub tables never are restricted.
  bool nodeScoped() const;
  int columnIndex(const std::string& column) const;  // case-insensitive; -1 when absent
  std::string unqualifiedName() const;
  std::string historyName() const { return name + "$HIST"; }
};

class Schema {
 public:
  // Replaces a table of the same name (case-insensitive).
  void add(TableDef table);
  const TableDef* find(const std::string& name) const;  // case-insensitive
  const std::vector<TableDef>& tables() const { return tables_; }
  bool empty() const { return tables_.empty(); }

  // The hub's own node name. AT ("*HUB") and AT (hub node) name the hub
  // itself, which answers for every node.
  std::string hubNode;

 private:
  std::vector<TableDef> tables_;
  std::map<std::string, size_t> index_;  // upper-cased name -> position
};

// Upper-cases ASCII letters.
std::string Upper(const std::string& s);
// Valid length of a column as stored (integers 4, texts at least 1, at most 32000).
int NormalisedLength(int sqlType, int length);

}  // namespace hubstore
