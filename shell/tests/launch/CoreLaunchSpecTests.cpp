/*
 * Checks how a core source, port, token, provider keys, inherited environment and boot protocol
 * become the command line, environment and stdin text of the core process. Tables of cases run
 * through CoreLaunchSpec::make and its static helpers, sharing the three constant sources below.
 * With the shell protocol the token travels inside the stdin JSON; with the legacy one it goes
 * into the environment and stdin carries just the keys. The last two tests cover how a variable
 * forces a protocol and how the core's output shows that it does not know the boot flag.
 */
#include "launch/CoreLaunchSpec.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const CoreSource binarySource{CoreSource::Binary{"/app/ostrel-code-core", "/app/web"}};
const CoreSource denoSource{CoreSource::DenoTask{"/usr/bin/deno", "/repo", std::nullopt}};
const CoreSource denoWithWeb{CoreSource::DenoTask{"/usr/bin/deno", "/repo", "/repo/web/dist"}};

} // namespace

TEST(CoreLaunchSpec, CommandLine) {
    struct Case {
        const char* name;
        CoreSource source;
        BootProtocol boot;
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        // Empty for a binary. A Deno task has to start in the repository, because Deno looks up
        // the task name in the configuration it finds from the current directory.
        std::optional<std::filesystem::path> currentDirectory;
    };
    const Case cases[] = {
        {"binary shell",
         binarySource,
         BootProtocol::shell,
         "/app/ostrel-code-core",
         {"--port", "4100", "--boot-stdin"},
         std::nullopt},
        {"binary legacy",
         binarySource,
         BootProtocol::legacy,
         "/app/ostrel-code-core",
         {"--port", "4100", "--secrets-stdin"},
         std::nullopt},
        {"deno shell",
         denoSource,
         BootProtocol::shell,
         "/usr/bin/deno",
         {"task", "start", "--", "--port", "4100", "--boot-stdin"},
         "/repo"},
        {"deno legacy",
         denoSource,
         BootProtocol::legacy,
         "/usr/bin/deno",
         {"task", "start", "--", "--port", "4100", "--secrets-stdin"},
         "/repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spec = CoreLaunchSpec::make(c.source, 4100, "tok", {{"openai", "k"}}, {}, c.boot);
        EXPECT_EQ(spec.executable, c.executable);
        EXPECT_EQ(spec.arguments, c.arguments);
        EXPECT_EQ(spec.currentDirectory, c.currentDirectory);
        // Compared as exact text, so the JSON has to stay compact with sorted keys (secrets before
        // token) and end in one line feed.
        EXPECT_EQ(spec.stdinPayload, c.boot == BootProtocol::shell
                                         ? R"({"secrets":{"openai":"k"},"token":"tok"})"
                                           "\n"
                                         : R"({"openai":"k"})"
                                           "\n");
    }
}

TEST(CoreLaunchSpec, Environment) {
    // None of the inherited OSTREL_CODE_ values may reach the core: a web folder or token shows up
    // in the result just where the spec sets its own, while PATH and LANG pass through.
    const Environment base{
        {"PATH", "/usr/bin"},
        {"LANG", "de_DE.UTF-8"},
        {"OSTREL_CODE_CORE_BIN", "x"},
        {"OSTREL_CODE_DEV", "1"},
        {"OSTREL_CODE_REPO", "x"},
        {"OSTREL_CODE_DENO", "x"},
        {"OSTREL_CODE_KEYCHAIN_SERVICE", "x"},
        {"OSTREL_CODE_SELFTEST", "1"},
        {"OSTREL_CODE_BOOT", "shell"},
        {"OSTREL_CODE_LOCAL_TOKEN", "inherited"},
        {"OSTREL_CODE_WEB_DIR", "/inherited/web"},
    };
    const Environment kept{{"PATH", "/usr/bin"}, {"LANG", "de_DE.UTF-8"}};
    const auto with = [&kept](Environment added) {
        added.insert(kept.begin(), kept.end());
        return added;
    };
    struct Case {
        const char* name;
        CoreSource source;
        BootProtocol boot;
        Environment expected;
    };
    // The Deno row without a web folder is the strictest: under the shell protocol neither
    // /inherited/web nor the inherited token may survive, so the result equals kept.
    const Case cases[] = {
        {"binary shell", binarySource, BootProtocol::shell, with({{"OSTREL_CODE_WEB_DIR", "/app/web"}})},
        {"binary legacy", binarySource, BootProtocol::legacy,
         with({{"OSTREL_CODE_WEB_DIR", "/app/web"}, {"OSTREL_CODE_LOCAL_TOKEN", "new-token"}})},
        {"deno without web folder", denoSource, BootProtocol::shell, kept},
        {"deno with web folder", denoWithWeb, BootProtocol::legacy,
         with({{"OSTREL_CODE_WEB_DIR", "/repo/web/dist"}, {"OSTREL_CODE_LOCAL_TOKEN", "new-token"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoreLaunchSpec::make(c.source, 1, "new-token", {}, base, c.boot).environment, c.expected);
    }
    // Pins the length of the list, so adding a name there fails here until base covers it too. Of
    // the 11 entries in base, PATH, LANG, the token and the web folder are not counted, which
    // leaves 7.
    EXPECT_EQ(CoreLaunchSpec::shellOnlyVariables().size(), 7U);
}

TEST(CoreLaunchSpec, Payloads) {
    struct Case {
        const char* name;
        ProviderKeys secrets;
        std::string boot;
        std::string legacy;
    };
    // In the mixed row Anthropic falls to its capital letter, open ai to its space and openai to
    // its empty key, so x_1-y alone remains. A key that is not UTF-8 cannot be written as JSON:
    // the boot payload shrinks to a bare line feed, without even the token, while the legacy one
    // is still an empty object.
    const Case cases[] = {
        {"no keys", {}, R"({"secrets":{},"token":"T"})", "{}"},
        {"sorted providers",
         {{"openai", "o"}, {"anthropic", "a"}},
         R"({"secrets":{"anthropic":"a","openai":"o"},"token":"T"})",
         R"({"anthropic":"a","openai":"o"})"},
        {"slash not escaped",
         {{"openai", "a/b"}},
         R"({"secrets":{"openai":"a/b"},"token":"T"})",
         R"({"openai":"a/b"})"},
        {"quotes and controls escaped",
         {{"openai", "\"\n"}},
         R"({"secrets":{"openai":"\"\n"},"token":"T"})",
         R"({"openai":"\"\n"})"},
        {"invalid identifiers and empty keys dropped",
         {{"Anthropic", "a"}, {"open ai", "b"}, {"openai", ""}, {"x_1-y", "c"}},
         R"({"secrets":{"x_1-y":"c"},"token":"T"})",
         R"({"x_1-y":"c"})"},
        {"key that is not UTF-8", {{"openai", "\xFF"}}, "", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows leave out the closing line feed, which both payloads carry even when they hold
        // nothing else.
        EXPECT_EQ(CoreLaunchSpec::bootPayload("T", c.secrets), c.boot + "\n");
        EXPECT_EQ(CoreLaunchSpec::secretsPayload(c.secrets), c.legacy + "\n");
    }
}

TEST(CoreLaunchSpec, Filtered) {
    // An identifier may have up to 32 characters: the one with 32 stays and the one with 33 goes,
    // as do an empty identifier and an empty key.
    const ProviderKeys secrets{{"anthropic", "a"},
                               {"", "b"},
                               {"openai", ""},
                               {std::string(33, 'a'), "c"},
                               {std::string(32, 'a'), "d"}};
    EXPECT_EQ(CoreLaunchSpec::filtered(secrets),
              (ProviderKeys{{"anthropic", "a"}, {std::string(32, 'a'), "d"}}));
}

TEST(BootProtocol, Forced) {
    struct Case {
        Environment environment;
        std::optional<BootProtocol> expected;
    };
    // The value has to match exactly. A capital letter, a trailing space or an empty string forces
    // nothing, the same as an unset variable.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"OSTREL_CODE_BOOT", "shell"}}, BootProtocol::shell},
        {{{"OSTREL_CODE_BOOT", "legacy"}}, BootProtocol::legacy},
        {{{"OSTREL_CODE_BOOT", "Legacy"}}, std::nullopt},
        {{{"OSTREL_CODE_BOOT", ""}}, std::nullopt},
        {{{"OSTREL_CODE_BOOT", "shell "}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forcedBootProtocol(c.environment), c.expected);
    }
    EXPECT_EQ(rawValue(BootProtocol::shell), "shell");
    EXPECT_EQ(rawValue(BootProtocol::legacy), "legacy");
}

TEST(BootProtocol, CoreRejectedBootFlag) {
    struct Case {
        std::vector<std::string> lines;
        bool expected;
    };
    // The flag and the words "unknown argument" must stand in the same line, in either order and
    // in this letter case. Spread over two lines they do not count, nor does a complaint about
    // another flag such as --port.
    const Case cases[] = {
        {{}, false},
        {{"error: unknown argument --boot-stdin"}, true},
        {{"starting", "--boot-stdin: unknown argument, bye"}, true},
        {{"unknown argument --port"}, false},
        {{"unknown argument", "--boot-stdin"}, false},
        {{"Unknown argument --boot-stdin"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        EXPECT_EQ(coreRejectedBootFlag(c.lines), c.expected);
    }
}
