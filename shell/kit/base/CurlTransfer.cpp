/*
 * Wraps one libcurl easy handle per transfer and gathers the answer's body in memory under a size
 * limit. Headers and a receiving body are attached to the handle first; perform() then blocks
 * until the transfer ends, and the status and error text are read afterwards. libcurl keeps raw
 * pointers to the header list, the error buffer and the body, so these must stay alive and in
 * place while it runs.
 */
#include "base/CurlTransfer.hpp"

#include "base/CurlError.hpp"

#include <new>

namespace ostrel {

CurlTransfer::CurlTransfer() : easy_((initializeCurlOnce(), curl_easy_init()), &curl_easy_cleanup) {
    if (!easy_) {
        throw CurlFailure(CURLE_FAILED_INIT, "");
    }
    curl_easy_setopt(handle(), CURLOPT_ERRORBUFFER, errorText_);
    // Threads of their own run the calls: no signals for time-outs.
    curl_easy_setopt(handle(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle(), CURLOPT_USERAGENT, "Ostrel Code");
}

void CurlTransfer::addHeader(const std::string& line) {
    curl_slist* extended = curl_slist_append(headers_.get(), line.c_str());
    if (extended == nullptr) {
        // A failed append leaves the old list intact and still owned by headers_.
        throw std::bad_alloc();
    }
    (void)headers_.release();
    // The new head already contains the old nodes, so the old pointer had to be released, not
    // freed, before this.
    headers_.reset(extended);
    curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, headers_.get());
}

CURLcode CurlTransfer::perform() {
    return curl_easy_perform(handle());
}

long CurlTransfer::status() const {
    long code = 0;
    curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void BoundedBody::receiveFrom(CurlTransfer& transfer) {
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, this);
}

std::size_t BoundedBody::collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<BoundedBody*>(context);
    const std::size_t bytes = size * count;
    // A body of exactly the limit still fits; the piece that would cross it is dropped whole.
    if (body->text_.size() + bytes > body->limit_) {
        body->tooLarge_ = true;
        return 0;
    }
    body->text_.append(data, bytes);
    return bytes;
}

} // namespace ostrel
