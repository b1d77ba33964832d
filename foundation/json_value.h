// JSON answers, built as a tree of values and written as UTF-8 text. The
// tree and its text come from a kept JSON library behind this small
// surface, so that no writer of JSON escapes strings by hand and nothing
// the library throws leaves this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class XSP_JsonValue {
 public:
  // null
  XSP_JsonValue();
  ~XSP_JsonValue();
  XSP_JsonValue(XSP_JsonValue&&) noexcept;
  XSP_JsonValue& operator=(XSP_JsonValue&&) noexcept;
  XSP_JsonValue(const XSP_JsonValue&) = delete;
  XSP_JsonValue& operator=(const XSP_JsonValue&) = delete;

  // An empty object, keeping its members in the order they are set.
  static XSP_JsonValue Object();
  // An empty array.
  static XSP_JsonValue Array();

  // Members of an object (a null value becomes an object first). A key set
  // again keeps its place and takes the new value. Text is taken as UTF-8;
  // bytes that are not UTF-8 are written as U+FFFD. A double that is not
  // finite is written as null.
  XSP_JsonValue& set(std::string_view key, std::string_view text);
  XSP_JsonValue& set(std::string_view key, const char* text);
  XSP_JsonValue& set(std::string_view key, int64_t number);
  XSP_JsonValue& set(std::string_view key, double number);
  XSP_JsonValue& set(std::string_view key, XSP_JsonValue&& value);
  // Appends to an array (a null value becomes an array first).
  XSP_JsonValue& append(XSP_JsonValue&& value);

  // Members of an object or elements of an array; 0 otherwise.
  size_t size() const;
  // False once memory ran out while the tree was built: the tree is then
  // incomplete and must not be sent.
  bool complete() const { return complete_; }

  // The value as compact JSON text appended to *out. 0, or 7 when memory
  // ran out (then or while building); *out keeps what it had before.
  int write(std::string* out) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
  bool complete_ = true;
};
