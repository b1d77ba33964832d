// How each entry of an output descriptor is filled from a row, settled once
// per request and descriptor, so that a fetch writes each value straight by
// its entry's kind instead of working the kind out again for every value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hubstore/execution.h"
#include "platform/dsc/dsc1.h"

namespace dsc {

class OutputPlan {
 public:
  // Whether the plan was made for this descriptor and this many result
  // columns. Each entry's type and room are checked again on every row.
  bool PlannedFor(const sqlda* out, size_t columns) const {
    return out == area_ && out->sqld == entryCount_ && columns == columns_;
  }
  void Plan(const sqlda* out, size_t columns);
  // Writes the row's values into the entries the plan was made for; an
  // entry whose type or room has changed since is filled by the full rules.
  void Fill(const hubstore::Execution& row, sqlda* out) const;

 private:
  enum Way : uint8_t {
    kNone,       // no room: left as it is
    kInteger,    // 4 bytes of the host's order
    kSmallint,   // 2 bytes of the host's order
    kFixedText,  // blank-padded to the entry's room
    kText,       // as long as the value, cut to the room
  };
  struct Entry {
    Way way = kNone;
    int16_t sqltype = 0;
    int16_t sqlmaxlen = 0;
  };
  const sqlda* area_ = nullptr;
  int16_t entryCount_ = -1;
  size_t columns_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace dsc
