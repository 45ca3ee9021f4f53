#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ostrel {

// One libcurl transfer: its handle, its header lines and its error text, owned together so that every
// HTTP call of the shell sets up and ends a transfer the same way.
class CurlTransfer {
public:
    // Throws CurlFailure when libcurl cannot make a handle.
    CurlTransfer();

    CURL* handle() const noexcept { return easy_.get(); }
    // Adds a request header line ("Name: value", or "Name:" to suppress one libcurl would send).
    void addHeader(const std::string& line);
    CURLcode perform();
    // The answer's HTTP status; 0 before an answer's status line arrived.
    long status() const;
    // libcurl's description of the last failure, empty when it gave none.
    const char* errorText() const noexcept { return errorText_; }

private:
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, &curl_slist_free_all};
    char errorText_[CURL_ERROR_SIZE] = {};
};

// An answer's body kept in memory up to a limit; a body that grows past it stops the transfer (libcurl
// then ends it with CURLE_WRITE_ERROR) and is marked too large.
class BoundedBody {
public:
    explicit BoundedBody(std::size_t limit) : limit_(limit) {}

    // Makes the transfer write its answer here; the body must outlive the transfer's perform().
    void receiveFrom(CurlTransfer& transfer);

    std::string& text() noexcept { return text_; }
    bool tooLarge() const noexcept { return tooLarge_; }

private:
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* context);

    std::size_t limit_;
    std::string text_;
    bool tooLarge_ = false;
};

} // namespace ostrel
