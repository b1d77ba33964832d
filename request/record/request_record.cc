/*
 * Holds only a compile-time check on the size of the record's user id.
 */
#include "request/record/request_record.h"

static_assert(sizeof(((WSQL_Request_t*)nullptr)->userid) == 16, "16 characters of user id");
