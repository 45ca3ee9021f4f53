#pragma once

#include <string>
#include <string_view>

namespace ostrel::LaunchSecrets {

// A fresh token from getrandom(2), URL-safe Base64 of byteCount bytes. Stops the program on a negative
// count or a failing random source rather than start a core with a weak token.
std::string makeToken(int byteCount);

// Standard Base64 with "+" as "-", "/" as "_" and no "=".
std::string base64URL(std::string_view bytes);

} // namespace ostrel::LaunchSecrets
