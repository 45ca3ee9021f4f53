#pragma once

#include <string>

namespace ostrel::core {

// A unified diff of a file from `before` to `after` with three lines of context, in one hunk that covers
// everything that differs (an edit changes one place). An empty `before` with `created` is a new file.
std::string unifiedDiff(const std::string& path, const std::string& before, const std::string& after,
                        bool created);

} // namespace ostrel::core
