#include "hubstore/schema.h"

#include <strings.h>

namespace hubstore {

std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

int NormalisedLength(int sqlType, int length) {
  if (sqlType == kTypeInteger) return 4;
  if (length < 1) return 1;
  if (length > 32000) return 32000;
  return length;
}

bool TableDef::hubTable() const { return strcasecmp(application.c_str(), "Q9SRV") == 0; }

bool TableDef::nodeScoped() const { return !hubTable() && columnIndex("ORIGINNODE") >= 0; }

int TableDef::columnIndex(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (strcasecmp(columns[i].name.c_str(), column.c_str()) == 0) return int(i);
  return -1;
}

std::string TableDef::unqualifiedName() const {
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

void Schema::add(TableDef table) {
  std::string key = Upper(table.name);
  auto it = index_.find(key);
  if (it != index_.end()) {
    tables_[it->second] = std::move(table);
    return;
  }
  index_[key] = tables_.size();
  tables_.push_back(std::move(table));
}

const TableDef* Schema::find(const std::string& name) const {
  auto it = index_.find(Upper(name));
  return it == index_.end() ? nullptr : &tables_[it->second];
}

}  // namespace hubstore
