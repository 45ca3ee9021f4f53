/*
 * Sends one request through libcurl and blocks until it ends. An HTTP status of any kind comes
 * back as an Answer; a failed transfer throws, except when the body passed the limit after a
 * status had arrived.
 */
#include "site/SitePost.hpp"

#include "base/CurlError.hpp"
#include "base/CurlTransfer.hpp"
#include "base/URL.hpp"

#include <curl/curl.h>

namespace ostrel::SitePost {

namespace {

// A URL that does not parse counts as not loopback and keeps the usual proxy settings.
bool isLoopback(const std::string& url) {
    const auto parsed = URL::parse(url);
    return parsed &&
           (parsed->host() == "127.0.0.1" || parsed->host() == "[::1]" || parsed->host() == "localhost");
}

} // namespace

Answer send(const Request& request) {
    CurlTransfer transfer;
    for (const auto& line : request.headers) {
        transfer.addHeader(line);
    }
    BoundedBody body(maximumAnswerBytes);
    body.receiveFrom(transfer);
    CURL* handle = transfer.handle();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The size goes first: libcurl copies the body when the next option is set, and without a size
    // it would stop at the first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    if (isLoopback(request.url)) {
        curl_easy_setopt(handle, CURLOPT_PROXY, ""); // a proxy of the environment never sees loopback traffic
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    // libcurl takes 0 as no time limit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));

    const CURLcode result = transfer.perform();
    const long status = transfer.status();
    // The status is known by the time the body grows too large; the body is of no use then.
    if (body.tooLarge() && status != 0) {
        return {status, {}};
    }
    if (result != CURLE_OK) {
        throw CurlFailure(result, transfer.errorText());
    }
    return {status, std::move(body.text())};
}

} // namespace ostrel::SitePost
