// String helpers used throughout the gateway and the command module.
#pragma once

#include <cstddef>

extern "C" {
// Case-insensitive comparison (toupper of each character).
int WSQL_CaseCompare(const char* a, const char* b);
// The same over at most n characters.
int WSQL_NCaseCompare(const char* a, const char* b, size_t n);
// Heap copy of the first length characters (all when length is 0), NUL
// terminated; release with free. Null when s is null or memory is short.
char* WSQL_Strdup(const char* s, size_t length);
// Copies source without its trailing spaces into destination; with a null
// destination the source itself is cut after its last non-space.
char* WSQL_CopyUnpad(char* destination, char* source, size_t length);
// Copies what fits of text (up to its NUL, at most size - 1 bytes) into out
// and always ends it; a null text leaves out empty. For fields filled on
// every request, where a formatted print costs far more.
void WSQL_CopyBounded(char* out, size_t size, const char* text);
}
