#pragma once

#include <map>
#include <optional>
#include <string>

namespace ostrel {

// A process environment: the shell's own, captured once at start, or a child's complete one.
using Environment = std::map<std::string, std::string>;

// The environment of the running process.
Environment currentEnvironment();

// A variable counts as set only when it is present and not empty.
std::optional<std::string> setValue(const Environment& environment, const std::string& name);

} // namespace ostrel
