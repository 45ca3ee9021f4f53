/*
 * Moves a blocking send to the background runner and its result back to the main thread. The job
 * carries its own copies of all it uses, so it does not touch the SiteClient and may outlive it.
 */
#include "app/distribution/SiteClient.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/URL.hpp"

#include <exception>

namespace ostrel {

namespace {

// Scheme, host and port: what a log line may say of an address.
std::string origin(const std::string& url) {
    // Path and query are dropped; a port is kept only when the address names one, as in ":8443".
    const auto parsed = URL::parse(url);
    if (!parsed) {
        return "the site";
    }
    return parsed->scheme() + "://" + parsed->host() +
           (parsed->port() ? ":" + std::to_string(*parsed->port()) : std::string());
}

} // namespace

SiteClient::SiteClient(std::shared_ptr<BlockingCalls> calls, std::shared_ptr<MainThread> mainThread,
                       Send send)
    : calls_(std::move(calls)), mainThread_(std::move(mainThread)), send_(std::move(send)) {}

void SiteClient::post(SitePost::Request request, Done done) {
    calls_->run(
        [send = send_, mainThread = mainThread_, request = std::move(request), done = std::move(done)] {
            std::optional<SitePost::Answer> answer;
            try {
                answer = send(request);
            } catch (const std::exception& failure) {
                ShellLog::error("no answer from " + origin(request.url) + ": " + failure.what());
            }
            // After a caught exception the answer is still empty, and done runs all the same.
            mainThread->post([done, answer = std::move(answer)] { done(answer); });
        });
}

} // namespace ostrel
