#pragma once

#include "launch/CoreMessage.hpp"
#include "launch/ProcessSpawner.hpp"
#include "supervision/CoreState.hpp"
#include "supervision/SerialExecutor.hpp"
#include "supervision/SupervisorConfig.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Owns the life of the core process: launches it with a fresh port and token, hands over the boot data,
// watches its output, waits for the ready report, restarts it with back-off, gives up after too many
// failures in a row, and stops it in order. Every core gets a lifeline watchdog that ends its process
// group if the shell dies without stopping it.
//
// All state lives on one serial executor; the three handlers are called there, one at a time.
class CoreSupervisor : public std::enable_shared_from_this<CoreSupervisor> {
public:
    using StateHandler = std::function<void(const CoreState&)>;
    using LogHandler = std::function<void(const std::string& line)>;
    using MessageHandler = std::function<void(const CoreMessage&)>;

    // Lines of the failure log handed out with the failed state.
    static constexpr std::size_t failureLogLines = 40;
    // Lines kept per core, before it is ready, to recognise a refused boot flag.
    static constexpr std::size_t earlyLineLimit = 50;

    static std::shared_ptr<CoreSupervisor> make(SupervisorConfig config);

    CoreSupervisor(const CoreSupervisor&) = delete;
    CoreSupervisor& operator=(const CoreSupervisor&) = delete;

    const SupervisorConfig& config() const noexcept { return config_; }

    // Replaces all three handlers at once. Waits for the supervisor's thread: never call it from a handler.
    void setHandlers(StateHandler state, LogHandler log, MessageHandler message);

    // Clears the failure count and launches a core unless one is present. Returns at once.
    void start();
    void retry() { start(); }

    // Stops the core in order and returns once the state is stopped: closes its standard input, waits
    // up to the stop time-out, then ends its process group with SIGTERM and SIGKILL. Blocks up to the
    // stop time-out plus 3 seconds. Never call it from a handler.
    void stop();

    // Read on the supervisor's thread; never call them from a handler.
    CoreState currentState();
    std::vector<std::string> recentLog();
    std::optional<pid_t> pid();

    // Starts a watchdog shell script that waits for end of file on its standard input (the shell's death),
    // gives the group graceSeconds to vanish, then sends SIGTERM and, 2 seconds later, SIGKILL to it.
    // Null if the watchdog could not be started.
    static std::shared_ptr<SpawnedProcess> spawnLifeline(pid_t processGroup, int graceSeconds);

    // The watchdog's script, for /bin/sh -c; $1 is the process group, $2 the grace in seconds.
    static const std::string& lifelineScript();

private:
    struct Running;
    using Generation = SerialExecutor::Generation;
    using Work = std::function<void(CoreSupervisor&)>;

    // What the reader threads hand over, in the order they read it: a line to log, or work to run.
    struct Output {
        std::string line;
        Work work;
    };
    // The hand-over from the readers to the executor. Readers append and schedule one drain when it was
    // empty, so a chatty core costs one wake-up per batch, not per line; they block while it holds more
    // than maxOutputBytes, which bounds the shell's memory whatever the core writes (the pipe then
    // slows the core down).
    struct OutputInbox {
        std::mutex mutex;
        std::condition_variable drained;
        std::vector<Output> items;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t maxOutputBytes = 1 << 20;

    explicit CoreSupervisor(SupervisorConfig config);

    void launch();
    void startReaders(const std::shared_ptr<Running>& running, Generation generation);
    void startWaiter(const std::shared_ptr<Running>& running, Generation generation);
    void handleStdoutLine(std::string line, const std::weak_ptr<Running>& running, const std::string& token,
                          Generation generation);
    void handleReady(const std::shared_ptr<Running>& running, Generation generation, int port);
    void handleReadyTimeout(const std::shared_ptr<Running>& running);
    void handleExit(const std::shared_ptr<Running>& running, Generation generation, int status);
    void failAttempt(Generation generation, const std::string& reason);
    void report(CoreState state);
    void log(std::string line);
    void appendToLog(std::string line);
    void handOver(Output output);
    void drainOutput();
    // Runs work on the executor with this supervisor, as long as it still exists.
    void postWithSelf(Work work);
    void postWithSelf(SerialExecutor::Seconds delay, Work work);
    void postWithSelf(SerialExecutor::Seconds delay, Generation generation, Work work);

    const SupervisorConfig config_;
    SerialExecutor queue_;

    // Everything below belongs to queue_.
    StateHandler onState_;
    LogHandler onLog_;
    MessageHandler onMessage_;
    CoreState state_;
    int failures_ = 0;
    bool stopping_ = false;
    std::shared_ptr<Running> current_;
    std::deque<std::string> log_;
    BootProtocol boot_;

    OutputInbox inbox_;
};

} // namespace ostrel
