#pragma once

#include <system_error>

namespace ostrel {

// The error category of libcurl's CURLcode values: transport failures (no connection, time-out, a
// broken response) of the shell's HTTP calls are std::system_error in this category.
const std::error_category& curlCategory() noexcept;

} // namespace ostrel
