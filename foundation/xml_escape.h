// XML text, shared by every writer of XML: the five entities, and the
// characters XML 1.0 cannot carry at all.
#pragma once

#include <cstddef>
#include <string>

// The entity that stands for c in XML text or attribute values
// ("&quot;", "&amp;", "&apos;", "&lt;", "&gt;"), or null when c needs none.
inline const char* WSQL_XmlEntity(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

// text with every character that needs it replaced by its entity.
inline std::string WSQL_XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (const char* entity = WSQL_XmlEntity(c))
      out += entity;
    else
      out += c;
  }
  return out;
}

// Characters XML 1.0 cannot carry: C0 controls other than tab, line feed
// and carriage return, U+FFFE and U+FFFF, and bytes that are not
// well-formed UTF-8 (every document the gateway writes is declared UTF-8).
// Writers put U+FFFD in their place, in text and in CDATA sections alike:
// a CDATA section cannot carry them either.
inline constexpr char kWSQL_XmlReplacement[] = "\xEF\xBF\xBD";

// The length of the character at s (n > 0 bytes left) when XML can carry
// it, else 0 with *skip set to the bytes one replacement stands for: the
// longest start of a well-formed sequence, at least one byte.
size_t WSQL_XmlCharAt(const unsigned char* s, size_t n, size_t* skip);

// Hands data to put(const char*, size_t) in pieces, with every character
// XML cannot carry replaced by U+FFFD and, with escape set, every markup
// character by its entity.
template <class Put>
void WSQL_PutXmlText(const char* data, size_t n, bool escape, Put&& put) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  size_t start = 0, i = 0;
  while (i < n) {
    // Most text is printable ASCII: it stays as it is without asking
    // WSQL_XmlCharAt, byte by byte, what it would say.
    const unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80 && !(escape && WSQL_XmlEntity(static_cast<char>(c)))) {
      ++i;
      continue;
    }
    size_t skip = 0;
    size_t length = WSQL_XmlCharAt(s + i, n - i, &skip);
    const char* entity = length == 1 && escape ? WSQL_XmlEntity(data[i]) : nullptr;
    if (length && !entity) {
      i += length;
      continue;
    }
    if (i > start) put(data + start, i - start);
    const char* with = entity ? entity : kWSQL_XmlReplacement;
    put(with, std::char_traits<char>::length(with));
    i += length ? length : skip;
    start = i;
  }
  if (n > start) put(data + start, n - start);
}

// text made fit for XML character data: WSQL_PutXmlText into a string.
inline std::string WSQL_XmlSafeText(const char* data, size_t n, bool escape) {
  std::string out;
  out.reserve(n + n / 8);
  WSQL_PutXmlText(data, n, escape, [&](const char* piece, size_t length) { out.append(piece, length); });
  return out;
}
