/*
 * Drives a real CoreSupervisor against small shell scripts that play the core, and checks the
 * states, log lines and messages it reports. Each test joins script pieces into a core, starts a
 * supervisor on it through the fixture and waits on the Recorder, which collects the callbacks
 * under a lock. Scripts leave evidence such as their arguments, boot line and signals as files in
 * the test's folder. The order of the pieces matters: a trap has to be set before the script
 * reports ready, or a stop could arrive before it. Teardown stops the supervisor and checks that
 * no started process group is left.
 */
#include "supervision/CoreSupervisor.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

// Pieces of the fake cores: /bin/sh scripts that keep the core's side of the contract in various ways.
// $1 is "--port", $2 the port, $3 the boot flag; D is the test's folder.
constexpr const char* readBootLine = R"sh(IFS= read -r boot
printf '%s\n' "$boot" > "$D/boot"
printf '%s\n' "$*" > "$D/args"
token=$(printf '%s' "$boot" | sed 's/.*"token":"\([^"]*\)".*/\1/')
printf '%s\n' "$token" >> "$D/tokens"
)sh";
// Reports the port that was asked for, so a core built with this piece runs on the requested port.
constexpr const char* reportReady = R"sh(printf '{"t":"ready","port":%s}\n' "$2"
)sh";
// The trap only notes the signal and the script carries on, so SIGTERM does not end this core.
constexpr const char* recordTerm = R"sh(trap 'echo term >> "$D/term"' TERM
)sh";
constexpr const char* recordTermAndExit = R"sh(trap 'echo term >> "$D/term"; exit 0' TERM
)sh";
// Reads until its input is closed, then leaves by itself: the polite way to stop.
constexpr const char* exitAtEndOfInput = R"sh(while IFS= read -r _; do :; done
exit 0
)sh";
// The sleep runs in the background because a shell runs a trap only after its foreground command
// has ended, whereas wait is interrupted by the signal at once. This loop never reads input, so
// closing the input does not end it.
constexpr const char* runUntilKilled = R"sh(while :; do sleep 1000 & wait $!; done
)sh";

// Scaled down from 0.5, 1, 2, ... so that a test runs through several restarts quickly.
SupervisorConfig::Seconds quickBackoff(int failures) {
    // The delays become 0.05s, 0.1s and 0.2s after the first, second and third failure, which are
    // the numbers seen in the expected descriptions.
    return 0.1 * SupervisorConfig::defaultBackoff(failures);
}

// What the supervisor reported, in order, for tests to wait on.
class Recorder {
public:
    void state(const CoreState& state) {
        record([&] { states_.push_back(state); });
    }
    void log(const std::string& line) {
        record([&] { logs_.push_back(line); });
    }
    void message(const CoreMessage& message) {
        record([&] { messages_.push_back(message); });
    }

