// Reading attribute files into the catalog.
#include "catalog/attr_parser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/string_util.h"
#include "platform/directory_scan.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"

// Turns keyword lines into catalog columns. parseFile and parseBuffer each choose a source, reset
// the current entry and run readLines, which hands the lines from getLine to parse; parse finds
// the handler in this table by the first four characters. Handlers only collect values in the
// members. doPending, run at every entr line and once more at the end of the input, makes a column
// from them and adds it to its table, creating the table when needed. Application, object and
// table outlive an entry but not a file.
const WSQL_AttrParser::Keyword WSQL_AttrParser::_parseTable[] = {
    {"name", &WSQL_AttrParser::doAttribute},   {"colu", &WSQL_AttrParser::doColumn},
    {"tabl", &WSQL_AttrParser::doTable},       {"type", &WSQL_AttrParser::doType},
    {"appl", &WSQL_AttrParser::doApplication}, {"slng", &WSQL_AttrParser::doLength},
    {"entr", &WSQL_AttrParser::doEntry},       {"opgr", &WSQL_AttrParser::doOpGroup},
    {"vale", &WSQL_AttrParser::doVale},        {"vali", &WSQL_AttrParser::doVali},
    {"scal", &WSQL_AttrParser::doScale},       {nullptr, nullptr},
};

namespace {

// Copies at most max characters of text into a field of max + 1 bytes.
void setField(char* field, size_t max, const char* text) {
  size_t n = strnlen(text, max);
  memcpy(field, text, n);
  field[n] = '\0';
}

// The leading decimal number of text, as atoi reads it, held to int range.
int32_t decimalValue(const char* text) {
  // Text without a leading number gives 0, so "opgr x" counts as group 0 and an empty type as type
  // 0. strtoll saturates at its own limits, so even a number too long for it ends at INT_MAX or
  // INT_MIN here.
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int32_t)v;
}

// The hub's own applications, whose hidden attributes are kept.
bool keepsHidden(const char* application) {
  return WSQL_CaseCompare(application, "Q9SRV") == 0 || WSQL_CaseCompare(application, "ZRB") == 0;
}

// Applications whose operation-group-0 attributes are kept.
bool keepsOpGroupZero(const char* application) {
  return keepsHidden(application) || WSQL_CaseCompare(application, "ZVT") == 0;
}

}  // namespace

// With a null target, catalog_ stays null until ensureCatalog runs.
WSQL_AttrParser::WSQL_AttrParser(WSQL_Catalog* target)
    : target_(target),
      catalog_(target),
      file_(nullptr),
      memData_(nullptr),
      memSize_(0),
      memPos_(0),
      memOpen_(false),
      lineEnded_(true),
      type_(0),
      rejects_(0),
      scale_(0),
      length_(0),
      enumerations_(nullptr),
      pending_(nullptr) {
  application_[0] = object_[0] = attribute_[0] = table_[0] = column_[0] = '\0';
}

// The parser owns the open stream, the unfinished value list and the half-read value, but neither
// the target nor the process catalog.
WSQL_AttrParser::~WSQL_AttrParser() {
  if (file_) fclose(file_);
  delete enumerations_;
  delete pending_;
}

// A given target needs no lock. Otherwise the check and the creation share one lock, so two
// parsers cannot each make a process catalog. The result is null when the allocation fails, which
// doPending reports as kStatusNoMemory.
WSQL_Catalog* WSQL_AttrParser::ensureCatalog() {
  if (target_) return catalog_ = target_;
  xsp::MutexLock hold(&gCatalogCreationMutex);
  if (!WSQL_CatalogPtr) WSQL_CatalogPtr = new (std::nothrow) WSQL_Catalog();
  return catalog_ = WSQL_CatalogPtr;
}

// ------------------------------------------------------------ helpers

