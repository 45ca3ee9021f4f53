#include "site/SitePost.hpp"

#include "base/CurlError.hpp"
#include "base/URL.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace ostrel::SitePost {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Received {
    std::string body;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* received = static_cast<Received*>(context);
    const std::size_t bytes = size * count;
    if (received->body.size() + bytes > maximumAnswerBytes) {
        received->tooLarge = true;
        return 0; // libcurl stops with CURLE_WRITE_ERROR; the status is known by then
    }
    received->body.append(data, bytes);
    return bytes;
}

bool isLoopback(const std::string& url) {
    const auto parsed = URL::parse(url);
    return parsed &&
           (parsed->host() == "127.0.0.1" || parsed->host() == "[::1]" || parsed->host() == "localhost");
}

} // namespace

Answer send(const Request& request) {
    initializeCurlOnce();
    const Easy easy(curl_easy_init(), &curl_easy_cleanup);
    HeaderList headers(nullptr, &curl_slist_free_all);
    for (const auto& line : request.headers) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) {
            throw std::bad_alloc();
        }
        headers.release();
        headers.reset(extended);
    }
    if (!easy) {
        throw CurlFailure(CURLE_FAILED_INIT, "");
    }
    CURL* handle = easy.get();
    Received received;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Ostrel Code");
    if (isLoopback(request.url)) {
        curl_easy_setopt(handle, CURLOPT_PROXY, ""); // a proxy of the environment never sees loopback traffic
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (received.tooLarge && status != 0) {
        return {status, {}};
    }
    if (result != CURLE_OK) {
        throw CurlFailure(result, errorText);
    }
    return {status, std::move(received.body)};
}

} // namespace ostrel::SitePost
