#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The path of a folder on this machine named by a file URI ("file:///home/u/my%20project"): nothing,
// with a log line, for a URI that is not a local file URI, a path that is not UTF-8, or anything but
// an existing folder.
std::optional<std::string> localFolderPath(const char* uri);

} // namespace ostrel
