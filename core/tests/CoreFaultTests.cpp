// The faults the core shows on demand (OSTREL_CODE_CORE_FAULT), for the shell's own tests.

#include "RunningCore.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <system_error>

namespace ostrel::coretest {
namespace {

// With 48 characters from the allowed set it passes the token rule, so a core that ends early does
// so because of its fault.
const std::string token = "fault-token-ABCDEFGHIJKLMNOPQRSTUVWXYZ_012345678";

// Starts a core with one fault setting and hands it its first input line, but does not wait for it
// to be ready, since several faults prevent just that. The process is declared last and so is
// destroyed before the folder it works in.
struct FaultyCore {
    FaultyCore(const std::string& fault, std::vector<std::string> arguments = {"--boot-stdin"})
        : port(freePort()) {
        // The port goes in front of the caller's arguments, so a test names just the way of
        // booting. It is known beforehand because some faults hide or falsify the reported one.
        arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
        // The token is in the environment for both ways of booting. The legacy one needs it there,
        // as its input line carries no token.
        process = std::make_unique<CoreProcess>(
            CoreProcess::Launch{arguments,
                                {{"OSTREL_CODE_CORE_FAULT", fault},
                                 {"OSTREL_CODE_DATA_DIR", (folder.path() / "data").string()},
                                 {"OSTREL_CODE_LOCAL_TOKEN", token}},
                                coreExecutable(),
                                std::nullopt});
        // The two ways of booting expect different lines: a plain object of secrets, here empty,
        // or a boot line with the token.
        const bool legacy = std::ranges::find(arguments, "--secrets-stdin") != arguments.end();
        try {
            process->write(legacy ? "{}\n" : bootLine(token));
        } catch (const std::system_error& error) {
            // A core that refuses its arguments may be gone before it is handed its boot line.
            if (error.code() != std::errc::broken_pipe) {
                throw;
            }
        }
    }

    // Waits for the text to appear instead of searching what has arrived so far, so it can be
    // called before the core has written the line.
    bool logged(const std::string& text) {
        return process
            ->waitForError([&](const std::string& line) { return line.find(text) != std::string::npos; })
            .has_value();
    }

    TemporaryFolder folder;
    int port;
    std::unique_ptr<CoreProcess> process;
};

TEST(CoreFaults, NeverReadyServesButStaysSilent) {
    FaultyCore core("never_ready");
    // This line appears in place of the ready line. Once it is there, looking for a ready line
    // with no waiting time is enough.
    ASSERT_TRUE(core.logged("fault injection: not reporting ready"));
    EXPECT_EQ(callApi(core.port, token, "GET", "/api/health").status, 200);
    EXPECT_FALSE(core.process->waitForReady(0ms));
}

TEST(CoreFaults, ExitBeforeReadyEndsWithTheGivenCode) {
    FaultyCore core("exit_before_ready:5");
    const auto status = core.process->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 5);
    // The core has ended, so no ready line can follow and there is nothing to wait for.
    EXPECT_FALSE(core.process->waitForReady(0ms));
}

TEST(CoreFaults, CrashAfterDiesBySignalAfterReady) {
    FaultyCore core("crash_after:100");
    // The ready line must come first. A core that died before it would test a failed start, not a
    // crash in service.
    EXPECT_EQ(core.process->waitForReady(), core.port);
    const auto status = core.process->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
}

TEST(CoreFaults, IgnoreEndOfInputNeedsASignal) {
    FaultyCore core("ignore_eof");
    ASSERT_TRUE(core.process->waitForReady());
    core.process->closeInput();
    // Without this wait the next check could pass simply because the core had not noticed the
    // closed input yet.
    ASSERT_TRUE(core.logged("fault injection: ignoring the end of standard input"));
    EXPECT_TRUE(core.process->running());
    EXPECT_EQ(callApi(core.port, token, "GET", "/api/health").status, 200);
    core.process->signal(SIGTERM);
    const auto status = core.process->waitForExit();
    // The signal must still lead to a normal exit. The code itself is left open.
    EXPECT_TRUE(status && WIFEXITED(*status));
}

TEST(CoreFaults, RefuseBootStdinActsLikeAnOlderCore) {
    FaultyCore refused("refuse_boot_stdin");
    const auto status = refused.process->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_TRUE(refused.logged("unknown argument: --boot-stdin"));

    // The same fault with the legacy argument must start normally, which shows that the refusal
    // concerns --boot-stdin alone.
    FaultyCore legacy("refuse_boot_stdin", {"--secrets-stdin"});
    EXPECT_EQ(legacy.process->waitForReady(), legacy.port);
}

TEST(CoreFaults, LogTokenPrintsTheTokenOnBothStreams) {
    FaultyCore core("log_token");
    ASSERT_TRUE(core.process->waitForReady());
    EXPECT_TRUE(core.logged(token));
    EXPECT_TRUE(core.process->waitForOutput(
        [](const std::string& line) { return line.find(token) != std::string::npos; }));
}

TEST(CoreFaults, WrongPortReportsAPortNobodyServes) {
    FaultyCore core("wrong_port");
    const auto reported = core.process->waitForReady();
    ASSERT_TRUE(reported);
    // The core listens on the port it was given and only the report is false, so the health
    // request below goes to the real port.
    EXPECT_NE(*reported, core.port);
    EXPECT_EQ(callApi(core.port, token, "GET", "/api/health").status, 200);
}

TEST(CoreFaults, FloodLogFillsBothStreamsAndKeepsServing) {
    FaultyCore core("flood_log:2000");
    ASSERT_TRUE(core.process->waitForReady());
    // The 2000 lines count from 0, so 1999 is the last. Finding it on standard error and 1998 on
    // standard output shows that neither stream stalled the core before the end.
    ASSERT_TRUE(core.logged("flood line 1999"));
    EXPECT_TRUE(core.process->waitForOutput(
        [](const std::string& line) { return line.find("flood line 1998") != std::string::npos; }));
    EXPECT_EQ(callApi(core.port, token, "GET", "/api/health").status, 200);
}

TEST(CoreFaults, AnUnknownFaultIsRefused) {
    // The first name is a known fault, the second is not. One unknown name is enough to refuse the
    // whole list, and the message names that one.
    FaultyCore core("never_ready,explode");
    const auto status = core.process->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
    EXPECT_TRUE(core.logged("unknown fault: explode"));
}

} // namespace
} // namespace ostrel::coretest
