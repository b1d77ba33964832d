// The id of one request: the client's X-Request-Id when it offers a usable
// one (1 to 64 printable characters, no spaces, so that a log line keeps
// it as one word), else one made here, unique within the process and
// unlikely to repeat across restarts.
#pragma once

#include <cstddef>

// Writes the id into out (size at least 65). Returns true when the
// client's id was taken.
bool WSQL_ChooseRequestId(const char* offered, char* out, size_t size);
