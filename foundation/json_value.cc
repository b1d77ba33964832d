#include "foundation/json_value.h"

#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "platform/status.h"

// ordered_json keeps members in insertion order: a row's attributes come
// out in the order of the result's columns.
struct XSP_JsonValue::Tree {
  nlohmann::ordered_json value;
};

namespace {

// Every change to the tree runs here: the library reports a failure by an
// exception, which ends at this boundary and marks the tree incomplete.
template <typename Change>
void Guarded(bool* complete, Change change) {
  if (!*complete) return;
  try {
    change();
  } catch (...) {
    *complete = false;
  }
}

}  // namespace

XSP_JsonValue::XSP_JsonValue() {
  Guarded(&complete_, [&] { tree_.reset(new Tree()); });
}

XSP_JsonValue::~XSP_JsonValue() = default;
XSP_JsonValue::XSP_JsonValue(XSP_JsonValue&&) noexcept = default;
XSP_JsonValue& XSP_JsonValue::operator=(XSP_JsonValue&&) noexcept = default;

XSP_JsonValue XSP_JsonValue::Object() {
  XSP_JsonValue v;
  Guarded(&v.complete_, [&] { v.tree_->value = nlohmann::ordered_json::object(); });
  return v;
}

XSP_JsonValue XSP_JsonValue::Array() {
  XSP_JsonValue v;
  Guarded(&v.complete_, [&] { v.tree_->value = nlohmann::ordered_json::array(); });
  return v;
}

XSP_JsonValue& XSP_JsonValue::set(std::string_view key, std::string_view text) {
  Guarded(&complete_, [&] { tree_->value[std::string(key)] = std::string(text); });
  return *this;
}

XSP_JsonValue& XSP_JsonValue::set(std::string_view key, const char* text) {
  return set(key, std::string_view(text ? text : ""));
}

XSP_JsonValue& XSP_JsonValue::set(std::string_view key, int64_t number) {
  Guarded(&complete_, [&] { tree_->value[std::string(key)] = number; });
  return *this;
}

XSP_JsonValue& XSP_JsonValue::set(std::string_view key, double number) {
  Guarded(&complete_, [&] {
    if (std::isfinite(number))
      tree_->value[std::string(key)] = number;
    else
      tree_->value[std::string(key)] = nullptr;
  });
  return *this;
}

XSP_JsonValue& XSP_JsonValue::set(std::string_view key, XSP_JsonValue&& value) {
  if (!value.complete_ || !value.tree_) complete_ = false;
  Guarded(&complete_, [&] { tree_->value[std::string(key)] = std::move(value.tree_->value); });
  return *this;
}

XSP_JsonValue& XSP_JsonValue::append(XSP_JsonValue&& value) {
  if (!value.complete_ || !value.tree_) complete_ = false;
  Guarded(&complete_, [&] { tree_->value.push_back(std::move(value.tree_->value)); });
  return *this;
}

size_t XSP_JsonValue::size() const {
  if (!tree_ || !(tree_->value.is_object() || tree_->value.is_array())) return 0;
  return tree_->value.size();
}

int XSP_JsonValue::write(std::string* out) const {
  if (!out || !complete_ || !tree_) return kStatusNoMemory;
  try {
    // Strings are checked as UTF-8 only here, when written: a byte that is
    // not UTF-8 becomes U+FFFD rather than failing the whole answer.
    out->append(tree_->value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return 0;
  } catch (...) {
    return kStatusNoMemory;
  }
}
