// The core's command line, boot line, ready line and way of ending, seen from the outside.

#include "CoreProcess.hpp"
#include "HttpClient.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace ostrel::coretest {
namespace {

// At 49 characters from the allowed set, this passes the core's token rule. The tests below cut it
// or add to it to get tokens that break that rule.
const std::string token = "boot-token-ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789-";

// The caller's map arrives by value, so it can be completed here. The data folder is assigned and
// thus replaces any value the caller gave, which keeps a test core inside its temporary folder.
CoreProcess::Launch launch(std::vector<std::string> arguments, const TemporaryFolder& folder,
                           std::map<std::string, std::optional<std::string>> environment = {}) {
    environment["OSTREL_CODE_DATA_DIR"] = (folder.path() / "data").string();
    // An entry from the caller wins here. Without one the variable is explicitly left unset, so a
    // token in the environment of the test run cannot reach the core and hide a missing one.
    environment.try_emplace("OSTREL_CODE_LOCAL_TOKEN", std::nullopt);
    return {std::move(arguments), std::move(environment), coreExecutable(), std::nullopt};
}

// The core ended with a failure status, said why on standard error, and wrote nothing for the shell.
void expectRefusal(CoreProcess& core, const std::string& expected) {
    // Waiting for the exit comes first: the check for empty output below means something only once
    // the core can no longer write.
    const auto status = core.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_TRUE(
        core.waitForError([&](const std::string& line) { return line.find(expected) != std::string::npos; }));
    EXPECT_TRUE(core.output().empty());
}

// A missing status, which is what a timeout gives, and death by a signal both count as false, so
// the callers need no separate check.
bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::ranges::any_of(lines,
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(CoreBoot, ShellBootReportsTheAskedPortAndEndsAtEndOfInput) {
    TemporaryFolder folder;
    const int port = freePort();
    CoreProcess core(launch({"--port", std::to_string(port), "--boot-stdin"}, folder));
    core.write(bootLine(token, {{"openai", "sk-test"}}));
    // The ready line must name the very port asked for. If no ready line comes, the empty optional
    // differs from the number and the test stops here.
    ASSERT_EQ(core.waitForReady(), port);

    const auto health = callApi(port, token, "GET", "/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_TRUE(health.json().at("version").is_string());

    // With this boot the end of standard input is the request to stop, and it must lead to exit
    // code 0.
    core.closeInput();
    EXPECT_TRUE(exitedWith(core.waitForExit(), 0));
    // Only messages on standard output, and the token nowhere.
    for (const auto& line : core.output()) {
        SCOPED_TRACE(line);
        // Parsing with exceptions off turns a line that is not JSON into a discarded value, for
        // which contains() is false. A stray line thus fails the check instead of throwing.
        EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).contains("t"));
    }
    EXPECT_FALSE(anyLineHas(core.errors(), token));
    EXPECT_FALSE(anyLineHas(core.errors(), "sk-test"));
}

TEST(CoreBoot, LegacyBootTakesTheTokenFromTheEnvironmentAndEndsOnSigterm) {
    TemporaryFolder folder;
    CoreProcess core(
        launch({"--port", "0", "--secrets-stdin"}, folder, {{"OSTREL_CODE_LOCAL_TOKEN", token}}));
    // Here the line holds provider keys alone; the token came through the environment.
    core.write("{\"anthropic\":\"sk-ant\"}\n");
    // Port 0 leaves the choice to the system, so the number has to come from the ready line.
    const auto port = core.waitForReady();
    ASSERT_TRUE(port);
    EXPECT_EQ(callApi(*port, token, "GET", "/api/health").status, 200);
    const auto providers = callApi(*port, token, "GET", "/api/providers").json();
    EXPECT_TRUE(
        std::ranges::any_of(providers, [](const auto& p) { return p["id"] == "anthropic" && p["has_key"]; }));

    // Exit code 0 shows that the core handled the signal. Had the signal killed it, WIFEXITED
    // would be false.
    core.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(core.waitForExit(), 0));
}