char* WSQL_AttrParser::trim(char* text, int length) {
  if (!text) return text;
  size_t n = length < 0 ? strlen(text) : strnlen(text, (size_t)length);
  // Writes at index n, so with an explicit length the buffer needs room for length + 1 bytes.
  text[n] = '\0';
  size_t start = 0;
  while (text[start] == ' ') ++start;
  while (n > start && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  // The two ranges can overlap, hence memmove: "  ab " has start 2 and n 4, and two bytes move to
  // the front.
  memmove(text, text + start, n - start);
  text[n - start] = '\0';
  return text;
}

char* WSQL_AttrParser::toUpper(char* text) {
  // The cast matters because toupper is undefined for negative char values, which bytes above 127
  // can be.
  for (char* p = text; p && *p; ++p) *p = (char)toupper((unsigned char)*p);
  return text;
}

// Resets what belongs to a single entry. Application, object and table are left alone because
// later entries may rely on them without repeating them.
void WSQL_AttrParser::makeNewItem() {
  attribute_[0] = '\0';
  column_[0] = '\0';
  type_ = 0;
  rejects_ = 0;
  scale_ = 0;
  length_ = 0;
  delete enumerations_;
  enumerations_ = nullptr;
  delete pending_;
  pending_ = nullptr;
}

// Used at the start of each source, so that one file's application, object or table cannot leak
// into the next.
void WSQL_AttrParser::clearCurrentItem() {
  application_[0] = '\0';
  object_[0] = '\0';
  table_[0] = '\0';
  makeNewItem();
}

// ------------------------------------------------------------ files

const char* WSQL_AttrParser::getDefaultEnv() {
  // Gives the variable's name, not its value, and gives "ATTRLIB" even when that is unset;
  // parseDir checks for this itself.
  return OSL1_GetEnv("QX_ATTRLIB", nullptr) ? "QX_ATTRLIB" : "ATTRLIB";
}

const char* WSQL_AttrParser::getDefaultDir() {
  return OSL1_GetEnv("QX_ATTRLIB", OSL1_GetEnv("ATTRLIB", "."));
}

std::string WSQL_AttrParser::getFullName(const char* dir, const char* name) {
  TRC_FUNC();
  std::string full(dir ? dir : getDefaultDir());
  full += '/';
  full += name ? name : "";
  TRC_PRINTF(TRC_DETAIL, "Using %s as path to odi file", full.c_str());
  return full;
}

int WSQL_AttrParser::openFile(const char* path) {
  // Ends whichever source is open first. File and memory are never open together, which closeFile
  // relies on, as it ends only one of them.
  closeFile();
  file_ = path ? xsp_fs::OpenStream(path, "r") : nullptr;
  return file_ ? 0 : 8;
}

int WSQL_AttrParser::closeFile() {
  if (memOpen_) {
    memOpen_ = false;
    memData_ = nullptr;
    return 0;
  }
  if (!file_) return kStatusNothingToDo;
  fclose(file_);
  file_ = nullptr;
  return 0;
}

int WSQL_AttrParser::getLine(char* buffer, int size) {
  if (!buffer || size < 2) return kStatusBadParameter;
  if (!memOpen_ && !file_) return kStatusNothingToDo;
  // Pieces as fgets gives them (up to size-1 bytes, ending after a newline),
  // counted by hand so that a NUL byte inside a line cannot hide its end.
  size_t n = 0;
  // The newline is consumed but not stored, so this flag is what tells an empty line from the end
  // of the input.
  bool newline = false;
  while (n < (size_t)size - 1) {
    int c;
    if (memOpen_) {
      if (memPos_ >= memSize_) break;
      c = (unsigned char)memData_[memPos_++];
    } else {
      c = getc(file_);
      if (c == EOF) break;
    }
    if (c == '\n') {
      newline = true;
      break;
    }
    buffer[n++] = (char)c;
  }
  buffer[n] = '\0';
  bool atEnd = memOpen_ ? memPos_ >= memSize_ : (feof(file_) || ferror(file_));
  // An empty line still returns 0 with an empty buffer. A last line without a newline is also
  // returned normally, and the call after it reports the end.
  if (n == 0 && !newline && atEnd) return kStatusNotFound;
  if (!newline && !atEnd && !memOpen_) {
    // The buffer is full: peek so that a line of exactly size-1 characters
    // counts as ended.
    int c = getc(file_);
    if (c == '\n') newline = true;
    else if (c == EOF) atEnd = true;
    else ungetc(c, file_);
  } else if (!newline && !atEnd && memOpen_ && memData_[memPos_] == '\n') {
    ++memPos_;
    newline = true;
  }
  // readLines depends on this to tell a whole line from the first piece of a longer one.
  lineEnded_ = newline || atEnd;
  return 0;
}

int WSQL_AttrParser::readLines() {
  TRC_FUNC();
  char line[1024];
  // A line longer than the buffer arrives in pieces; only its first piece is
  // a line. The rest is skipped, so that the tail of an overlong comment or
  // value can never be read as a keyword line of its own.
  bool continuation = false;
  // With the 1024-byte buffer a line of 2500 characters comes as 1023, 1023 and 454. The first
  // piece is parsed, the second keeps continuation set, and the third clears it.
  for (;;) {
    if (getLine(line, sizeof line) != 0) break;
    bool ended = lineEnded_;
    if (continuation) {
      continuation = !ended;
      continue;
    }
    if (!ended) {
      continuation = true;
      TRC_PRINTF(TRC_DETAIL, "Line longer than %d characters cut: %.40s...", (int)sizeof line - 1, line);
    }
    if (parse(line) != 0) break;
  }
  // No entr line follows the last entry, so it has to be finished here or it would be lost.
  doPending();
  return 0;
}

int WSQL_AttrParser::parseFile(const char* dir, const char* name) {
  TRC_FUNC();
  TRC_PRINTF(TRC_DETAIL, "Reading %s", name ? name : "");
  return TRY1_Thread("WSQL_AttrParser::parseFile", kStatusFault, [&]() -> int {
    ensureCatalog();
    // Set before reading, because doPending records this name in each table it creates.
    fileName_ = name ? name : "";
    std::string path = getFullName(dir, name);
    if (openFile(path.c_str()) != 0) {
      // Saved at once, since later library calls may overwrite errno.
      int err = errno;
      TRC_PRINTF(TRC_ERROR, "Unable to open %s, errno=%d", path.c_str(), err);
      return kStatusIoError;
    }
    clearCurrentItem();
    readLines();
    closeFile();
    return 0;
  });
}

int WSQL_AttrParser::parseBuffer(const char* name, const char* data, size_t size) {
  TRC_FUNC();
  return TRY1_Thread("WSQL_AttrParser::parseBuffer", kStatusFault, [&]() -> int {
    ensureCatalog();
    closeFile();
    fileName_ = name ? name : "";
    // The data is borrowed, not copied, and must stay valid until the call returns. Null data
    // reads as an empty file, whatever size says.
    memData_ = data ? data : "";
    memSize_ = data ? size : 0;
    memPos_ = 0;
    memOpen_ = true;
    clearCurrentItem();
    readLines();
    closeFile();
    return 0;
  });
}

int WSQL_AttrParser::parseDir(const char* dir) {
  TRC_FUNC();
  ensureCatalog();
  const char* variable = "";
  // directories is what plxOpenDir gets, either a variable's name or a path. fallback is the path
  // text, used in traces and for entries that give no directory of their own.
  const char* fallback = dir;
  const char* directories = dir;
  if (!dir) {
    fallback = getDefaultDir();
    const char* env = getDefaultEnv();
    // Neither variable set: the default directory is read as a path.
    if (OSL1_GetEnv(env, nullptr)) {
      variable = env;
      directories = env;
    } else {
      directories = fallback;
    }
  }
  TRC_PRINTF(TRC_FLOW, "Read attr files in %s %s", variable, fallback);
  plxDir* handle = nullptr;
  int st = plxOpenDir(directories, 'R', &handle);
  if (st != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to open directory %s, st=%d", fallback, st);
    return st;
  }
  int result = 0;
  const char* entryName = nullptr;
  plxDirEntry* entry = nullptr;
  // Each file's status replaces the one before, so a file that cannot be opened does not stop the
  // scan, and its error shows only if it was the last.
  while (plxReadDir(handle, &entryName, &entry) == 0) {
    char name[257];
    // Copied because trim edits in place; names are cut to 256 characters.
    setField(name, sizeof name - 1, entryName);
    trim(name, -1);
    if (!strstr(name, "atr") && !strstr(name, "ATR")) continue;
    char path[257];
    // With several directories listed, the entry's own directory says where the file lies. A
    // failed query or a blank path falls back to the default.
    if (plxQueryDirEntry(entry, path, sizeof path) == 0 && *trim(path, -1))
      result = parseFile(path, name);
    else
      result = parseFile(fallback, name);
  }
  plxCloseDir(handle);
  return result;
}

// ------------------------------------------------------------ lines

int WSQL_AttrParser::parse(char* line) {
  // A line without a space has no value and is ignored. value points into the caller's buffer, so
  // handlers edit the line itself; it is an empty string when only spaces follow.
  char* space = strchr(line, ' ');
  if (!space) return 0;
  char* value = space;
  while (*value == ' ') ++value;
  if (strlen(line) < 4) return 0;
  // The first character is left as it is, so "nAME" matches "name" but "Name" does not. The length
  // check above keeps these writes inside the text.
  for (int i = 1; i < 4; ++i) line[i] = (char)tolower((unsigned char)line[i]);
  for (const Keyword* k = _parseTable; k->keyword; ++k)
    if (strncmp(line, k->keyword, 4) == 0) return (this->*(k->handler))(value);
  return handleUnknownElement(line, value);
}

int WSQL_AttrParser::handleUnknownElement(char* /*line*/, char* /*value*/) { return 0; }

// doPending only asks whether the count is below 1 or below 2, so the cap changes no decision; the
// highest possible value is 999 + 2 = 1001.
void WSQL_AttrParser::addRejects(int count) {
  // Held well below overflow: a file of nothing but entry lines keeps adding
  // to one unfinished entry.
  if (rejects_ < 1000) rejects_ += count;
}

int WSQL_AttrParser::doEntry(char* value) {
  trim(value, -1);
  // Must run before any reject is added: the count still belongs to the previous entry, and
  // finishing that entry resets it.
  doPending();
  if (WSQL_CaseCompare(value, "ATTR") == 0) {
  } else if (WSQL_CaseCompare(value, "HIDDEN") == 0) {
    addRejects(1);
  } else {
    // Two rejects rule the entry out for every application, while the single one for HIDDEN can
    // still be forgiven in doPending.
    addRejects(2);
  }
  return 0;
}

// "OS_CPU.Idle_Time" sets object_ to "OS_CPU" and attribute_ to "Idle_Time". Without a dot the
// earlier object stays in force. "A.B.C" gives object "A" and attribute "BC", as the cleaning
// drops the second dot, and adds a reject.
int WSQL_AttrParser::doAttribute(char* value) {
  TRC_FUNC();
  trim(value, -1);
  char* attribute = value;
  if (char* dot = strchr(value, '.')) {
    size_t n = (size_t)(dot - value);
    if (n > WSQL_MAX_NAME) n = WSQL_MAX_NAME;
    memcpy(object_, value, n);
    object_[n] = '\0';
    attribute = dot + 1;
    if (strchr(attribute, '.')) {
      addRejects(1);
      TRC_PRINTF(TRC_FLOW, "Invalid attribute - %s", value);
    }
  }
  WSQL_ConvertAttr(attribute);
  setField(attribute_, WSQL_MAX_NAME, attribute);
  return 0;
}

int WSQL_AttrParser::doColumn(char* value) {
  setField(column_, WSQL_MAX_COLUMN, toUpper(trim(value, -1)));
  return 0;
}

int WSQL_AttrParser::doTable(char* value) {
  toUpper(trim(value, -1));
  // Only the first word counts as the table name; anything after a space is dropped.
  if (char* space = strchr(value, ' ')) *space = '\0';
  setField(table_, WSQL_MAX_TABLE, value);
  return 0;
}

int WSQL_AttrParser::doApplication(char* value) {
  setField(application_, WSQL_MAX_APPL, toUpper(trim(value, -1)));
  return 0;
}

int WSQL_AttrParser::doType(char* value) {
  TRC_FUNC();
  trim(value, -1);
  // Code 0 and unknown codes leave type_ as it was, which is 0 in a fresh entry.
  switch (decimalValue(value)) {
    case 0:
      break;
    case 1:
    case 4:
      type_ = WSQL_TYPE_INTEGER;
      break;
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      type_ = WSQL_TYPE_CHAR;
      break;
    case 10:
      type_ = WSQL_TYPE_NCHAR;
      break;
    default:
      TRC_PRINTF(TRC_ALWAYS, "Unknown column type %s.%s type=%s", application_, table_, value);
      break;
  }
  return 0;
}

int WSQL_AttrParser::doLength(char* value) {
  length_ = decimalValue(trim(value, -1));
  return 0;
}

int WSQL_AttrParser::doScale(char* value) {
  scale_ = decimalValue(trim(value, -1));
  return 0;
}

int WSQL_AttrParser::doOpGroup(char* value) {
  // Judged by the application known at this moment, so an appl line counts only if it comes before
  // the opgr line.
  if (decimalValue(trim(value, -1)) == 0 && !keepsOpGroupZero(application_)) addRejects(1);
  return 0;
}

// The two halves of a value may come in either order. "vale Idle" leaves a half entry in pending_,
// and "vali 0" then completes it and moves it to the list. Two vale lines in a row leave the entry
// incomplete, so it is discarded.
int WSQL_AttrParser::doVale(char* value) {
  trim(value, -1);
  if (!pending_) {
    pending_ = new WSQL_Enum(value, nullptr);
    return 0;
  }
  WSQL_Enum* entry = pending_;
  pending_ = nullptr;
  if (entry->addVale(value) != 0) {
    delete entry;
    return 0;
  }
  // Made only for the first complete value, so a column without values keeps a null list and does
  // not count as enumerated.
  if (!enumerations_) enumerations_ = WSQL_NewEnumList();
  if (enumerations_->AppendEntry(entry) != 0) delete entry;
  return 0;
}

// The mirror of doVale: it starts an entry with the stored value or completes one that a vale line
// began.
int WSQL_AttrParser::doVali(char* value) {
  trim(value, -1);
  if (!pending_) {
    pending_ = new WSQL_Enum(nullptr, value);
    return 0;
  }
  WSQL_Enum* entry = pending_;
  pending_ = nullptr;
  if (entry->addVali(value) != 0) {
    delete entry;
    return 0;
  }
  if (!enumerations_) enumerations_ = WSQL_NewEnumList();
  if (enumerations_->AppendEntry(entry) != 0) delete entry;
  return 0;
}

// ------------------------------------------------------------ entries

int WSQL_AttrParser::doPending() {
  TRC_FUNC();
  // Returns without a reset, so type, rejects and values gathered so far carry over to the next
  // entry.
  if (!column_[0] || !attribute_[0]) return kStatusNotFound;
  // A single reject is forgiven for Q9SRV and ZRB. A HIDDEN entry of ZRB has one and is kept; the
  // same entry of ZVT is dropped.
  bool accepted = rejects_ < 1 || (keepsHidden(application_) && rejects_ < 2);
  int result = 0;
  WSQL_Catalog* catalog = accepted ? ensureCatalog() : nullptr;
  if (accepted && !catalog) result = kStatusNoMemory;
  if (catalog) {
    // This is the catalog's key: application XLZ and table CPU give "XLZ.CPU".
    std::string qualified = std::string(application_) + "." + table_;
    WSQL_Table* table = catalog->GetTable(qualified.c_str());
    if (!table) {
      table = new WSQL_Table(qualified.c_str(), object_, fileName_.c_str());
      TRC_PRINTF(TRC_CATALOG, "Add table: %s[%s]", table->TableName(), table->ObjectName());
      result = catalog->AddTable(table);
      if (result != 0) {
        // A failed AddTable leaves the table with the caller. Clearing the pointer skips the
        // column steps below and keeps the error in result.
        delete table;
        table = nullptr;
      }
    }
    bool repeated = false;
    if (table) {
      LinkedListIter it(table->Columns());
      while (void* v = it.Next()) {
        WSQL_Column* c = static_cast<WSQL_Column*>(v);
        // Both names must match, so one column may appear again under a different attribute name.
        if (WSQL_CaseCompare(c->ColName(), column_) == 0 && c->AttrName() &&
            WSQL_CaseCompare(c->AttrName(), attribute_) == 0) {
          repeated = true;
          break;
        }
      }
    }
    if (repeated) {
      // The same attribute again (a second copy of a file, a directory
      // listed twice): one column is enough.
      TRC_PRINTF(TRC_DETAIL, "Duplicate column %s[%s] in table %s ignored", column_, attribute_,
                 table->TableName());
    } else if (table) {
      WSQL_Column* column = new (std::nothrow) WSQL_Column(column_, attribute_, false);
      if (!column) {
        result = kStatusNoMemory;
      } else {
        column->SetType(type_);
        if (enumerations_) {
          column->SetEnums(enumerations_);
          // The column now owns the list; without this, makeNewItem would delete it a second time.
          enumerations_ = nullptr;
        }
        column->SetScale(scale_);
        column->SetLength(length_);
        // Appended only once it is fully set up, since other threads may walk the column list. On
        // failure the column is still ours to delete, along with its values.
        result = table->AppendColumn(column);
        if (result != 0) delete column;
      }
    }
  }
  // Accepted or not, the next entry starts afresh; only application, object
  // and table carry over.
  makeNewItem();
  return result;
}
