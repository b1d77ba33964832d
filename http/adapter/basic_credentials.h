// Reading HTTP Basic credentials ("Authorization: Basic base64(user:password)").
#pragma once

#include <string>

// Longest Authorization header value that is decoded; a longer one is
// refused rather than copied.
constexpr size_t WSQL_MAX_AUTHORIZATION = 512;

// The user id and password of a Basic Authorization header value. False
// (and both emptied) when the value is absent, of another scheme, longer
// than WSQL_MAX_AUTHORIZATION, not strict base64, or decodes to text
// without ':' or with a control character.
bool WSQL_DecodeBasicCredentials(const char* header, std::string* user, std::string* password);