TEST(CoreBoot, ATakenPortGivesAnotherOneInTheReadyLine) {
    // The test takes a port itself: binding with port 0 lets the system choose one, and
    // getsockname reads back which one it was.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);

    TemporaryFolder folder;
    CoreProcess core(launch({"--port", std::to_string(taken), "--boot-stdin"}, folder));
    core.write(bootLine(token));
    // The holder stays open until the core has reported, so the port is taken for the whole start.
    // It is closed before the assertion, which could leave the test early.
    const auto port = core.waitForReady();
    ::close(holder);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, taken);
    EXPECT_EQ(callApi(*port, token, "GET", "/api/health").status, 200);
}

TEST(CoreBoot, ACommandLineItDoesNotKnowIsRefused) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The last two port values differ in kind: "http" is no number, while 70000 is one but lies
    // above 65535, the highest port.
    const Case cases[] = {
        {{"--port", "4100", "--boot-stdin", "--verbose"}, "unknown argument: --verbose"},
        {{"--foo"}, "unknown argument: --foo"},
        {{"--port", "http", "--boot-stdin"}, "invalid port: http"},
        {{"--port", "70000", "--boot-stdin"}, "invalid port: 70000"},
        {{"--port", "4100"}, "missing --boot-stdin or --secrets-stdin"},
        {{"--boot-stdin", "--secrets-stdin"}, "exclude each other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TemporaryFolder folder;
        // Nothing is written and the input stays open, so the refusal has to come from the
        // arguments alone.
        CoreProcess core(launch(c.arguments, folder));
        expectRefusal(core, c.expected);
    }
}

TEST(CoreBoot, ABootLineItCannotUseEndsTheCoreWithAClearMessage) {
    // 42 characters is one short of the minimum, which tests the exact edge of the rule.
    const std::string shortToken = token.substr(0, 42);
    const std::string tokenRule =
        "the token must be at least 43 characters of A-Z, a-z, 0-9, \"-\" and \"_\"";
    struct Case {
        std::string input;
        std::vector<std::string> arguments;
        std::string expected;
        // Left out in all cases but one. The empty value passes through launch() and keeps the
        // variable unset.
        std::optional<std::string> legacyToken = std::nullopt;
    };
    // Two of the bad tokens are long enough, so their characters alone break the rule: the token
    // with "+" has 50, and 42 characters with \x7F make exactly 43. The short token is tried both
    // in the boot line and in the environment.
    const Case cases[] = {
        {"not json\n", {"--boot-stdin"}, "the boot line is not valid JSON"},
        {"[]\n", {"--boot-stdin"}, "the boot line is not a JSON object"},
        {"{\"secrets\":{}}\n", {"--boot-stdin"}, "the boot line has no token"},
        {"{\"secrets\":{},\"token\":\"\"}\n", {"--boot-stdin"}, "the boot line has no token"},
        {bootLine(shortToken), {"--boot-stdin"}, tokenRule},
        {bootLine(token + "+"), {"--boot-stdin"}, tokenRule},
        {bootLine(token.substr(0, 42) + "\x7F"), {"--boot-stdin"}, tokenRule},
        {"{\"secrets\":{\"openai\":1},\"token\":\"" + token + "\"}\n", {"--boot-stdin"}, "is not a string"},
        {"{\"secrets\":[],\"token\":\"" + token + "\"}\n", {"--boot-stdin"}, "is not a JSON object"},
        {"", {"--boot-stdin"}, "standard input ended before the boot line"},
        {"{\"openai\":\"k\"}\n", {"--secrets-stdin"}, "OSTREL_CODE_LOCAL_TOKEN is not set"},
        {"{}\n", {"--secrets-stdin"}, tokenRule, shortToken},
        {"{oops\n", {"--secrets-stdin"}, "the secrets line is not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TemporaryFolder folder;
        CoreProcess core(launch(c.arguments, folder, {{"OSTREL_CODE_LOCAL_TOKEN", c.legacyToken}}));
        // Closing right after the write is what makes the empty case work: nothing was sent, so
        // the core meets the end of input where it expects a line.
        core.write(c.input);
        core.closeInput();
        expectRefusal(core, c.expected);
    }
}

} // namespace
} // namespace ostrel::coretest
