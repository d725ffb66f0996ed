#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::token {

// `bytes` random bytes from the kernel's CSPRNG, as URL-safe Base64 without padding.
std::string make(std::size_t bytes = 32);

// RFC 4648 section 5 without the trailing "=".
std::string base64url(std::string_view data);

}  // namespace tarnwick::token
