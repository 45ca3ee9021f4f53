#include "app/core/CoreLifecycle.hpp"

#include "app/runtime/ShellLog.hpp"
#include "app/windows/StatusModel.hpp"
#include "base/BundleIdentifier.hpp"

#include <utility>

namespace ostrel {

namespace {

std::string describe(const CoreSource& source) {
    if (const auto* deno = std::get_if<CoreSource::DenoTask>(&source.value)) {
        return "core: deno task start in " + deno->repoRoot.string();
    }
    const auto& binary = std::get<CoreSource::Binary>(source.value);
    return "core: " + binary.executable.string() + ", web UI: " + binary.webDir.string();
}

} // namespace

std::shared_ptr<CoreLifecycle> CoreLifecycle::make(Environment env,
                                                   std::optional<std::filesystem::path> resources,
                                                   Services services, Handlers handlers) {
    return std::shared_ptr<CoreLifecycle>(
        new CoreLifecycle(std::move(env), std::move(resources), std::move(services), std::move(handlers)));
}

CoreLifecycle::CoreLifecycle(Environment env, std::optional<std::filesystem::path> resources,
                             Services services, Handlers handlers)
    : env_(std::move(env)), resources_(std::move(resources)), services_(std::move(services)),
      handlers_(std::move(handlers)), executor_(std::string(bundleIdentifier) + ".lifecycle") {}

void CoreLifecycle::start() {
    std::optional<CoreSource> source;
    try {
        source = CoreLocator::locate(env_, resources_, services_.files);
    } catch (const CoreLocatorError& error) {
        ShellLog::error(error.message());
        handlers_.notFound(error.message());
        return;
    }
    ShellLog::info(describe(*source));

    // Every launch reads the keys anew, so a core started after a key changed gets the new one.
    SupervisorConfig config(*source, env_, services_.keys());
    auto supervisor = services_.superviseCore(std::move(config));
    // A new supervisor has no launch under way, so waiting for its thread here costs nothing.
    supervisor->setHandlers(
        [weak = weak_from_this(), mainThread = services_.mainThread](const CoreState& state) {
            mainThread->post([weak, state] {
                // Once the app quits, the core is being stopped on purpose: what it reports on the way
                // out would only reload a page or redraw the overlay of a window that is going.
                if (const auto self = weak.lock(); self && !self->isQuitting()) {
                    self->handlers_.stateChanged(state);
                }
            });
        },
        [](const std::string& line) { ShellLog::coreLine(line); },
        [weak = weak_from_this(), mainThread = services_.mainThread](const CoreMessage& message) {
            mainThread->post([weak, message] {
                if (const auto self = weak.lock(); self && !self->isQuitting()) {
                    self->handlers_.message(message);
                }
            });
        });
    supervisor_ = std::move(supervisor);
    supervisor_->start();
}

void CoreLifecycle::restart() {
    if (!supervisor_) {
        start();
        return;
    }
    ShellLog::info("restarting the core on request");
    // The stop waits for the core to end, up to 13.5 seconds: never on the main thread.
    executor_.post([this, supervisor = supervisor_] {
        supervisor->stop();
        // Under the lock, so that a quit either comes first and prevents the start, or comes after it
        // and stops the core it started.
        std::lock_guard lock(quitMutex_);
        if (!quitting_) {
            supervisor->start();
        }
    });
}

void CoreLifecycle::startAgain() {
    if (supervisor_) {
        supervisor_->start();
    }
}

void CoreLifecycle::stopForQuit() {
    {
        std::lock_guard lock(quitMutex_);
        quitting_ = true;
    }
    if (supervisor_) {
        // Behind any restart on request that is under way, so that its stop has ended first.
        executor_.sync([&supervisor = supervisor_] { supervisor->stop(); });
    }
}

bool CoreLifecycle::isQuitting() {
    std::lock_guard lock(quitMutex_);
    return quitting_;
}

void CoreLifecycle::recentLog(std::function<void(std::string text)> done) {
    if (!supervisor_) {
        done("");
        return;
    }
    // The supervisor's thread may be busy stopping a core for seconds.
    services_.blockingCalls->run(
        [mainThread = services_.mainThread, supervisor = supervisor_, done = std::move(done)]() mutable {
            auto text = StatusModel::logText(supervisor->recentLog());
            mainThread->post([done = std::move(done), text = std::move(text)] { done(text); });
        });
}

void CoreLifecycle::bindMenu(MenuActions& menu, Desktop& desktop) {
    const std::weak_ptr<CoreLifecycle> weak = weak_from_this();
    menu.bind(MenuCommand::restartCore, [weak] {
        if (const auto self = weak.lock()) {
            self->restart();
        }
    });
    menu.bind(MenuCommand::copyCoreLog, [weak, &desktop] {
        if (const auto self = weak.lock()) {
            self->recentLog([&desktop](const std::string& text) { desktop.copyText(text); });
        }
    });
}

} // namespace ostrel
