// The stylesheet transform of a meta request's output. The stylesheet is
// a file in the file directory, named by the request; a stylesheet may read
// files inside that directory only, and never writes files, creates
// directories or opens network resources.
#pragma once

class WSQL_XSLT {
 public:
  WSQL_XSLT() = default;
  virtual ~WSQL_XSLT() = default;

  // The XML and stylesheet libraries' process set-up and the stylesheets'
  // security rules; done once however often called. Returns 0.
  static int initOnce();

  // Transforms length bytes of XML at input by the stylesheet file named
  // stylesheet (relative to the file directory). 0 on success, with
  // *output (NUL-terminated, freed with freeOutput) and *outputLength set;
  // 10 when the stylesheet cannot be found, read, parsed or applied, or the
  // input is not XML, leaving both untouched.
  int transformObject(const char* input, int length, const char* stylesheet, char** output,
                      int* outputLength);

  // Frees an output of transformObject (null is allowed).
  static void freeOutput(char* output);
};
