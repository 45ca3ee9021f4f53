/*
 * Runs one core process at a time and turns what happens to it into states, log lines and
 * messages. launch() spawns the core, then reader threads pass its output through handOver() to
 * drainOutput(), and a waiter thread passes its exit to handleExit(), which ends, relaunches or
 * goes on to failAttempt(). The shared state is touched on queue_; other threads hold weak
 * pointers and post work there. launch() and stop() each advance the queue's generation, which
 * drops timers left from earlier attempts. stop() runs on its caller's thread, because it blocks
 * while the queue must keep working.
 */
#include "supervision/CoreSupervisor.hpp"

#include "base/BundleIdentifier.hpp"
#include "base/PipeWrite.hpp"
#include "launch/LaunchSecrets.hpp"
#include "launch/LineReader.hpp"
#include "launch/PortPicker.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace ostrel {

using namespace std::chrono_literals;

namespace {

constexpr int tokenBytes = 32;
// Seconds the lifeline gives a group before SIGTERM. A shell-boot core can end by itself when its
// standard input closes, so it gets time to do so; a legacy core may not react to that and is
// signalled without delay.
constexpr int shellLifelineGrace = 6;
constexpr int legacyLifelineGrace = 0;
constexpr std::string_view tokenPlaceholder = "[token]";

// Signalled once, when the core has been reaped; stop() waits on it with time-outs.
class ExitSignal {
public:
    void signal() {
        {
            std::lock_guard lock(mutex_);
            exited_ = true;
        }
        changed_.notify_all();
    }

