/*
 * Builds the --help text as one string. Sections collects the settings in the order they are
 * added; Format writes each entry's head at the left and lets Wrap set its meaning, followed by
 * Remark's brackets, in the column to the right.
 */
#include "hosts/help/help_text.h"

namespace xsp_help {

namespace {

constexpr size_t kTextColumn = 24;
constexpr size_t kWidth = 80;

std::string Remark(const Entry& e) {
  if (e.variable.empty() && e.byDefault.empty()) return "";
  if (e.byDefault.empty()) return " (" + e.variable + ")";
  if (e.variable.empty()) return " (default " + e.byDefault + ")";
  return " (" + e.variable + ", default " + e.byDefault + ")";
}

// Appends text word by word from the current column, breaking lines at
// kWidth and indenting the continuations to kTextColumn.
void Wrap(const std::string& text, size_t column, std::string* out) {
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // The 1 is the space before the word: at column 70 a word of 9 letters still fits (70 + 1 + 9
    // = 80), one of 10 moves down.
    if (!first && column + 1 + word.size() > kWidth) {
      *out += "\n" + std::string(kTextColumn, ' ');
      column = kTextColumn;
    } else if (!first) {
      *out += ' ';
      ++column;
    }
    *out += word;
    column += word.size();
    first = false;
  }
}

}  // namespace

std::string Format(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    std::string head = "  " + e.name + (e.argument.empty() ? "" : " " + e.argument);
    out += head;
    // Two spaces at least part the head from the meaning, so a head of 22 characters shares the
    // line and one of 23 does not.
    if (head.size() + 2 > kTextColumn) {
      out += "\n" + std::string(kTextColumn, ' ');
    } else {
      out += std::string(kTextColumn - head.size(), ' ');
    }
    Wrap(e.meaning + Remark(e), kTextColumn, &out);
    out += "\n";
  }
  return out;
}

void Sections::Add(const char* option, const char* argument, const char* variable, const std::string& meaning,
                   const std::string& byDefault) {
  // Without an option the variable serves as the name and is kept out of the remark, so one of the
  // two must not be null.
  Entry e{option ? option : variable, argument ? argument : "", meaning, option && variable ? variable : "",
          byDefault};
  (option ? options : environment).push_back(e);
}

}  // namespace xsp_help
