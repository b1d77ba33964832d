// WSQL_AttrParser: reads attribute files into a catalog.
//
// An attribute file is plain text, one "keyword value" line each; entries
// begin with an "entr" line:
//
//   entr ATTR              ATTR, HIDDEN or another word (rejected)
//   appl XLZ               application code (kept for later entries)
//   name OS_CPU.Idle_Time  object.attribute (object kept for later entries)
//   tabl CPU               table (kept for later entries)
//   colu IDLEPCT           column
//   type 1                 1,4: integer; 2,3,5-9: CHAR; 10: national text
//   slng 4                 length
//   scal 1                 implied decimal places
//   opgr 1                 operation group; 0 rejects the entry
//   vale Idle / vali 0     enumerated value: shown name / stored value
//
// Only the first four characters of a keyword count; the first must be lower
// case. Lines of other keywords, comments and junk are ignored, and no
// malformed file stops a scan. Hidden and operation-group-0 entries are kept
// for the hub's own applications (Q9SRV, ZRB; ZVT for operation group 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalog/catalog.h"

class WSQL_AttrParser {
 public:
  // With a null target the parser fills the process catalog
  // (WSQL_CatalogPtr), creating it when it is null.
  explicit WSQL_AttrParser(WSQL_Catalog* target = nullptr);
  WSQL_AttrParser(const WSQL_AttrParser&) = delete;
  WSQL_AttrParser& operator=(const WSQL_AttrParser&) = delete;
  virtual ~WSQL_AttrParser();

  // Reads every attribute file of dir: a directory, or several separated by
  // ':'. With a null dir, the default (getDefaultEnv()/getDefaultDir()).
  // Files are those whose names contain "atr" or "ATR", read in name order
  // in each directory. Result: that of the last parseFile (0 when none), or
  // the status of a directory list of which no directory could be opened.
  virtual int parseFile(const char* dir, const char* name);
  virtual int parseDir(const char* dir);
  // Parses an attribute file held in memory, recorded under name. 0.
  int parseBuffer(const char* name, const char* data, size_t size);

  // Reading one file: 0 or 8 / 0 with a line (newline removed), 5 at the
  // end, 2 with no open file / 0, or 2 with no open file.
  virtual int openFile(const char* path);
  virtual int getLine(char* buffer, int size);
  virtual int closeFile();

  // "QX_ATTRLIB" when that variable is set, else "ATTRLIB".
  virtual const char* getDefaultEnv();
  // QX_ATTRLIB, else ATTRLIB, else ".".
  virtual const char* getDefaultDir();
  // dir "/" name; dir defaults to getDefaultDir().
  virtual std::string getFullName(const char* dir, const char* name);

  // One line; the handler's result (0), or 0 for ignored lines.
  virtual int parse(char* line);
  // Finishes the current entry: 5 when it has no column or attribute (it
  // carries into the next), else adds it unless rejected; 0 or the
  // catalog's status.
  virtual int doPending();
  virtual int handleUnknownElement(char* line, char* value);

  // Keyword handlers; each trims its value, returns 0.
  virtual int doEntry(char* value);
  virtual int doAttribute(char* value);
  virtual int doColumn(char* value);
  virtual int doTable(char* value);
  virtual int doType(char* value);
  virtual int doLength(char* value);
  virtual int doApplication(char* value);
  virtual int doOpGroup(char* value);
  virtual int doVale(char* value);
  virtual int doVali(char* value);
  virtual int doScale(char* value);

  // Removes leading spaces and trailing spaces, CR and LF in place (length
  // -1: the whole text). Returns text.
  static char* trim(char* text, int length);
  static char* toUpper(char* text);

  typedef int (WSQL_AttrParser::*Handler)(char* value);
  struct Keyword {
    const char* keyword;
    Handler handler;
  };
  // Null-terminated; a keyword matches on its first four characters.
  static const Keyword _parseTable[];

  // The catalog being filled (null until the first file is read when the
  // target is the process catalog).
  WSQL_Catalog* catalog() const { return catalog_; }
  // Current entry, for tests and diagnostics.
  const char* application() const { return application_; }
  const char* object() const { return object_; }
  const char* attribute() const { return attribute_; }
  const char* table() const { return table_; }
  const char* column() const { return column_; }
  int32_t type() const { return type_; }
  int32_t rejects() const { return rejects_; }

 protected:
  void clearCurrentItem();
  void makeNewItem();
  WSQL_Catalog* ensureCatalog();
  int readLines();
  void addRejects(int count);

 private:
  WSQL_Catalog* target_;
  WSQL_Catalog* catalog_;
  std::string fileName_;
  FILE* file_;
  // In-memory source for parseBuffer.
  const char* memData_;
  size_t memSize_;
  size_t memPos_;
  bool memOpen_;
  // Whether the piece getLine returned last ended its line.
  bool lineEnded_;

  char application_[WSQL_MAX_APPL + 1];
  char object_[WSQL_MAX_NAME + 1];
  char attribute_[WSQL_MAX_NAME + 1];
  char table_[WSQL_MAX_TABLE + 1];
  char column_[WSQL_MAX_COLUMN + 1];
  int32_t type_;
  int32_t rejects_;
  int32_t scale_;
  int32_t length_;
  LinkedList* enumerations_;
  WSQL_Enum* pending_;
};
