/*
 * Asks the core for its health through blockingCalls and logs the answer on the main thread. A
 * generation number ties each answer to the check that asked for it, so one that arrives after a
 * later check or forget is dropped.
 */
#include "app/core/CoreHealth.hpp"

#include "app/runtime/ShellLog.hpp"

#include <exception>
#include <string>
#include <utility>

namespace ostrel {

namespace {

// A missing version, or one that is not a string, becomes "?": {"version": 7} gives "core health:
// version ?" and still counts as healthy.
std::string healthLine(const nlohmann::json& health) {
    const auto version = health.find("version");
    return "core health: version " +
           (version != health.end() && version->is_string() ? version->get<std::string>() : "?");
}

} // namespace

std::shared_ptr<CoreHealth> CoreHealth::make(std::shared_ptr<MainThread> mainThread,
                                             std::shared_ptr<BlockingCalls> blockingCalls) {
    return std::shared_ptr<CoreHealth>(new CoreHealth(std::move(mainThread), std::move(blockingCalls)));
}

CoreHealth::CoreHealth(std::shared_ptr<MainThread> mainThread, std::shared_ptr<BlockingCalls> blockingCalls)
    : mainThread_(std::move(mainThread)), blockingCalls_(std::move(blockingCalls)) {}

void CoreHealth::forget() {
    ++generation_;
}

void CoreHealth::check(const CoreClient& client) {
    // Outdates any earlier check: if that one captured generation 1, this one captures 2, and the
    // late answer no longer matches.
    forget();
    blockingCalls_->run(
        [weak = weak_from_this(), mainThread = mainThread_, client, generation = generation_] {
            std::string line;
            bool healthy = true;
            try {
                line = healthLine(client.health());
            } catch (const std::exception& error) {
                healthy = false;
                line = std::string("core health check failed: ") + error.what();
            }
            mainThread->post([weak, generation, line, healthy] {
                const auto self = weak.lock();
                if (!self || self->generation_ != generation) {
                    return;
                }
                healthy ? ShellLog::info(line) : ShellLog::error(line);
            });
        });
}

} // namespace ostrel
