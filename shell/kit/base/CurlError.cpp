#include "base/CurlError.hpp"

#include <curl/curl.h>

#include <mutex>

namespace ostrel {

namespace {

class CurlCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

} // namespace

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::error_category& curlCategory() noexcept {
    static const CurlCategory category;
    return category;
}

CurlFailure::CurlFailure(int code, std::string_view detail)
    : std::system_error(code, curlCategory()), text_(curlCategory().message(code)) {
    if (detail.find(text_) != std::string_view::npos) {
        text_ = detail;
    } else if (!detail.empty()) {
        text_ = std::string(detail) + ": " + text_;
    }
}

} // namespace ostrel
