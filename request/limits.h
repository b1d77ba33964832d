// Capacities of the request record's lists and texts.
#pragma once

#include "request/record/request_record.h"

enum {
  WSQL_MAX_PARMA = WSQL_RECORD_MAX_PARMA,
  WSQL_MAX_FILTERS = WSQL_RECORD_MAX_FILTERS,
  WSQL_MAX_SETS = WSQL_RECORD_MAX_SETS,
  WSQL_MAX_COLUMNS = WSQL_RECORD_MAX_COLUMNS,
  WSQL_USER_FIELD_LENGTH = WSQL_RECORD_USER_FIELD,
};
static_assert(WSQL_RECORD_MAX_VALUES == WSQL_RECORD_MAX_COLUMNS, "columns and values stay paired");