    // Returns false on time-out. The flag is tested before sleeping, so a core reaped before the
    // call returns true at once, and a spurious wake-up does not count as an exit.
    bool waitFor(std::chrono::duration<double> timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return exited_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool exited_ = false;
};

// Replaces each occurrence of the token. An empty token must return early, since it would match
// everywhere and the loop would insert placeholders without end. The search resumes behind the
// placeholder: with token "abc", "key=abc!" becomes "key=[token]!" and the next search starts at 4
// + 7 = 11, on the "!".
std::string redact(std::string line, const std::string& token) {
    if (token.empty()) {
        return line;
    }
    for (auto at = line.find(token); at != std::string::npos;
         at = line.find(token, at + tokenPlaceholder.size())) {
        line.replace(at, token.size(), tokenPlaceholder);
    }
    return line;
}

std::string_view bootNote(BootProtocol boot) {
    return boot == BootProtocol::shell ? "--boot-stdin" : "legacy boot";
}

} // namespace

// The record of one launched core. current_ owns it, while timers and threads hold it weakly, and
// handlers compare its pointer with current_ to recognise events from a core that has since been
// replaced or stopped.
struct CoreSupervisor::Running {
    std::shared_ptr<SpawnedProcess> process;
    std::string token;
    int requestedPort = 0;
    BootProtocol boot = BootProtocol::shell;
    std::chrono::steady_clock::time_point startedAt;
    // Shared with the thread that reaps the core, which must not keep the record alive.
    std::shared_ptr<ExitSignal> exited = std::make_shared<ExitSignal>();
    bool ready = false;
    std::vector<std::string> earlyLines;
    std::shared_ptr<SpawnedProcess> lifeline;
};

// The supervisor must live in a shared_ptr: without one weak_from_this() is empty and posted work
// would be dropped. make_shared cannot reach the private constructor, hence the plain new.
std::shared_ptr<CoreSupervisor> CoreSupervisor::make(SupervisorConfig config) {
    return std::shared_ptr<CoreSupervisor>(new CoreSupervisor(std::move(config)));
}

// Without a configured protocol the first launch tries the shell protocol; handleExit() may later
// switch boot_ to legacy.
CoreSupervisor::CoreSupervisor(SupervisorConfig config)
    : config_(std::move(config)), queue_(std::string(bundleIdentifier) + ".supervisor"),
      boot_(config_.boot.value_or(BootProtocol::shell)) {}

void CoreSupervisor::setHandlers(StateHandler state, LogHandler log, MessageHandler message) {
    queue_.sync([&] {
        onState_ = std::move(state);
        onLog_ = std::move(log);
        onMessage_ = std::move(message);
    });
}

// Also cuts a back-off short: with no core present it launches now, and the new generation drops
// the pending restart, so the two cannot both launch. With a core present it just clears the flag
// and the count.
void CoreSupervisor::start() {
    postWithSelf([](CoreSupervisor& self) {
        self.stopping_ = false;
        self.failures_ = 0;
        if (!self.current_) {
            self.launch();
        }
    });
}

CoreState CoreSupervisor::currentState() {
    return queue_.sync([this] { return state_; });
}

std::vector<std::string> CoreSupervisor::recentLog() {
    return queue_.sync([this] { return std::vector<std::string>(log_.begin(), log_.end()); });
}

// Empty between attempts, when no core is present.
std::optional<pid_t> CoreSupervisor::pid() {
    return queue_.sync([this]() -> std::optional<pid_t> {
        return current_ ? std::optional(current_->process->pid) : std::nullopt;
    });
}

// Runs on the queue. Advancing the generation first disarms the previous attempt's ready time-out
// and restart timer. The attempt number is failures_ + 1, so a fresh start with 0 failures reports
// attempt 1.
void CoreSupervisor::launch() {
    const Generation generation = queue_.advanceGeneration();
    report({CoreState::Starting{failures_ + 1}});

    int port = 0;
    try {
        port = PortPicker::freeLoopbackPort();
    } catch (const std::system_error& error) {
        // A failure before the spawn counts like a crash: it goes through the same back-off and
        // the same limit.
        failAttempt(generation, "no free port on 127.0.0.1 (" + error.code().message() + ")");
        return;
    }
    std::string token = LaunchSecrets::makeToken(tokenBytes);
    // Asked for at each launch, so a restart uses the keys the callback returns at that time.
    const ProviderKeys secrets = config_.secrets ? config_.secrets() : ProviderKeys{};
    const CoreLaunchSpec spec =
        CoreLaunchSpec::make(config_.source, port, token, secrets, config_.baseEnvironment, boot_);

    std::shared_ptr<SpawnedProcess> process;
    try {
        process = ProcessSpawner::spawn(spec.executable, spec.arguments, spec.environment,
                                        SpawnOptions{.currentDirectory = spec.currentDirectory});
    } catch (const std::system_error& error) {
        failAttempt(generation,
                    "could not start " + spec.executable.filename().string() + ": " + error.code().message());
        return;
    }

    auto running = std::make_shared<Running>();
    running->process = process;
    running->token = std::move(token);
    running->requestedPort = port;
    running->boot = boot_;
    running->startedAt = std::chrono::steady_clock::now();
    // Set before the first log line, so that appendToLog() files the lines that follow under this
    // core's early lines too.
    current_ = running;

    log("shell: started the core (pid " + std::to_string(process->pid) + ", port " + std::to_string(port) +
        ", " + std::string(bootNote(running->boot)) + ")");
    // Started before the boot line is written, so the core is already watched while the shell may
    // block on the pipe. The core's pid doubles as its process group number.
    if (config_.lifeline) {
        running->lifeline = spawnLifeline(
            process->pid, running->boot == BootProtocol::shell ? shellLifelineGrace : legacyLifelineGrace);
    }
    // Standard input stays open afterwards: closing it is how the shell asks the core to stop.
    if (!PipeWrite::writeAllWithoutSigpipe(process->stdinPipe->descriptor(), spec.stdinPayload)) {
        log("shell: could not write the boot line to the core");
    }
    startReaders(running, generation);
    startWaiter(running, generation);
    // The generation tag drops this timer after a stop or a relaunch, and the weak pointer keeps
    // it from holding the record alive for the whole time-out.
    postWithSelf(config_.readyTimeout, generation,
                 [weakRunning = std::weak_ptr(running)](CoreSupervisor& self) {
                     if (auto stillRunning = weakRunning.lock()) {
                         self.handleReadyTimeout(stillRunning);
                     }
                 });
}

// The callbacks run on the reader threads and may outlive the record, so they carry their own copy
// of the token for redaction. Standard output can hold messages and is parsed; standard error is
// treated as plain log text.
void CoreSupervisor::startReaders(const std::shared_ptr<Running>& running, Generation generation) {
    const std::weak_ptr<CoreSupervisor> weakSelf = weak_from_this();
    const std::weak_ptr<Running> weakRunning = running;
    LineReader::make(running->process->stdoutPipe, [weakSelf, weakRunning, token = running->token,
                                                    generation](std::string line) {
        if (auto self = weakSelf.lock()) {
            self->handleStdoutLine(std::move(line), weakRunning, token, generation);
        }
    })->start("core-stdout");
    LineReader::make(running->process->stderrPipe, [weakSelf, token = running->token](std::string line) {
        if (auto self = weakSelf.lock()) {
            self->handOver({redact(std::move(line), token), {}});
        }
    })->start("core-stderr");
}

void CoreSupervisor::startWaiter(const std::shared_ptr<Running>& running, Generation generation) {
    std::thread([weakSelf = weak_from_this(), weakRunning = std::weak_ptr(running), exited = running->exited,
                 pid = running->process->pid, generation] {
        pthread_setname_np(pthread_self(), "core-wait");
        const int status = ProcessSpawner::waitForExit(pid);
        // Signalled directly, not through the queue, and before the supervisor is looked up, so a
        // waiting stop() wakes without the 0.2 s delay below.
        exited->signal();
        if (auto self = weakSelf.lock()) {
            // Give the readers 0.2 s to deliver the core's last lines before the exit is handled,
            // so the failure log shows what the core said as it died.
            self->postWithSelf(0.2s, [weakRunning, generation, status](CoreSupervisor& supervisor) {
                if (auto exitedRunning = weakRunning.lock()) {
                    supervisor.handleExit(exitedRunning, generation, status);
                }
            });
        }
    }).detach();
}

// Runs on the reader thread. Text that is no message becomes a redacted log line; ready reports
// and other known messages become work. Both go through the same inbox, so a message is handled
// after the lines the core printed before it.
void CoreSupervisor::handleStdoutLine(std::string line, const std::weak_ptr<Running>& running,
                                      const std::string& token, Generation generation) {
    const auto message = CoreMessage::parse(line);
    if (!message) {
        handOver({redact(std::move(line), token), {}});
        return;
    }
    if (const auto* unknown = std::get_if<CoreMessage::Unknown>(&message->value)) {
        // The type comes from the core, so it is redacted like any other core text.
        handOver({"shell: ignored a core message of type " + redact(unknown->type, token), {}});
        return;
    }
    if (const auto* ready = std::get_if<CoreMessage::Ready>(&message->value)) {
        handOver({{}, [running, generation, port = ready->port](CoreSupervisor& self) {
                      if (auto reporting = running.lock()) {
                          self.handleReady(reporting, generation, port);
                      }
                  }});
        return;
    }
    handOver({{}, [running, message = *message](CoreSupervisor& self) {
                  const auto sender = running.lock();
                  // Checked when the work runs, not when the line is read: a message still queued
                  // when its core is replaced or stopped is dropped.
                  if (sender && sender == self.current_ && self.onMessage_) {
                      self.onMessage_(message);
                  }
              }});
}

// Ignores a second ready report, and one that arrives once stop() has advanced the generation, so
// a stopping core is not announced as running. The port the core reports wins over the one
// requested.
void CoreSupervisor::handleReady(const std::shared_ptr<Running>& running, Generation generation, int port) {
    if (generation != queue_.generation() || running != current_ || running->ready) {
        return;
    }
    running->ready = true;
    if (port != running->requestedPort) {
        log("shell: the core reports port " + std::to_string(port) + ", asked for " +
            std::to_string(running->requestedPort) + "; using " + std::to_string(port));
    }
    report({CoreState::Running{port, running->token, running->boot}});
}

void CoreSupervisor::handleReadyTimeout(const std::shared_ptr<Running>& running) {
    if (running != current_ || running->ready) {
        return;
    }
    log("shell: the core did not report ready within " +
        std::to_string(static_cast<long long>(config_.readyTimeout.count())) + "s");
    // Only kills. The waiter then sees the exit and handleExit() counts the failure; calling
    // failAttempt() here as well would count it twice.
    running->process->signalGroup(SIGKILL);
}

// The group is killed before the check against current_, so children of an already replaced core
// are ended too.
void CoreSupervisor::handleExit(const std::shared_ptr<Running>& running, Generation generation, int status) {
    // Whatever the core left behind in its group ends with it.
    running->process->signalGroup(SIGKILL);
    if (running->lifeline) {
        running->lifeline->signalGroup(SIGKILL);
    }
    if (running != current_) {
        return;
    }
    current_.reset();
    // An exit during a stop is expected: it is not counted as a failure and starts no back-off.
    if (stopping_ || generation != queue_.generation()) {
        report({CoreState::Stopped{}});
        return;
    }
    // Falls back only if the core never became ready, the configuration forces no protocol and the
    // early lines show the flag was refused. The relaunch is immediate and not counted as a
    // failure. It cannot loop, because boot_ is then legacy and this condition no longer holds.
    if (!running->ready && running->boot == BootProtocol::shell && !config_.boot &&
        coreRejectedBootFlag(running->earlyLines)) {
        log("shell: the core does not know --boot-stdin yet; using the legacy boot");
        boot_ = BootProtocol::legacy;
        launch();
        return;
    }
    const std::string description = ProcessSpawner::describe(status);
    log("shell: the core exited unexpectedly (" + description + ")");
    // The time runs from the launch, not from the ready report. After a long healthy run with 3
    // failures on record, the count goes to 0 and failAttempt() makes it 1, so the next launch is
    // attempt 2 with the shortest history. A core that dies soon after being ready keeps adding to
    // the count.
    if (running->ready && std::chrono::steady_clock::now() - running->startedAt >= config_.healthyAfter) {
        failures_ = 0;
    }
    failAttempt(generation, "the core exited (" + description + ")");
}

// With a limit of 5, failures 1 to 4 each schedule a restart, announced as attempts 2 to 5, and
// the fifth gives up. A limit of 0 or 1 gives up on the first failure.
void CoreSupervisor::failAttempt(Generation generation, const std::string& reason) {
    ++failures_;
    if (failures_ >= config_.maxFailures) {
        // The short delay lets lines still on their way from the readers reach the ring before it is copied.
        postWithSelf(
            100ms, generation,
            [message = "Ostrel Code could not start its core: " + reason + "."](CoreSupervisor& self) {
                if (self.stopping_) {
                    return;
                }
                // Takes the newest lines: the last 40 of 300, or all 12 of 12. Without the minimum
                // the iterator would step back past the start of the ring.
                const auto kept = std::min(self.log_.size(), failureLogLines);
                self.report({CoreState::Failed{
                    message, {self.log_.end() - static_cast<long>(kept), self.log_.end()}}});
            });
        return;
    }
    // The back-off receives the number of failures so far, 1 after the first. The attempt reported
    // here equals the one launch() will report, as both are failures_ + 1.
    const auto delay = config_.backoff(failures_);
    report({CoreState::WaitingToRestart{delay.count(), failures_ + 1}});
    postWithSelf(delay, generation, [](CoreSupervisor& self) {
        if (!self.stopping_ && !self.current_) {
            self.launch();
        }
    });
}

void CoreSupervisor::stop() {
    // Setting the flag, advancing the generation and reading current_ form one step on the queue,
    // so no launch can slip in between. A restart that was waiting is dropped by the new
    // generation.
    const auto running = queue_.sync([this] {
        stopping_ = true;
        queue_.advanceGeneration();
        return current_;
    });
    if (!running) {
        queue_.sync([this] { report({CoreState::Stopped{}}); });
        return;
    }
    log("shell: stopping the core");
    running->process->stdinPipe->close();
    // A shell-boot core ends on end of file; a legacy core may not know that convention.
    if (running->boot == BootProtocol::legacy) {
        running->process->signalGroup(SIGTERM);
    }
    // Escalates in steps: the stop time-out for a voluntary end, 1 s after SIGTERM, then 2 s after
    // SIGKILL. Each wait ends as soon as the waiter has reaped the core.
    if (!running->exited->waitFor(config_.stopTimeout)) {
        log("shell: the core did not stop in time, ending its process group");
        running->process->signalGroup(SIGTERM);
        if (!running->exited->waitFor(1s)) {
            running->process->signalGroup(SIGKILL);
            running->exited->waitFor(2s);
        }
    }
    // The wait covers the core process alone; children it left in the group may still be running.
    running->process->signalGroup(SIGKILL);
    // The watchdog's job is over. Left running, it could later signal an unrelated group that had
    // been given the same number.
    if (running->lifeline) {
        running->lifeline->signalGroup(SIGKILL);
    }
    // handleExit() may have cleared the record already, so it is reset only if it is still this
    // core's.
    queue_.sync([this, &running] {
        if (current_ == running) {
            current_.reset();
        }
        report({CoreState::Stopped{}});
    });
}

void CoreSupervisor::report(CoreState state) {
    state_ = std::move(state);
    if (onState_) {
        onState_(state_);
    }
}

// On the queue the line is appended at once and keeps its place among the steps around it; from
// another thread, as in stop(), it is posted.
void CoreSupervisor::log(std::string line) {
    if (queue_.isCurrent()) {
        appendToLog(std::move(line));
    } else {
        postWithSelf([line = std::move(line)](CoreSupervisor& self) { self.appendToLog(line); });
    }
}

void CoreSupervisor::appendToLog(std::string line) {
    // Kept apart from the ring, so a small log capacity cannot push out the lines handleExit()
    // needs to recognise a refused flag.
    if (current_ && !current_->ready && current_->earlyLines.size() < earlyLineLimit) {
        current_->earlyLines.push_back(line);
    }
    // A negative capacity counts as 0; cast directly it would become a huge size. With 0 nothing
    // is stored, but the handler still gets each line.
    const auto capacity = static_cast<std::size_t>(std::max(config_.logCapacity, 0));
    if (capacity == 0) {
        if (onLog_) {
            onLog_(line);
        }
        return;
    }
    // Makes room before adding: at capacity 3, a ring of a, b, c becomes b, c, d.
    while (log_.size() >= capacity) {
        log_.pop_front();
    }
    // The ring keeps the line; the handler reads it there.
    log_.push_back(std::move(line));
    if (onLog_) {
        onLog_(log_.back());
    }
}

// Called on reader threads, never on the queue, whose drain is what ends the wait. The size is
// tested before the line is added, so one line may pass the limit, and a line longer than 1 MiB
// still gets through instead of waiting forever.
void CoreSupervisor::handOver(Output output) {
    bool wasEmpty = false;
    {
        std::unique_lock lock(inbox_.mutex);
        inbox_.drained.wait(lock, [this] { return inbox_.bytes < maxOutputBytes; });
        wasEmpty = inbox_.items.empty();
        inbox_.bytes += output.line.size();
        inbox_.items.push_back(std::move(output));
    }
    // Items added before the drain runs are taken along by it, so only the one that found the
    // inbox empty has to post.
    if (wasEmpty) {
        postWithSelf([](CoreSupervisor& self) { self.drainOutput(); });
    }
}

void CoreSupervisor::drainOutput() {
    std::vector<Output> batch;
    {
        std::lock_guard lock(inbox_.mutex);
        // Swapping keeps the lock short: the readers can fill the next batch while handlers run on
        // this one. All waiters are woken, since both readers may be blocked.
        batch.swap(inbox_.items);
        inbox_.bytes = 0;
    }
    inbox_.drained.notify_all();
    for (auto& output : batch) {
        if (output.work) {
            output.work(*this);
        } else {
            appendToLog(std::move(output.line));
        }
    }
}

// The weak pointer keeps queued work from prolonging the supervisor's life. If the lock taken here
// turns out to be the last owner, the supervisor is destroyed on the queue's own thread, a case
// ~SerialExecutor() handles.
void CoreSupervisor::postWithSelf(Work work) {
    queue_.post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

void CoreSupervisor::postWithSelf(SerialExecutor::Seconds delay, Work work) {
    queue_.postAfter(delay, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// The generation is compared when the work comes due, so advancing it cancels work already queued.
void CoreSupervisor::postWithSelf(SerialExecutor::Seconds delay, Generation generation, Work work) {
    queue_.postAfter(delay, generation, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// Signal 0 only tests whether the group exists, and the script exits as soon as it does not. With
// a grace of 6 it checks once a second for 6 s, sends SIGTERM, checks 4 times at 0.5 s intervals,
// then sends SIGKILL. With 0 the first loop is skipped.
const std::string& CoreSupervisor::lifelineScript() {
    // dash, Debian's /bin/sh, refuses "kill -0 -- -PGID"; the "-s" form works there and in bash alike.
    static const std::string script =
        "read -r _\n"
        "i=0\n"
        "while [ \"$i\" -lt \"$2\" ]; do kill -s 0 -- -\"$1\" 2>/dev/null || exit 0; "
        "sleep 1; i=$((i+1)); done\n"
        "kill -s 0 -- -\"$1\" 2>/dev/null || exit 0\n"
        "kill -s TERM -- -\"$1\" 2>/dev/null\n"
        "j=0\n"
        "while [ \"$j\" -lt 4 ]; do kill -s 0 -- -\"$1\" 2>/dev/null || exit 0; "
        "sleep 0.5; j=$((j+1)); done\n"
        "kill -s KILL -- -\"$1\" 2>/dev/null\n"
        "exit 0";
    return script;
}

std::shared_ptr<SpawnedProcess> CoreSupervisor::spawnLifeline(pid_t processGroup, int graceSeconds) {
    SpawnOptions options;
    options.outputToNull = true;
    std::shared_ptr<SpawnedProcess> lifeline;
    try {
        // After -c and the script, the shell takes the next argument as $0, so the name fills that
        // slot and the group and the grace arrive as $1 and $2.
        lifeline = ProcessSpawner::spawn("/bin/sh",
                                         {"-c", lifelineScript(), "ostrel-code-lifeline",
                                          std::to_string(processGroup), std::to_string(graceSeconds)},
                                         {{"PATH", "/usr/bin:/bin"}}, options);
    } catch (const std::system_error&) {
        // The core then runs without a watchdog; handleExit() and stop() check for null.
        return nullptr;
    }
    // Reaped on a thread of its own so that it never lingers as a zombie.
    std::thread([pid = lifeline->pid] { ProcessSpawner::waitForExit(pid); }).detach();
    return lifeline;
}

} // namespace ostrel
