// Development mode: the checkout's Deno task "start" runs this core with the checkout's web UI.

#include "CoreProcess.hpp"
#include "HttpClient.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace ostrel::coretest {
namespace {

// The test goes from boot line to ready port, then an API call, the page and the log, and last a
// clean exit.
TEST(DenoTask, StartRunsTheCoreFromTheCheckout) {
    TemporaryFolder folder;
    const std::string token = "deno-token-ABCDEFGHIJKLMNOPQRSTUVWXYZ_012345678";
    CoreProcess core({{"task", "start", "--", "--port", std::to_string(freePort()), "--boot-stdin"},
                      {{"OSTREL_CODE_CORE_BUILD_DIR", OSTREL_TEST_BUILD_DIR},
                       {"OSTREL_CODE_DATA_DIR", (folder.path() / "data").string()},
                       {"OSTREL_CODE_WEB_DIR", std::nullopt},
                       {"DENO_DIR", (folder.path() / "deno").string()}},
                      OSTREL_TEST_DENO,
                      OSTREL_TEST_SOURCE_DIR});
    core.write(bootLine(token));
    // The task may have to bring the build up to date first.
    const auto port = core.waitForReady(std::chrono::minutes(10));
    // An assertion rather than an expectation, because the lines below dereference the port.
    ASSERT_TRUE(port) << "no ready line";
    EXPECT_EQ(callApi(*port, token, "GET", "/api/health").status, 200);
    // Here the token travels in the query string, while callApi sends it as a bearer header.
    const auto page = send(*port, {"GET", "/?token=" + token, std::nullopt, {}});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Code</title>"), std::string::npos);
    // The title alone would not tell which copy of the web UI was served; the logged folder ties
    // it to the checkout.
    EXPECT_TRUE(core.waitForError([](const std::string& line) {
        return line.find(std::string("web UI: ") + OSTREL_TEST_SOURCE_DIR + "/web/dist") != std::string::npos;
    }));

    // No signal is sent, so the end of input is the test's only cue for the core to stop.
    core.closeInput();
    const auto status = core.waitForExit();
    ASSERT_TRUE(status);
    // WEXITSTATUS has meaning only after WIFEXITED holds, so a death by signal fails here too.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

} // namespace
} // namespace ostrel::coretest
