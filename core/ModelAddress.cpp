/*
 * Decides which addresses a model server may have. Both entry points take an address apart with
 * libcurl's URL parser and judge the parts: checkCompatible() for the address a user typed,
 * fromEnvironment() for the override of the providers' roots. Plain http passes only for a
 * loopback host in either case. What they hand on is the original text, not one rebuilt from the
 * parts.
 */
#include "ModelAddress.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace ostrel::core {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    // libcurl reports an absent part as an error, so nothing here usually means that the address
    // does not have it. The text it does return is the caller's to release, with curl_free().
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) {
        return std::nullopt;
    }
    std::unique_ptr<char, TextFree> owned(raw);
    return std::string(raw);
}

struct ParsedAddress {
    std::string scheme, host, path;
    bool credentials = false, extras = false;
};

std::optional<ParsedAddress> parse(const std::string& address) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedAddress parsed;
    parsed.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
    parsed.host = part(url.get(), CURLUPART_HOST).value_or("");
    parsed.path = part(url.get(), CURLUPART_PATH).value_or("/");
    parsed.credentials = part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD);
    parsed.extras = part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT);
    return parsed;
}

} // namespace

bool ModelAddress::isLoopbackHost(const std::string& host) {
    // The digits-and-dots test keeps out names that merely start like a loopback address, such as
    // "127.example.com", which may belong to any computer.
    return host == "localhost" || host == "[::1]" || host == "::1" ||
           (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
}

std::optional<std::string> ModelAddress::checkCompatible(const std::string& address, std::string& problem) {
    const auto parsed = parse(address);
    if (address.empty() || address.size() > 2048 || !parsed || parsed->host.empty()) {
        problem = "The server address must be a full address, such as http://127.0.0.1:8080/v1.";
        return std::nullopt;
    }
    // API paths are appended to the end of this address, so after a query or fragment they would
    // no longer be part of the path.
    if (parsed->credentials || parsed->extras) {
        problem = "The server address must not hold a user name, password, query or fragment.";
        return std::nullopt;
    }
    const bool loopback = isLoopbackHost(parsed->host);
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback)) {
        problem = "A server on another computer must be reached over https; http is only for this computer.";
        return std::nullopt;
    }
    std::string checked = address;
    while (checked.ends_with('/')) {
        checked.pop_back();
    }
    return checked;
}

ProviderRoots ProviderRoots::fromEnvironment(const std::function<void(const std::string&)>& log) {
    ProviderRoots roots;
    const char* configured = std::getenv("OSTREL_CODE_PROVIDER_ROOT");
    // Unset and empty both mean the usual roots, without a word in the log.
    if (!configured || !*configured) {
        return roots;
    }
    const auto parsed = parse(configured);
    const std::string root = configured;
    if (parsed && parsed->scheme == "http" && ModelAddress::isLoopbackHost(parsed->host) &&
        !parsed->credentials && !parsed->extras && root.ends_with('/')) {
        roots.anthropic = roots.openai = root;
        log("providers are reached at " + root);
    } else {
        // The refused value is not logged, as it may hold a password.
        log("ignoring OSTREL_CODE_PROVIDER_ROOT: only an http root on this computer, ending in /, is "
            "accepted");
    }
    return roots;
}

} // namespace ostrel::core
