/*
 * Carries libcurl result codes as standard system errors, with a readable text built from the
 * code's message and the caller's detail.
 */
#include "base/CurlError.hpp"

#include <curl/curl.h>

namespace ostrel {

namespace {

class CurlCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

} // namespace

const std::error_category& curlCategory() noexcept {
    // Error categories are compared by address, so all callers must share this one object.
    static const CurlCategory category;
    return category;
}

CurlFailure::CurlFailure(int code, std::string_view detail)
    : std::system_error(code, curlCategory()), text_(curlCategory().message(code)) {
    // A detail that already contains curl's message is used alone, to avoid saying it twice.
    // Otherwise it goes in front, and an empty detail leaves just the message.
    if (detail.find(text_) != std::string_view::npos) {
        text_ = detail;
    } else if (!detail.empty()) {
        text_ = std::string(detail) + ": " + text_;
    }
}

} // namespace ostrel
