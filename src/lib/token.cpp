/*
 * Both functions ignore their argument and return an empty string.
 */
#include "lib/token.h"

namespace tarnwick::token {
std::string make(std::size_t) { return {}; }
std::string base64url(std::string_view) { return {}; }
}  // namespace tarnwick::token
