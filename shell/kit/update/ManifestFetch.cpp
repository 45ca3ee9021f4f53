/*
 * Downloads the update manifest into memory and turns each expected way of failing into a value of
 * Outcome. HTTPGet::get drives a Collector, which stops the transfer by throwing; fetch catches
 * those exceptions and then sorts the remaining cases by HTTP status.
 */
#include "update/ManifestFetch.hpp"

#include "base/CurlError.hpp"
#include "update/HTTPGet.hpp"

#include <stdexcept>

namespace ostrel::ManifestFetch {

namespace {

// A manifest is a few hundred bytes; a larger answer is not one.
constexpr std::size_t maxManifestBytes = 1024 * 1024;

// A type of its own lets fetch report an oversized answer as the server's fault, while Abandoned
// counts as transport.
struct TooLarge : std::runtime_error {
    TooLarge() : std::runtime_error("the update manifest is too large") {}
};

struct Abandoned : std::runtime_error {
    Abandoned() : std::runtime_error("the check was abandoned") {}
};

class Collector final : public HTTPGet::Receiver {
public:
    explicit Collector(const std::atomic<bool>* abandon) : abandon_(abandon) {}

    // Refuses by the announced length before any body is stored. The length may be absent, so
    // receive checks the running total as well.
    void begin(std::optional<std::uint64_t> length) override {
        if (length && *length > maxManifestBytes) {
            throw TooLarge();
        }
    }
    void receive(std::string_view bytes) override {
        // Tested before appending, so body never exceeds 1048576 bytes; exactly that many still
        // pass.
        if (body.size() + bytes.size() > maxManifestBytes) {
            throw TooLarge();
        }
        body.append(bytes);
    }
    void poll() override {
        if (abandon_ && *abandon_) {
            throw Abandoned();
        }
    }
    std::string body;

private:
    const std::atomic<bool>* abandon_;
};

} // namespace

// The flag behind abandon must outlive the call, since poll reads it during the transfer.
// Exceptions other than the three caught here pass to the caller.
Outcome fetch(const std::string& url, const std::atomic<bool>* abandon) {
    Collector collector(abandon);
    long status = 0;
    try {
        status = HTTPGet::get(url, {.total = std::chrono::seconds(20), .stall = std::chrono::seconds(20)},
                              collector);
    } catch (const TooLarge& error) {
        return Failure{Failure::Kind::server, error.what()};
    } catch (const Abandoned& error) {
        return Failure{Failure::Kind::transport, error.what()};
    } catch (const CurlFailure& error) {
        return Failure{Failure::Kind::transport, error.what()};
    }
    switch (status) {
    case 200:
        if (auto manifest = UpdateManifest::decode(collector.body)) {
            return std::move(*manifest);
        }
        return Failure{Failure::Kind::server, "the update manifest does not decode"};
    case 404:
        return Missing{};
    case 0:
        return Failure{Failure::Kind::server, "the site's answer is not HTTP"};
    default:
        return Failure{Failure::Kind::server, "the site answered HTTP " + std::to_string(status)};
    }
}

} // namespace ostrel::ManifestFetch
