#include "platform/dsc/output_plan.h"

#include <cstring>

#include "platform/dsc/descriptors.h"

namespace dsc {

void OutputPlan::Plan(const sqlda* out, size_t columns) {
  area_ = out;
  entryCount_ = out->sqld;
  columns_ = columns;
  size_t n = out->sqld < 0 ? 0 : size_t(out->sqld);
  if (n > columns) n = columns;
  entries_.assign(n, Entry());
  for (size_t i = 0; i < n; ++i) {
    const sqlvar* v = DSC1_Entry(out, int(i));
    Entry& e = entries_[i];
    e.sqltype = v->sqltype;
    e.sqlmaxlen = v->sqlmaxlen;
    if (v->sqlmaxlen <= 0) continue;
    const int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
    if (type == DSC1_TYPE_INTEGER)
      e.way = v->sqlmaxlen >= 4 ? kInteger : v->sqlmaxlen >= 2 ? kSmallint : kNone;
    else if (type == DSC1_TYPE_SMALLINT)
      e.way = v->sqlmaxlen >= 2 ? kSmallint : kNone;
    else if (type == DSC1_TYPE_CHAR || type == DSC1_TYPE_NCHAR)
      e.way = kFixedText;
    else
      e.way = kText;
  }
}

void OutputPlan::Fill(const hubstore::Execution& row, sqlda* out) const {
  // The plan is read through locals: the calls for the values could, as far
  // as the compiler knows, change the plan, which would reload it each time.
  const Entry* const entries = entries_.data();
  const int n = int(entries_.size());
  sqlvar* v = DSC1_Entry(out, 0);
  for (int i = 0; i < n; ++i, ++v) {
    const Entry e = entries[i];
    if (v->sqltype != e.sqltype || v->sqlmaxlen != e.sqlmaxlen) {
      FillEntry(row, i, v);
      continue;
    }
    char* const data = v->sqldata;
    if (!data || e.way == kNone) continue;
    // No type probe per value: a NULL reads as 0 or as an empty text.
    if (e.way == kInteger) {
      const int32_t x = int32_t(row.Integer(i));
      memcpy(data, &x, 4);
      v->sqllen = 4;
    } else if (e.way == kSmallint) {
      const int16_t x = int16_t(row.Integer(i));
      memcpy(data, &x, 2);
      v->sqllen = 2;
    } else {
      const size_t max = size_t(e.sqlmaxlen);
      size_t len = 0;
      const char* text = row.Text(i, &len);
      if (!text) len = 0;
      if (len > max) len = Utf8Cut(text, len, max);
      if (len) memcpy(data, text, len);
      if (e.way == kFixedText) {
        // Fixed text travels blank-padded to its length, as a hub sends it.
        memset(data + len, ' ', max - len);
        v->sqllen = e.sqlmaxlen;
      } else {
        v->sqllen = int16_t(len);
      }
    }
  }
}

}  // namespace dsc