    // Checks what is already recorded before it waits, so an event that came earlier is not
    // missed, and returns false on timeout. The predicate runs with the mutex held and must not
    // call the Recorder's own methods, which would lock it again.
    template <class Predicate>
    bool waitUntil(Predicate predicate, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(states_, logs_); });
    }

    // Looks through the whole history and not just the latest state, so a state that has already
    // passed still matches. To wait for a second occurrence, count the matches or call clear
    // first.
    bool waitForState(const std::function<bool(const CoreState&)>& matches) {
        return waitUntil([&](const std::vector<CoreState>& states, const auto&) {
            return std::any_of(states.begin(), states.end(), matches);
        });
    }

    bool waitForStates(std::size_t count) {
        return waitUntil(
            [&](const std::vector<CoreState>& states, const auto&) { return states.size() >= count; });
    }

    // Also forgets the log lines from which startedPids works, so TearDown no longer checks cores
    // started before this call.
    void clear() {
        record([&] {
            states_.clear();
            logs_.clear();
            messages_.clear();
        });
    }

    std::vector<CoreState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<CoreMessage> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::vector<std::string> descriptions() {
        std::vector<std::string> texts;
        for (const auto& state : states()) {
            texts.push_back(state.description());
        }
        return texts;
    }

    // The process ids of every core started, from the supervisor's own log lines.
    std::vector<pid_t> startedPids() {
        std::vector<pid_t> pids;
        for (const auto& line : logs()) {
            int pid = 0;
            // sscanf returns 1 only when the text before the number matched and a number followed,
            // so other log lines are skipped.
            if (std::sscanf(line.c_str(), "shell: started the core (pid %d, ", &pid) == 1) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

private:
    template <class Change>
    void record(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        // Notifies after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        changed_.notify_all();
    }

    // Guards the three lists below. The getters return copies, so a test can walk through a list
    // while callbacks keep adding to the original.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CoreState> states_;
    std::vector<std::string> logs_;
    std::vector<CoreMessage> messages_;
};

bool isRunning(const CoreState& state) {
    return std::holds_alternative<CoreState::Running>(state.value);
}
bool isFailed(const CoreState& state) {
    return std::holds_alternative<CoreState::Failed>(state.value);
}
bool isWaiting(const CoreState& state) {
    return std::holds_alternative<CoreState::WaitingToRestart>(state.value);
}
bool isStopped(const CoreState& state) {
    return std::holds_alternative<CoreState::Stopped>(state.value);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CoreSupervisorTest : public ::testing::Test {
protected:
    // On Linux a subreaper becomes the parent of orphaned descendants, so processes left behind by
    // a core end up with the test process.
    void SetUp() override { becomeSubreaper(); }

    // Every test ends with no core and nothing left in any core's process group.
    void TearDown() override {
        if (supervisor) {
            supervisor->stop();
        }
        // The supervisor has to be stopped first; a live core would keep its group in existence
        // and fail this check.
        for (const pid_t pid : recorder.startedPids()) {
            const GroupCleanup cleanup(pid);
            EXPECT_TRUE(waitForGroupToEnd(pid)) << "process group " << pid << " outlived the test";
        }
    }

    // Puts the definition of D ahead of the script, since the pieces write their files there. A
    // PATH given by the test is kept, because emplace does not replace an existing entry.
    SupervisorConfig configFor(const std::string& coreBody, Environment environment = {}) {
        const auto core =
            writeScript(folder.path() / "core", "D='" + folder.path().string() + "'\n" + coreBody);
        environment.emplace("PATH", "/usr/bin:/bin");
        SupervisorConfig config(CoreSource{CoreSource::Binary{core, folder.path() / "web"}}, environment, [] {
            // A fixed key, so that tests can compare the complete boot line, secrets included.
            return ProviderKeys{{"openai", "sk-test/1"}};
        });
        config.backoff = quickBackoff;
        return config;
    }

    void start(SupervisorConfig config) {
        supervisor = CoreSupervisor::make(std::move(config));
        // The handlers must be in place before start, or the first "starting (attempt 1)" could go
        // unrecorded.
        attach();
        supervisor->start();
    }

    void attach() {
        supervisor->setHandlers([this](const CoreState& state) { recorder.state(state); },
                                [this](const std::string& line) { recorder.log(line); },
                                [this](const CoreMessage& message) { recorder.message(message); });
    }

    // A missing file reads as an empty string. Tests that must tell the two apart call readFile
    // directly.
    std::string file(const std::string& name) { return readFile(folder.path() / name).value_or(""); }

    // Members are destroyed in reverse order, so the supervisor is released while the recorder its
    // handlers write to, and the folder, still exist.
    TemporaryFolder folder;
    Recorder recorder;
    std::shared_ptr<CoreSupervisor> supervisor;
};

TEST_F(CoreSupervisorTest, RunsOnThePortTheCoreReportsAndStopsItThroughEndOfInput) {
    // The core leaves a sleep behind in its group to show that a stop clears up more than the core
    // itself. The sleep's streams go to /dev/null so that it does not hold the core's pipes open.
    start(configFor(std::string(recordTerm) + readBootLine +
                    R"sh(sleep 1000 </dev/null >/dev/null 2>&1 &
echo "hello with $token"
echo '{"t":"attention","count":3}'
echo '{"t":"mystery"}'
echo '{"t":"ready","port":4242}'
)sh" + exitAtEndOfInput));
    ASSERT_TRUE(recorder.waitForState(isRunning)) << ::testing::PrintToString(recorder.descriptions());

    const auto running = std::get<CoreState::Running>(recorder.states().back().value);
    EXPECT_EQ(running.port, 4242);
    EXPECT_EQ(running.boot, BootProtocol::shell);
    EXPECT_EQ(running.token.size(), 43u);
    EXPECT_EQ(
        recorder.descriptions(),
        (std::vector<std::string>{"starting (attempt 1)", "running on 127.0.0.1:4242 (shell protocol)"}));
    // The boot line carries the secrets and the token together, in this order, as one line of
    // JSON. The token must be the one reported in the running state.
    EXPECT_EQ(file("boot"), R"sh({"secrets":{"openai":"sk-test/1"},"token":")sh" + running.token + "\"}\n");

    const auto pids = recorder.startedPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(supervisor->pid(), pids.front());
    int requestedPort = 0;
    // The supervisor picks the port, so the test reads it back from the arguments the script
    // saved.
    ASSERT_EQ(std::sscanf(file("args").c_str(), "--port %d", &requestedPort), 1);
    const std::string requested = std::to_string(requestedPort);
    EXPECT_EQ(file("args"), "--port " + requested + " --boot-stdin\n");
    // The requested port has to differ from the reported one, or the log line about the mismatch
    // below would have no cause.
    EXPECT_NE(requested, "4242");

    const auto logs = recorder.logs();
    EXPECT_TRUE(contains(logs, "shell: started the core (pid " + std::to_string(pids.front()) + ", port " +
                                   requested + ", --boot-stdin)"));
    EXPECT_TRUE(contains(logs, "shell: the core reports port 4242, asked for " + requested + "; using 4242"));
    // The script printed the real token; the log has to show the placeholder instead.
    EXPECT_TRUE(contains(logs, "hello with [token]"));
    EXPECT_TRUE(contains(logs, "shell: ignored a core message of type mystery"));
    // Only the attention message reaches the handler. The ready message shows up as a state, and
    // the unknown type as a log line.
    EXPECT_EQ(recorder.messages(), (std::vector<CoreMessage>{{CoreMessage::Attention{3}}}));
    EXPECT_EQ(supervisor->recentLog(), logs);

    supervisor->stop();
    EXPECT_TRUE(isStopped(supervisor->currentState()));
    EXPECT_TRUE(isStopped(recorder.states().back()));
    EXPECT_EQ(supervisor->pid(), std::nullopt);
    // The core left on end of file: no SIGTERM, and the final SIGKILL took the sleep it left behind.
    EXPECT_EQ(readFile(folder.path() / "term"), std::nullopt);
    EXPECT_TRUE(waitForGroupToEnd(pids.front()));
    // Waits for the line, so the check does not depend on its having been delivered when stop
    // returns.
    ASSERT_TRUE(recorder.waitUntil([](const auto&, const std::vector<std::string>& lines) {
        return contains(lines, "shell: stopping the core");
    }));
    EXPECT_FALSE(contains(recorder.logs(), "shell: the core did not stop in time, ending its process group"));
}

TEST_F(CoreSupervisorTest, StopEndsTheGroupOfACoreThatIgnoresEndOfInput) {
    struct Case {
        const char* name;
        const char* onTerm;
    };
    // Neither script notices the end of its input, so the stop has to go further. The first leaves
    // when SIGTERM arrives; the second merely notes it and loops on, so SIGKILL has to end it.
    const Case cases[] = {{"exits on SIGTERM", recordTermAndExit}, {"needs SIGKILL", recordTerm}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the running state left from the first case would satisfy the wait before
        // the second core is up.
        recorder.clear();
        // The trap appends to this file, so a leftover from the first case would make it two lines
        // instead of one.
        std::filesystem::remove(folder.path() / "term");
        auto config = configFor(std::string(c.onTerm) + readBootLine + reportReady + runUntilKilled);
        config.stopTimeout = 500ms;
        start(config);
        ASSERT_TRUE(recorder.waitForState(isRunning));
        // Taken before the stop, because the supervisor has no pid to give afterwards.
        const pid_t pid = *supervisor->pid();

        supervisor->stop();
        EXPECT_TRUE(isStopped(supervisor->currentState()));
        // Exactly one line, so SIGTERM was sent once even to the core that did not obey it.
        EXPECT_EQ(file("term"), "term\n");
        EXPECT_TRUE(waitForGroupToEnd(pid));
        ASSERT_TRUE(recorder.waitUntil([](const auto&, const std::vector<std::string>& lines) {
            return contains(lines, "shell: the core did not stop in time, ending its process group");
        }));
    }
}

TEST_F(CoreSupervisorTest, ACoreThatNeverReportsReadyIsKilledAndGivenUpAfterFourAttempts) {
    // The script itself prints 17 lines per attempt, 68 in four attempts: enough to overflow the
    // 40 lines a failure carries, but not the log ring. The exec turns the core process itself
    // into the sleep, so it stays alive without ever reporting ready.
    auto config = configFor(std::string(readBootLine) + R"sh(echo "waiting with $token"
echo "complaint with $token" >&2
i=0; while [ $i -lt 15 ]; do echo "noise $i"; i=$((i+1)); done
exec sleep 1000
)sh");
    config.readyTimeout = 1s;
    start(config);
    ASSERT_TRUE(recorder.waitForState(isFailed)) << ::testing::PrintToString(recorder.descriptions());

    const std::string message = "Ostrel Code could not start its core: the core exited (signal 9).";
    // Three failures lead to waits of 0.05s, 0.1s and 0.2s. The fourth is final and goes straight
    // to failed, with no further wait.
    EXPECT_EQ(recorder.descriptions(), (std::vector<std::string>{
                                           "starting (attempt 1)",
                                           "restarting in 0.05s (attempt 2)",
                                           "starting (attempt 2)",
                                           "restarting in 0.1s (attempt 3)",
                                           "starting (attempt 3)",
                                           "restarting in 0.2s (attempt 4)",
                                           "starting (attempt 4)",
                                           "failed: " + message,
                                       }));
    const auto failed = std::get<CoreState::Failed>(recorder.states().back().value);
    EXPECT_EQ(failed.message, message);
    const auto ring = supervisor->recentLog();
    // The ring has to hold more than a failure carries, or the next check could not show that
    // older lines are cut off.
    ASSERT_GT(ring.size(), CoreSupervisor::failureLogLines);
    EXPECT_EQ(failed.log, std::vector<std::string>(ring.end() - 40, ring.end()));
    EXPECT_EQ(recorder.startedPids().size(), 4u);

    const auto logs = recorder.logs();
    EXPECT_TRUE(contains(logs, "shell: the core did not report ready within 1s"));
    EXPECT_TRUE(contains(logs, "shell: the core exited unexpectedly (signal 9)"));
    EXPECT_TRUE(contains(logs, "waiting with [token]"));
    EXPECT_TRUE(contains(logs, "complaint with [token]"));
    EXPECT_TRUE(contains(failed.log, "complaint with [token]"));

    // Every attempt had a token of its own, and none of them reached the log.
    std::istringstream tokens(file("tokens"));
    std::set<std::string> distinct;
    // Each run appends its token to the file, so it holds one line per attempt. The real tokens
    // are searched for in both the delivered lines and the ring.
    for (std::string token; std::getline(tokens, token);) {
        ASSERT_EQ(token.size(), 43u);
        distinct.insert(token);
        for (const auto& line : logs) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
        for (const auto& line : ring) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
    }
    EXPECT_EQ(distinct.size(), 4u);
}

// Refuses "--boot-stdin" the way an older core does, and runs with the legacy boot.
std::string olderCore() {
    // The refusal comes before anything is read or written, so the files in the folder stem from
    // the accepted legacy run alone. The token is saved from the environment, because the legacy
    // boot line does not contain it.
    return std::string(R"sh(if [ "$3" = "--boot-stdin" ]; then
  echo "error: unknown argument: --boot-stdin" >&2
  exit 2
fi
)sh") + recordTermAndExit +
           readBootLine + R"sh(printf '%s\n' "$OSTREL_CODE_LOCAL_TOKEN" > "$D/environment-token"
)sh" + reportReady +
           runUntilKilled;
}

TEST_F(CoreSupervisorTest, ARefusedBootFlagFallsBackToTheLegacyBoot) {
    start(configFor(olderCore()));
    ASSERT_TRUE(recorder.waitForState(isRunning)) << ::testing::PrintToString(recorder.descriptions());
    const auto running = std::get<CoreState::Running>(recorder.states().back().value);
    // The attempt number stays at 1 and no wait lies between the two starts: the refused flag does
    // not count as a failure.
    EXPECT_EQ(recorder.descriptions(),
              (std::vector<std::string>{
                  "starting (attempt 1)",
                  "starting (attempt 1)",
                  "running on 127.0.0.1:" + std::to_string(running.port) + " (legacy boot)",
              }));
    EXPECT_EQ(running.boot, BootProtocol::legacy);
    EXPECT_EQ(file("args"), "--port " + std::to_string(running.port) + " --secrets-stdin\n");
    // The legacy line is the bare object of keys, without the "secrets" wrapper or the token.
    EXPECT_EQ(file("boot"), "{\"openai\":\"sk-test/1\"}\n");
    EXPECT_EQ(file("environment-token"), running.token + "\n");
    EXPECT_TRUE(
        contains(recorder.logs(), "shell: the core does not know --boot-stdin yet; using the legacy boot"));

    // A legacy core gets SIGTERM along with the end of its input, and this one leaves at once.
    supervisor->stop();
    // This core ignores the end of its input, so the signal is what makes it leave within the time
    // allowed.
    EXPECT_EQ(file("term"), "term\n");
    EXPECT_FALSE(contains(recorder.logs(), "shell: the core did not stop in time, ending its process group"));

    // The fallback holds for the supervisor's life: a new start begins with the legacy boot.
    std::filesystem::remove(folder.path() / "args");
    // The recorder is not cleared, so the wait below needs a second running state; the first one
    // is still in the list.
    supervisor->start();
    ASSERT_TRUE(recorder.waitUntil([](const std::vector<CoreState>& states, const auto&) {
        return std::count_if(states.begin(), states.end(), isRunning) == 2;
    }));
    // Only the end is compared, since the port of the second run is not known here.
    EXPECT_TRUE(file("args").ends_with(" --secrets-stdin\n"));
}

TEST_F(CoreSupervisorTest, ARefusedBootFlagIsAFailureWhenTheShellBootIsForced) {
    auto config = configFor(olderCore(), {{"OSTREL_CODE_BOOT", "shell"}});
    // A long wait keeps the supervisor between attempts, so the list of states does not grow while
    // it is being checked. The stop in TearDown cancels it.
    config.backoff = [](int) { return SupervisorConfig::Seconds{60}; };
    start(config);
    ASSERT_TRUE(recorder.waitForState(isWaiting)) << ::testing::PrintToString(recorder.descriptions());
    EXPECT_EQ(recorder.descriptions(),
              (std::vector<std::string>{"starting (attempt 1)", "restarting in 60.0s (attempt 2)"}));
    EXPECT_TRUE(contains(recorder.logs(), "shell: the core exited unexpectedly (exit code 2)"));
}

TEST_F(CoreSupervisorTest, AHealthyRunResetsTheFailureCount) {
    // Runs 1 and 2 fail at once; run 3 is ready and healthy before it crashes; run 4 crashes right after
    // ready; run 5 stays.
    auto config =
        configFor(std::string(
                      R"sh(n=$(cat "$D/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$D/count"
)sh") + readBootLine +
                  R"sh(case $n in
  1|2) exit 1 ;;
  3) )sh" + reportReady +
                  R"sh( sleep 3; exit 1 ;;
  4) )sh" + reportReady +
                  R"sh( exit 1 ;;
