#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace ostrel {

// The error category of libcurl's CURLcode values: transport failures (no connection, time-out, a
// broken response) of the shell's HTTP calls are std::system_error in this category.
const std::error_category& curlCategory() noexcept;

// A failed transfer. libcurl's error buffer (the detail) often repeats its message for the code, whole
// ("Couldn't connect to server") or at its end ("Failed to connect to 127.0.0.1 port 1: Couldn't connect
// to server"), so the text says the message once: the detail when it holds the message, the message
// alone without a detail, and the detail followed by the message otherwise.
class CurlFailure : public std::system_error {
public:
    CurlFailure(int code, std::string_view detail);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace ostrel
