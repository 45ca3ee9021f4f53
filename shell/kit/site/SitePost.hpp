#pragma once

#include <chrono>
#include <string>
#include <vector>

// One POST to a service of the maker's site (the installation count, the review), sent and waited for.
namespace ostrel::SitePost {

struct Request {
    std::string url;
    std::string body;
    // Whole header lines, "Content-Type: application/json".
    std::vector<std::string> headers;
    // For the whole exchange, connecting included.
    std::chrono::seconds timeout{20};
};

struct Answer {
    long status = 0;
    // Empty when the site sent more than a service answer ever holds: such a body is cut off unread.
    std::string body;
    bool operator==(const Answer&) const = default;
};

// The services answer with a small JSON object; far more is not an answer worth reading.
inline constexpr std::size_t maximumAnswerBytes = 64 * 1024;

// The site's HTTP answer, whatever its status; no redirect is followed. Throws CurlFailure when no HTTP
// answer came back (no connection, time-out, TLS failure, a reply that is not HTTP).
Answer send(const Request& request);

} // namespace ostrel::SitePost