esac
)sh" + reportReady +
                  exitAtEndOfInput);
    // Run 3 lives for 3 seconds after ready and so passes the 2 second mark; its crash counts as a
    // first failure again, giving 0.05s and attempt 2. Run 4 ends before the mark, so its crash is
    // the second failure in a row: 0.1s and attempt 3.
    config.healthyAfter = 2s;
    start(config);
    ASSERT_TRUE(recorder.waitForStates(11)) << ::testing::PrintToString(recorder.descriptions());

    // The ports differ from run to run.
    auto descriptions = recorder.descriptions();
    for (auto& text : descriptions) {
        if (const auto port = text.find("127.0.0.1:"); port != std::string::npos) {
            text.replace(port, text.find(' ', port) - port, "127.0.0.1:PORT");
        }
    }
    EXPECT_EQ(descriptions, (std::vector<std::string>{
                                "starting (attempt 1)",
                                "restarting in 0.05s (attempt 2)",
                                "starting (attempt 2)",
                                "restarting in 0.1s (attempt 3)",
                                "starting (attempt 3)",
                                "running on 127.0.0.1:PORT (shell protocol)",
                                "restarting in 0.05s (attempt 2)",
                                "starting (attempt 2)",
                                "running on 127.0.0.1:PORT (shell protocol)",
                                "restarting in 0.1s (attempt 3)",
                                "starting (attempt 3)",
                            }));
    // The twelfth state belongs to run 5, which falls through the case statement, reports ready
    // and then waits for the end of its input.
    EXPECT_TRUE(recorder.waitForStates(12));
    EXPECT_TRUE(isRunning(recorder.states().back()));
}

