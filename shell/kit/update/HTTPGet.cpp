#include "update/HTTPGet.hpp"

#include "base/CurlError.hpp"
#include "base/CurlTransfer.hpp"

#include <curl/curl.h>

#include <exception>

namespace ostrel::HTTPGet {

namespace {

struct Transfer {
    CurlTransfer& curl;
    Receiver& receiver;
    bool begun = false;
    // The answer is not a 200 and its body is of no use: stopped on purpose, not a failure.
    bool declined = false;
    // What the receiver threw, to be thrown again once libcurl has returned.
    std::exception_ptr failure;

    long status() const { return curl.status(); }

    void begin() {
        begun = true;
        curl_off_t length = -1;
        curl_easy_getinfo(curl.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        receiver.begin(length >= 0 ? std::optional(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
};

// libcurl is C: an exception must not cross it, so it is kept and the transfer stopped.
std::size_t write(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->status() != 200) {
        transfer->declined = true;
        return 0;
    }
    try {
        if (!transfer->begun) {
            transfer->begin();
        }
        transfer->receiver.receive(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0;
    }
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    try {
        transfer->receiver.poll();
        return 0;
    } catch (...) {
        transfer->failure = std::current_exception();
        return 1;
    }
}

} // namespace

long get(const std::string& url, const Limits& limits, Receiver& receiver) {
    CurlTransfer curl;
    Transfer transfer{curl, receiver, false, false, nullptr};
    CURL* handle = curl.handle();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl.perform();
    if (transfer.failure) {
        std::rethrow_exception(transfer.failure);
    }
    const long status = transfer.status();
    if (result != CURLE_OK && !transfer.declined) {
        // libcurl refuses a reply without an HTTP status line; that is a reply that is not HTTP.
        if (status == 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY)) {
            return 0;
        }
        throw CurlFailure(result, curl.errorText());
    }
    if (status == 200 && !transfer.begun) {
        transfer.begin();
    }
    return status;
}

} // namespace ostrel::HTTPGet
