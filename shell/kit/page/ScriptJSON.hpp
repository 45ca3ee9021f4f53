#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ostrel::ScriptJSON {

// Compact JSON, keys in ascending order, that is safe as an expression inside a script: invalid UTF-8
// is replaced by U+FFFD, U+2028 and U+2029 are escaped (raw, they end a line in older script engines),
// and "</" is written "<\/" so that no "</script>" appears.
std::string serialize(const nlohmann::json& value);

} // namespace ostrel::ScriptJSON
