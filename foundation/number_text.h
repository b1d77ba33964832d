// Numbers as text without going through printf: the row writer turns every
// numeric column of every row into text, and printf's general machinery
// costs several times the conversion itself. Each function writes exactly
// what the printf format named beside it writes, NUL-terminated, and
// returns the length.
#pragma once

#include <cstddef>

// Room enough for any text these functions write.
constexpr size_t kWSQL_NumberTextSize = 32;

// "%d"
size_t WSQL_DecimalText(int value, char* out);
// "%x"
size_t WSQL_HexText(unsigned value, char* out);
// "%.*lf" with value / 10^scale, for 1 <= scale <= 9 (the quotient of an
// int by such a power is exact enough that printf's rounding always gives
// the decimal split of the integer). Other scales return 0 and write
// nothing: the caller formats those itself.
size_t WSQL_ScaledText(int value, int scale, char* out);
