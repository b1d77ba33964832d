#include "hub/server/hub_list_edit.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xsp_hubfile {
namespace {

// Lines of the hub list file are read whole, however long; the editors only
// look at where the first tag of a line starts.
class LineReader {
 public:
  explicit LineReader(FILE* in) : in_(in) {}
  ~LineReader() { free(line_); }
  // The next line including its newline, or null at the end of the file.
  const char* Next(size_t* length) {
    ssize_t n = getline(&line_, &cap_, in_);
    if (n < 0) return nullptr;
    *length = (size_t)n;
    return line_;
  }

 private:
  FILE* in_;
  char* line_ = nullptr;
  size_t cap_ = 0;
};

// True when the text holds a "</HUB" end tag, in any case.
bool HoldsHubEnd(const char* text, size_t length) {
  for (size_t i = 0; i + 5 <= length; ++i)
    if (text[i] == '<' && text[i + 1] == '/' && strncasecmp(text + i + 2, "HUB", 3) == 0) return true;
  return false;
}

bool IsBlank(const char* line, size_t length) {
  return length == 0 || (length == 1 && line[0] == '\n') ||
         (length == 2 && line[0] == '\r' && line[1] == '\n');
}

// Reads the next "#N" item of a removal list; false when there is none.
bool NextItem(const char*& cursor, int* number) {
  int consumed = 0;
  if (!cursor || sscanf(cursor, "#%d%n", number, &consumed) != 1) return false;
  cursor += consumed;
  return true;
}

}  // namespace

void WriteEscaped(FILE* out, const char* text) {
  for (const char* c = text ? text : ""; *c; ++c) {
    switch (*c) {
      case '&': fputs("&amp;", out); break;
      case '<': fputs("&lt;", out); break;
      case '>': fputs("&gt;", out); break;
      case '"': fputs("&quot;", out); break;
      case '\'': fputs("&apos;", out); break;
      default: fputc(*c, out);
    }
  }
}

void WriteHubElement(FILE* out, const char* rvnName, const char* suffix, const char* serviceName,
                     const char* aliasName) {
  fputs("\n<HUB>\n<RVN_Name>", out);
  WriteEscaped(out, rvnName);
  if (suffix && *suffix) {
    fputc('[', out);
    WriteEscaped(out, suffix);
    fputc(']', out);
  }
  fputs("</RVN_Name>\n<Service_Name>", out);
  WriteEscaped(out, serviceName);
  fputs("</Service_Name>\n<Alias>", out);
  WriteEscaped(out, aliasName);
  fputs("</Alias>\n</HUB>\n\n", out);
}

int CopyWithNewHub(FILE* in, FILE* out, const char* rvnName, const char* suffix,
                   const char* serviceName, const char* aliasName) {
  LineReader reader(in);
  size_t length = 0;
  int inserted = 0;
  while (const char* line = reader.Next(&length)) {
    const char* tag = (const char*)memchr(line, '<', length);
    if (!inserted && tag && tag + 1 < line + length && tag[1] == '/' &&
        strncasecmp(tag + 2, "ENTERPRISE", 10) == 0) {
      fwrite(line, 1, (size_t)(tag - line), out);
      WriteHubElement(out, rvnName, suffix, serviceName, aliasName);
      fwrite(tag, 1, length - (size_t)(tag - line), out);
      inserted = 1;
      continue;
    }
    fwrite(line, 1, length, out);
  }
  return inserted;
}

void CopyWithoutHubs(FILE* in, FILE* out, const char* list) {
  LineReader reader(in);
  const char* cursor = list;
  int target = 0;
  if (!NextItem(cursor, &target)) target = 0;
  int counter = 0;
  bool lastBlank = false;
  size_t length = 0;
  while (const char* line = reader.Next(&length)) {
    bool keep = true;
    const char* tag = (const char*)memchr(line, '<', length);
    if (tag) {
      const char* after = tag + 1;
      size_t rest = length - (size_t)(after - line);
      if (rest >= 3 && strncasecmp(after, "HUB", 3) == 0) {
        ++counter;
        if (target > 0 && counter == target) {
          keep = false;
          // A hub written on one line ends on it: the next line is the
          // file's again.
          if (HoldsHubEnd(after, rest) && !NextItem(cursor, &target)) target = 0;
        }
      } else if (target > 0 && counter == target) {
        keep = false;
        if (rest >= 4 && after[0] == '/' && strncasecmp(after + 1, "HUB", 3) == 0) {
          if (!NextItem(cursor, &target)) target = 0;
        }
      }
    }
    if (!keep) continue;
    bool blank = IsBlank(line, length);
    if (blank && lastBlank) continue;
    lastBlank = blank;
    fwrite(line, 1, length, out);
  }
}

}  // namespace xsp_hubfile
