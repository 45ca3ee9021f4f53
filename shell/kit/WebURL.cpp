#include "WebURL.hpp"

#include <curl/curl.h>

#include <memory>

namespace ostrel {

namespace {

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The part's text, or nothing when the address has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

} // namespace

std::optional<WebURL> WebURL::parse(std::string_view text) {
    // The parser takes a C string: an embedded NUL would hide the rest of the text from it.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const URLHandle url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    WebURL result;
    result.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
    if (result.scheme != "http" && result.scheme != "https") {
        return std::nullopt;
    }
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        return std::nullopt;
    }
    result.host = *host;
    for (char& c : result.host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    result.hasUserInfo =
        part(url.get(), CURLUPART_USER).has_value() || part(url.get(), CURLUPART_PASSWORD).has_value();
    result.hasQuery = part(url.get(), CURLUPART_QUERY).has_value();
    result.hasFragment = part(url.get(), CURLUPART_FRAGMENT).has_value();
    return result;
}

} // namespace ostrel
