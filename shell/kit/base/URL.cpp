/*
 * Splits absolute URLs into parts and builds "file" URLs from paths. parse() checks the scheme and
 * the characters, then hands texts with an authority to libcurl's URL parser and cuts the others
 * up by hand, since they have no host to interpret. fromFilePath() lets libcurl assemble and
 * encode the address and sends the result through parse() again, so its parts are found the same
 * way as those of any other URL.
 */
#include "base/URL.hpp"

#include "base/UnicodeText.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ostrel {

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Handle makeHandle() {
    return Handle(curl_url(), &curl_url_cleanup);
}

// Nothing when libcurl has no such part (CURLUE_NO_USER, CURLUE_NO_PORT and the like).
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    // libcurl allocated the text, so it has to be freed with curl_free once copied.
    curl_free(value);
    return result;
}

bool isSchemeStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c) {
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of the scheme before the first ":", or 0 when the text does not begin with one.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isSchemeStart(text.front())) {
        return 0;
    }
    std::size_t length = 1;
    while (length < text.size() && isSchemeCharacter(text[length])) {
        ++length;
    }
    // The colon is required: "http" alone gives 0, "http:" gives 4.
    return length < text.size() && text[length] == ':' ? length : 0;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would count as below
        // 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    const std::size_t length = schemeLength(text);
    // A NUL byte counts as a control character, so the c_str() given to libcurl later covers the
    // whole text.
    if (length == 0 || hasControlCharacter(text) || !UnicodeText::isValidUTF8(text)) {
        return std::nullopt;
    }
    // Only "//" followed by a host opens an authority. libcurl would also take one or three slashes
    // ("https:/example.com", "https:///example.com") as naming a host, which the generic URL syntax
    // and the web engine do not.
    const std::string_view rest = text.substr(length + 1);
    if (rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/') {
        return parseWithAuthority(text);
    }
    return parseWithoutAuthority(text, length);
}

std::optional<URL> URL::parseWithAuthority(std::string_view text) {
    const Handle handle = makeHandle();
    // The flag admits schemes that libcurl can parse but not transfer; without it they would be
    // refused here.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    URL url;
    // The text comes from the caller, not from the handle, because libcurl may write an address
    // differently when it puts it together again.
    url.text_ = std::string(text);
    url.scheme_ = UnicodeText::asciiLowercased(part(handle.get(), CURLUPART_SCHEME).value_or(""));
    url.user_ = part(handle.get(), CURLUPART_USER);
    url.password_ = part(handle.get(), CURLUPART_PASSWORD);
    url.host_ = UnicodeText::asciiLowercased(part(handle.get(), CURLUPART_HOST).value_or(""));
    if (const auto port = part(handle.get(), CURLUPART_PORT)) {
        url.port_ = std::atoi(port->c_str()); // libcurl has checked it: decimal, 0 to 65535
    }
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("");
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    url.fragment_ = part(handle.get(), CURLUPART_FRAGMENT);
    if (url.scheme_.empty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<URL> URL::parseWithoutAuthority(std::string_view text, std::size_t schemeLength) {
    URL url;
    url.scheme_ = UnicodeText::asciiLowercased(text.substr(0, schemeLength));
    std::string_view rest = text.substr(schemeLength + 1);
    url.text_ = std::string(text);
    // The fragment is cut off before the query is looked for, because a "?" behind the "#" belongs
    // to the fragment: "about:blank#a?b" has the fragment "a?b" and no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // An empty authority ("file:///tmp") adds nothing to the path.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
    }
    url.path_ = std::string(rest);
    return url;
}

URL URL::mustParse(std::string_view text) {
    auto url = parse(text);
    if (!url) {
        std::fprintf(stderr, "ostrel-code: error: the shell built an invalid address\n");
        std::abort();
    }
    // Dereferencing gives an lvalue, so without the move the URL would be copied.
    return std::move(*url);
}

bool URL::isWebAddress() const {
    return (scheme_ == "http" || scheme_ == "https") && !host_.empty() && !user_ && !password_;
}

std::optional<URL> URL::fromFilePath(std::string_view absolutePath) {
    // A NUL byte has to be refused here, since c_str() below would silently end the path at it.
    if (absolutePath.empty() || absolutePath.front() != '/' ||
        absolutePath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const Handle handle = makeHandle();
    if (!handle || curl_url_set(handle.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_PATH, std::string(absolutePath).c_str(), CURLU_URLENCODE) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    const auto text = part(handle.get(), CURLUPART_URL);
    return text ? parse(*text) : std::nullopt;
}

} // namespace ostrel