TEST_F(CoreSupervisorTest, TheLogRingKeepsTheNewestLines) {
    // Ready is reported after the 500 lines, so waiting for the running state also waits for the
    // output.
    start(configFor(std::string(readBootLine) +
                    R"sh(i=1; while [ $i -le 500 ]; do echo "line $i"; i=$((i+1)); done
)sh" + reportReady + exitAtEndOfInput));
    ASSERT_TRUE(recorder.waitForState(isRunning));

    const auto ring = supervisor->recentLog();
    ASSERT_EQ(ring.size(), 200u);
    // With room for 200 lines, the oldest one left is 500 - 200 + 1 = 301.
    EXPECT_EQ(ring.front(), "line 301");
    EXPECT_EQ(ring.back(), "line 500");
    // The handler gets every line, whatever the ring drops: the 500 printed ones and the
    // supervisor's own line about the start. The ready message is not logged, and the matching
    // port adds no line.
    EXPECT_EQ(recorder.logs().size(), 501u);
}

TEST_F(CoreSupervisorTest, StopWithoutACoreReportsStoppedAtOnce) {
    supervisor = CoreSupervisor::make(configFor(""));
    attach();
    // A new supervisor is already stopped but has not reported it; the single report below comes
    // from the call to stop.
    EXPECT_TRUE(isStopped(supervisor->currentState()));
    supervisor->stop();
    EXPECT_EQ(recorder.descriptions(), (std::vector<std::string>{"stopped"}));
}

TEST_F(CoreSupervisorTest, StopCancelsAWaitingRestartAndStartBeginsAgainAtAttemptOne) {
    auto config = configFor(std::string(readBootLine) + "exit 1\n");
    // One second leaves time for the stop to arrive during the wait, and the two second sleep
    // below outlasts it.
    config.backoff = [](int) { return SupervisorConfig::Seconds{1}; };
    start(config);
    ASSERT_TRUE(recorder.waitForState(isWaiting));
    supervisor->stop();
    EXPECT_EQ(
        recorder.descriptions(),
        (std::vector<std::string>{"starting (attempt 1)", "restarting in 1.0s (attempt 2)", "stopped"}));
    // Long enough for the cancelled restart to have happened.
    std::this_thread::sleep_for(2s);
    // Still the same three states and one process: the restart that was due after a second never
    // happened.
    EXPECT_EQ(recorder.states().size(), 3u);
    EXPECT_EQ(recorder.startedPids().size(), 1u);

    supervisor->start();
    // Three states from before the stop and two from the new start. The second wait is again for
    // attempt 2 and not 3, because the failure before the stop no longer counts.
    ASSERT_TRUE(recorder.waitForStates(5));
    const auto descriptions = recorder.descriptions();
    EXPECT_EQ(descriptions[3], "starting (attempt 1)");
    EXPECT_EQ(descriptions[4], "restarting in 1.0s (attempt 2)");
}

TEST_F(CoreSupervisorTest, ACoreThatCannotBeStartedFailsWithTheReason) {
    SupervisorConfig config(
        CoreSource{CoreSource::Binary{folder.path() / "missing-core", folder.path() / "web"}}, {}, nullptr);
    // With a limit of one, the first failure is final, so the test gets its result without going
    // through a restart.
    config.maxFailures = 1;
    start(config);
    ASSERT_TRUE(recorder.waitForState(isFailed));
    // The reason names only the file, not its folder, and the log is empty because no process ever
    // ran to write to it.
    EXPECT_EQ(
        recorder.states().back(),
        (CoreState{CoreState::Failed{
            "Ostrel Code could not start its core: could not start missing-core: No such file or directory.",
            {}}}));
}

} // namespace
