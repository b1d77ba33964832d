// The caller's descriptors (SQLDA): a request's own input and output areas,
// the reading of input values from a caller's area and the writing of a row
// into an output area.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hubstore/execution.h"
#include "hubstore/translator.h"
#include "platform/dsc/dsc1.h"

namespace dsc {

struct Descriptor {
  sqlda* area = nullptr;
  // The entries' data, one after the other, each at an offset of a
  // multiple of 8.
  std::unique_ptr<char[]> buffers;
  ~Descriptor() { free(area); }

  void Build(const std::vector<std::pair<std::string, std::pair<int, int>>>& entries);
};

// Reads the values of a caller's input descriptor.
bool ReadInputs(const sqlda* in, size_t needed, std::vector<hubstore::InputValue>* out, std::string* error);
// Writes the statement's current row into the caller's output descriptor.
void FillOutput(const hubstore::Execution& row, const hubstore::Translation& tr, sqlda* out);

}  // namespace dsc
