// The five XML entities, shared by every writer of XML text.
#pragma once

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
