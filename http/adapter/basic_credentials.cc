/*
 * Turns a Basic Authorization value into a user id and a password. The length and scheme are
 * checked before the base64 token is decoded, and the decoded text is checked for control
 * characters before it is split. The outputs are filled only after the last check, so a refusal
 * leaves them empty.
 */
#include "http/adapter/basic_credentials.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: whole groups of four, '=' only as the last one or two
// characters.
bool decodeBase64(const char* text, size_t length, std::string* out) {
  if (length == 0 || length % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < length; i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the last group and not before its third character, since one
        // output byte needs two characters.
        if (i + 4 != length || k < 2) return false;
        v[k] = 0;
        ++padding;
      } else {
        if (padding) return false;  // a character after '='
        v[k] = base64Value(c);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values make three bytes: "QTpi" is 16, 19, 41, 34 and gives "A:b". Each '=' drops
    // one byte from the end, so "QTo=" gives "A:".
    unsigned group = (unsigned)v[0] << 18 | (unsigned)v[1] << 12 | (unsigned)v[2] << 6 | (unsigned)v[3];
    out->push_back((char)(group >> 16));
    if (padding < 2) out->push_back((char)(group >> 8 & 0xFF));
    if (padding < 1) out->push_back((char)(group & 0xFF));
  }
  return true;
}

}  // namespace

bool WSQL_DecodeBasicCredentials(const char* header, std::string* user, std::string* password) {
  user->clear();
  password->clear();
  if (!header) return false;
  // Counting stops one past the limit, enough to tell that a value is too long without scanning
  // all of it.
  size_t length = strnlen(header, WSQL_MAX_AUTHORIZATION + 1);
  if (length > WSQL_MAX_AUTHORIZATION) return false;
  if (length < 6 || strncasecmp(header, "Basic", 5) != 0 || header[5] != ' ') return false;
  const char* token = header + 6;
  while (*token == ' ') ++token;
  size_t tokenLength = strlen(token);
  while (tokenLength > 0 && token[tokenLength - 1] == ' ') --tokenLength;
  std::string decoded;
  if (!decodeBase64(token, tokenLength, &decoded)) return false;
  for (char c : decoded)
    if ((unsigned char)c < 0x20 || c == 0x7F) return false;
  // The first colon separates the two, so a password may contain colons but a user id cannot.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  std::fill(decoded.begin(), decoded.end(), '\0');
  return true;
}
