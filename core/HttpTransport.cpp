/*
 * Runs one blocking HTTP transfer with libcurl and gathers its result in an outcome. While
 * curl_easy_perform runs, curl calls back into the functions here: headers are collected, body
 * pieces go to the caller or, for an error status, into the outcome, and the progress callback
 * asks whether to stop. They share one Exchange on the stack of perform(), so the callers'
 * functions run on the calling thread. Failures are reported in the outcome's fields rather than
 * by return code.
 */
#include "HttpTransport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace ostrel::core {

namespace {

constexpr std::size_t errorBodyLimit = 64 * 1024;

// What the callbacks share, reaching them as curl's untyped context pointer. It refers to the
// caller's functions without copying them, so it must not outlive perform().
struct Exchange {
    const std::function<void(std::string_view)>& onBody;
    const std::function<bool()>& cancelled;
    HttpOutcome outcome;
    CURL* curl = nullptr;
};

long statusOf(Exchange& exchange) {
    // Zero means not known yet; once curl has given a status, later body pieces reuse it.
    if (exchange.outcome.status == 0) {
        curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &exchange.outcome.status);
    }
    return exchange.outcome.status;
}

size_t receiveBody(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::string_view bytes(data, size * count);
    if (statusOf(exchange) >= 400) {
        // With 65,000 bytes kept, room is 65,536 - 65,000 = 536, so a piece of 1,000 bytes is cut
        // to 536. Once the limit is reached, room is 0 and nothing more is added.
        const std::size_t room = errorBodyLimit - std::min(errorBodyLimit, exchange.outcome.errorBody.size());
        exchange.outcome.errorBody.append(bytes.substr(0, room));
    } else {
        exchange.onBody(bytes);
    }
    // The whole piece is reported as taken even when some was dropped, because curl treats a
    // smaller count as a write error and ends the transfer.
    return bytes.size();
}

size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange.outcome.headers.clear(); // a new answer (after "100 Continue")
        // Back to zero, so that statusOf() asks curl again for the new answer.
        exchange.outcome.status = 0;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        // "Content-Type: text/html" is stored as "content-type" with the value "text/html",
        // without the line end. A repeated name keeps its last value.
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        exchange.outcome.headers[name] =
            first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return size * count;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(context)->cancelled() ? 1 : 0;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

HttpOutcome HttpTransport::perform(const HttpCall& call, const std::function<void(std::string_view)>& onBody,
                                   const std::function<bool()>& cancelled) {
    // A function-local static is initialised once even when several threads arrive together; a
    // failure holds for the rest of the process.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Exchange exchange{onBody, cancelled, {}, nullptr};
    std::unique_ptr<CURL, CurlFree> curl(initialised ? curl_easy_init() : nullptr);
    if (!curl) {
        exchange.outcome.networkError = "the network library could not start";
        return exchange.outcome;
    }
    exchange.curl = curl.get();
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& header : call.headers) {
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 302 is therefore the final answer, and as its status is below 400 its body goes to onBody.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of one byte a second, this ends a stalled transfer as a network
    // error, while a long but steady stream may go on.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.stallLimit.count()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (call.method == "POST") {
        // curl keeps only the pointer, so the body must stay in place until the transfer ends. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // curl leaves the progress callback off by default; without this line, cancelled would not be
    // asked.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(handle);
    // An answer without a body never reached receiveBody(), so its status is fetched here.
    statusOf(exchange);
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        exchange.outcome.cancelled = true;
    } else if (result != CURLE_OK) {
        // curl's own texts name the host and the failure, never a header.
        exchange.outcome.networkError = curl_easy_strerror(result);
    }
    return exchange.outcome;
}

} // namespace ostrel::core
