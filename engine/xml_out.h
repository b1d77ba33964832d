// The XML writers' output: pieces of an answer appended to the end of the
// connection's growable response buffer, with the checks XML text needs.
// Writing N pieces costs O(N).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/xml_escape.h"
#include "http/adapter/http_server.h"

// Bytes that stand in XML text as they are, inside CDATA or not: printable
// ASCII other than the five markup characters. Most row values hold nothing
// else, and are copied after one look at each byte.
struct WSQL_PlainBytes {
  bool plain[256];
  constexpr WSQL_PlainBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '&' && c != '\'' && c != '<' && c != '>';
  }
};
inline constexpr WSQL_PlainBytes kWSQL_PlainBytes;

// Output helpers over the connection's buffer.
struct WSQL_XmlOut {
  WSQL_ResponseBuffer* buffer;
  explicit WSQL_XmlOut(WSQL_HttpServer* server) : buffer(server ? server->getBuffer() : nullptr) {}
  void raw(const char* text, size_t n) {
    if (buffer && n) buffer->append(text, n);
  }
  void raw(const char* text) { raw(text, std::strlen(text)); }
  void raw(const std::string& text) { raw(text.data(), text.size()); }
  // Room for n bytes at the end, written in place and then counted in with
  // commit(); null without a buffer or when it cannot grow.
  char* room(size_t n) { return buffer ? buffer->tail(n) : nullptr; }
  void commit(const char* start, const char* end) { buffer->commit((unsigned long)(end - start)); }
  // Text from a row or a client: characters XML cannot carry become U+FFFD,
  // and with escape set the markup characters become entities.
  void text(const char* data, size_t n, bool escape) {
    WSQL_PutXmlText(data, n, escape, [this](const char* piece, size_t length) { raw(piece, length); });
  }
  void escaped(const char* data, size_t n) { text(data, n, true); }
  void escaped(const char* data) { escaped(data, std::strlen(data)); }
  void escaped(const std::string& data) { escaped(data.data(), data.size()); }
  // Text written as it is, inside CDATA when it holds characters that XML
  // would read as markup (and, with highBytesToo, any byte of 128 or more);
  // a "]]>" inside is split over two sections.
  void cdataIfNeeded(const char* data, size_t n, bool highBytesToo) {
    size_t plainEnd = 0;
    while (plainEnd < n && kWSQL_PlainBytes.plain[(unsigned char)data[plainEnd]]) ++plainEnd;
    if (plainEnd == n) return raw(data, n);
    bool needs = false;
    for (size_t i = plainEnd; i < n && !needs; ++i) {
      unsigned char c = (unsigned char)data[i];
      needs = c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || (highBytesToo && c >= 128);
    }
    if (!needs) return text(data, n, false);
    raw("<![CDATA[");
    size_t start = 0;
    for (size_t i = 0; i + 2 < n; ++i) {
      if (data[i] == ']' && data[i + 1] == ']' && data[i + 2] == '>') {
        text(data + start, i + 2 - start, false);
        raw("]]><![CDATA[");
        start = i + 2;
      }
    }
    text(data + start, n - start, false);
    raw("]]>");
  }
  void cdataIfNeeded(const std::string& data, bool highBytesToo) { cdataIfNeeded(data.data(), data.size(), highBytesToo); }
  // "<element>" (with the number type attribute when asked) and
  // "</element>\n", each appended in one piece: a row writes two per column.
  void openTag(const char* element, size_t length, bool number) {
    static const char kNumber[] = " dt=\"number\"";
    if (length > kTagRoom - sizeof kNumber - 2) {
      raw("<");
      raw(element, length);
      if (number) raw(kNumber, sizeof kNumber - 1);
      return raw(">");
    }
    char tag[kTagRoom];
    size_t n = 0;
    tag[n++] = '<';
    std::memcpy(tag + n, element, length);
    n += length;
    if (number) {
      std::memcpy(tag + n, kNumber, sizeof kNumber - 1);
      n += sizeof kNumber - 1;
    }
    tag[n++] = '>';
    raw(tag, n);
  }
  void closeTag(const char* element, size_t length) {
    if (length > kTagRoom - 4) {
      raw("</");
      raw(element, length);
      return raw(">\n");
    }
    char tag[kTagRoom];
    tag[0] = '<';
    tag[1] = '/';
    std::memcpy(tag + 2, element, length);
    tag[length + 2] = '>';
    tag[length + 3] = '\n';
    raw(tag, length + 4);
  }
  static constexpr size_t kTagRoom = 160;
  void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buffer) return;
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return;
    if ((size_t)n < sizeof small) return raw(small, (size_t)n);
    std::string big((size_t)n + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, args);
    va_end(args);
    raw(big.data(), (size_t)n);
  }
};
