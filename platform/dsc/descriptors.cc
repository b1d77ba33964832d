/*
 * Moves values between SQLDA descriptors and the hub store's own types. Build lays out a
 * descriptor owned by the library, with zeroed or blank buffers for its entries. ReadInputs turns
 * a caller's entries into input values before a statement runs, and FillOutput writes the current
 * row back into a descriptor, entry by entry. Both directions choose the conversion by the entry's
 * type code and treat sqlmaxlen as the room behind sqldata, while sqllen is the current length.
 */
#include "platform/dsc/descriptors.h"


#include <cstdint>
#include <cstring>
#include <new>

namespace dsc {

// Each entry is a name, then its type and its length. Call this once on a fresh Descriptor,
// because area is assigned without freeing an earlier one.
void Descriptor::Build(const std::vector<std::pair<std::string, std::pair<int, int>>>& entries) {
  int n = int(entries.size());
  // Comes from calloc because the destructor calls free. At least one entry is allocated since
  // sqlda itself declares one: with no entries 96 bytes are reserved, while sqldabc says 16.
  area = static_cast<sqlda*>(calloc(1, DSC1_SqldaSize(n < 1 ? 1 : n)));
  if (!area) throw std::bad_alloc();
  memcpy(area->sqldaid, "SQLDA   ", 8);
  area->sqldabc = int32_t(DSC1_SqldaSize(n));
  area->sqln = int16_t(n);
  area->sqld = int16_t(n);
  // Each entry's room (at least 8 bytes) and a terminator, in one block.
  auto roomOf = [](int length) { return ((size_t(length < 8 ? 8 : length) + 1) + 7) & ~size_t(7); };
  // Lengths 3 and 10 take 16 bytes each and length 16 takes 24. The loop below advances by the
  // same roomOf, so the offsets stay within this total.
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += roomOf(entries[i].second.second);
  buffers.reset(new char[total ? total : 1]());
  size_t offset = 0;
  for (int i = 0; i < n; ++i) {
    sqlvar* v = DSC1_Entry(area, i);
    int type = entries[i].second.first, length = entries[i].second.second;
    v->sqltype = int16_t(type);
    v->sqlmaxlen = int16_t(length);
    v->sqllen = int16_t(length);
    v->sqldata = buffers.get() + offset;
    offset += roomOf(length);
    // The block starts zeroed, but an untouched fixed-length entry has to read as blanks.
    if (type == DSC1_TYPE_CHAR || type == DSC1_TYPE_NCHAR) memset(v->sqldata, ' ', length);
    const std::string& name = entries[i].first;
    // A name longer than 30 bytes is cut and has no terminator, so readers must go by sqlnamel.
    size_t nl = name.size() < size_t(DSC1_NAME_SIZE) ? name.size() : size_t(DSC1_NAME_SIZE);
    memcpy(v->sqlname, name.data(), nl);
    v->sqlnamel = int16_t(nl);
  }
}

namespace {

// Text of a fixed-length entry without its blank padding.
std::string Unpadded(const char* data, size_t length) {
  while (length > 0 && data[length - 1] == ' ') --length;
  return std::string(data, length);
}

// An integer input of the host's byte order, read from possibly unaligned data.
template <class T>
hubstore::InputValue IntegerInput(const char* data) {
  // T decides width and sign: the bytes FF FF become -1 as int16_t and 65535 as uint16_t.
  T x;
  memcpy(&x, data, sizeof x);
  hubstore::InputValue value;
  value.kind = hubstore::InputValue::Integer;
  value.integer = x;
  return value;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
size_t Utf8Cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  // s[n] is the first byte left out. While it is a continuation byte, the cut lies inside a
  // character and moves back. For the bytes 61 C3 A9 and max 2, s[2] is A9, so n drops to 1 and
  // only the 61 stays.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// Returns false with a message in error when the descriptor cannot cover the markers. A statement
// without markers accepts a null descriptor, and entries beyond needed are ignored.
bool ReadInputs(const sqlda* in, size_t needed, std::vector<hubstore::InputValue>* out, std::string* error) {
  out->clear();
  if (needed == 0) return true;
  if (!in) {
    *error = "the statement has " + std::to_string(needed) + " input markers and no input descriptor was given";
    return false;
  }
  // The counts must satisfy needed <= sqld <= sqln before an entry is touched, since DSC1_Entry
  // does no bounds check.
  if (in->sqld < 0 || size_t(in->sqld) < needed || in->sqln < in->sqld) {
    *error = "the input descriptor has " + std::to_string(in->sqld) + " entries for " + std::to_string(needed) +
             " markers";
    return false;
  }
  for (size_t i = 0; i < needed; ++i) {
    const sqlvar* v = DSC1_Entry(in, int(i));
    hubstore::InputValue value;
    // Above 383 type codes come in pairs and the odd one, for nullable data, is folded onto the
    // even one: 497 becomes 496. Lower codes such as DSC1_TYPE_UINT16 stay as they are.
    int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
    size_t max = v->sqlmaxlen > 0 ? size_t(v->sqlmaxlen) : 0;
    size_t len = v->sqllen > 0 ? size_t(v->sqllen) : 0;
    if (len > max) len = max;
    const char* d = v->sqldata;
    // A null data pointer is how a caller passes SQL NULL; type and lengths no longer matter then.
    if (!d) {
      out->push_back(value);  // null
      continue;
    }
    switch (type) {
      case DSC1_TYPE_CHAR:
      case DSC1_TYPE_NCHAR:
        value.kind = hubstore::InputValue::Text;
        value.text = Unpadded(d, len);
        break;
      case DSC1_TYPE_VARCHAR:
      case DSC1_TYPE_NVARCHAR:
        value.kind = hubstore::InputValue::Text;
        value.text.assign(d, len);
        break;
      case DSC1_TYPE_CSTRING:
        value.kind = hubstore::InputValue::Text;
        // sqllen is ignored here: the text ends at its first zero byte, or at max if there is
        // none.
        value.text.assign(d, strnlen(d, max));
        break;
      // The integer and floating cases read the full width of their type whatever sqllen says, so
      // the caller's buffer must hold that many bytes.
      case DSC1_TYPE_INTEGER: value = IntegerInput<int32_t>(d); break;
      case DSC1_TYPE_SMALLINT: value = IntegerInput<int16_t>(d); break;
      case DSC1_TYPE_UINT16: value = IntegerInput<uint16_t>(d); break;
      case DSC1_TYPE_UINT32: value = IntegerInput<uint32_t>(d); break;
      case DSC1_TYPE_FLOAT:
      case DSC1_TYPE_DOUBLE: {
        double x;
        memcpy(&x, d, 8);
        value.kind = hubstore::InputValue::Real;
        value.real = x;
        break;
      }
      case DSC1_TYPE_BYTES:
        // These lengths are read as unsigned numbers in host byte order, so a single FF becomes
        // 255. Any other length, 3 or 0 included, is passed on as a blob.
        if (len == 1 || len == 2 || len == 4) {
          uint32_t x = 0;
          if (len == 1) x = uint8_t(d[0]);
          if (len == 2) {
            uint16_t y;
            memcpy(&y, d, 2);
            x = y;
          }
          if (len == 4) memcpy(&x, d, 4);
          value.kind = hubstore::InputValue::Integer;
          value.integer = x;
        } else {
          value.kind = hubstore::InputValue::Blob;
          value.text.assign(d, len);
        }
        break;
      default:
        value.kind = hubstore::InputValue::Blob;
        value.text.assign(d, len);
        break;
    }
    out->push_back(std::move(value));
  }
  return true;
}

void FillOutput(const hubstore::Execution& row, const hubstore::Translation& tr, sqlda* out) {
  // The smaller count wins: surplus descriptor entries keep their old contents and surplus columns
  // are dropped.
  int n = out->sqld < int(tr.output.size()) ? out->sqld : int(tr.output.size());
  for (int i = 0; i < n; ++i) {
    sqlvar* v = DSC1_Entry(out, i);
    if (!v->sqldata || v->sqlmaxlen <= 0) continue;
    size_t max = size_t(v->sqlmaxlen);
    int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
    // No type probe per value: a NULL reads as 0 or as an empty text.
    if (type == DSC1_TYPE_INTEGER || type == DSC1_TYPE_SMALLINT) {
      long long x = row.Integer(i);
      if (type == DSC1_TYPE_INTEGER && max >= 4) {
        int32_t y = int32_t(x);
        memcpy(v->sqldata, &y, 4);
        v->sqllen = 4;
      } else if (max >= 2) {
        int16_t y = int16_t(x);
        memcpy(v->sqldata, &y, 2);
        v->sqllen = 2;
      }
      continue;
    }
    size_t len = 0;
    const char* text = row.Text(i, &len);
    if (!text) text = "";
    len = Utf8Cut(text, len, max);
    memcpy(v->sqldata, text, len);
    // With max 5 the text "ab" becomes "ab" and three blanks with sqllen 5; a varying type gets
    // two bytes and sqllen 2, with no terminator.
    if (type == DSC1_TYPE_CHAR || type == DSC1_TYPE_NCHAR) {
      // Fixed text travels blank-padded to its length, as a hub sends it.
      memset(v->sqldata + len, ' ', max - len);
      v->sqllen = int16_t(max);
    } else {
      v->sqllen = int16_t(len);
    }
  }
}

}  // namespace dsc
