#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

// One HTTP exchange with a model server through libcurl, with TLS verification and no redirects. Header
// lines may carry a key; nothing here logs or keeps them.
struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    // How long the server may stay silent once the answer has begun (a stalled stream).
    std::chrono::seconds stallLimit{120};
};

struct HttpOutcome {
    long status = 0;                            // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string errorBody;                      // the body of an answer of 400 or more, cut at 64 KiB
    std::string networkError;                   // why there is no (whole) answer
    bool cancelled = false;
};

namespace HttpTransport {

// Sends `call`. The body of a successful answer goes to `onBody` piece by piece as it arrives; `cancelled`
// is asked often (at least about once a second) and ends the exchange when it says so.
HttpOutcome perform(const HttpCall& call, const std::function<void(std::string_view)>& onBody,
                    const std::function<bool()>& cancelled);

} // namespace HttpTransport

} // namespace ostrel::core
