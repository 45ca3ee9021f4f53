/*
 * Checks the scripts the shell runs in a page: messages from ShellToPage, and the page information
 * and settings address from ShellPageInfo. A message becomes compact JSON inside a call to
 * window.__ostrelShell, and the script yields true when that function exists and false otherwise.
 * Script text is compared exactly, and one test runs it in Node.js to show that the escaped text
 * decodes to the same message.
 */
#include "page/ShellPageInfo.hpp"
#include "page/ShellToPage.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace ostrel;
using json = nlohmann::json;

namespace {

// The last three flags alternate, so exchanging two neighbours would change the expected JSON.
const DirectState someState{true, "0b8f-id", false, "Up to date", true, false, true};

// The comma operator drops what the page's function returns and yields true, so the result tells
// only whether a listener was there.
const std::string prefix = "(typeof window.__ostrelShell === 'function') ? (window.__ostrelShell(";
const std::string suffix = "), true) : false";

// Runs the script in Node.js with a stand-in window; prints the script's result and what the page got.
std::string runInPage(const std::string& script, bool pageListens) {
    const auto file =
        std::filesystem::temp_directory_path() / ("shell-to-page-" + std::to_string(getpid()) + ".js");
    std::ofstream(file) << "const window = {};\n"
                        << (pageListens ? "window.__ostrelShell = (m) => { window.got = m; };\n" : "")
                        << "const result = eval(" << json(script).dump() << ");\n"
                        << "process.stdout.write(JSON.stringify([result, window.got ?? null]));\n";
    // pclose waits for Node.js when the pointer goes out of scope. If popen fails the loop is
    // skipped and the output stays empty, which fails the caller's check.
    const std::unique_ptr<FILE, decltype(&pclose)> node(popen(("node " + file.string()).c_str(), "r"),
                                                        &pclose);
    std::string output;
    std::array<char, 4096> buffer;
    while (node && std::fgets(buffer.data(), buffer.size(), node.get())) {
        output += buffer.data();
    }
    std::filesystem::remove(file);
    return output;
}

} // namespace

TEST(ShellToPage, JSON) {
    using STP = ShellToPage;
    struct Case {
        const char* name;
        ShellToPage message;
        const char* expected;
    };
    // The JSON library sorts object keys, so the expected text is in alphabetical order. A
    // cancelled choice sends path as null, while unset members of a command are left out.
    const Case cases[] = {
        {"picked", STP{STP::PickedFolder{"r1", "/home/a"}},
         R"({"path":"/home/a","request_id":"r1","t":"picked_folder"})"},
        {"cancelled", STP{STP::PickedFolder{"r1", {}}},
         R"({"path":null,"request_id":"r1","t":"picked_folder"})"},
        {"name only", STP{STP::Command{"new_conversation", {}, {}, {}}},
         R"({"name":"new_conversation","t":"command"})"},
        {"all members", STP{STP::Command{"x", "c1", "/p", "models"}},
         R"({"conversation_id":"c1","name":"x","path":"/p","section":"models","t":"command"})"},
        {"direct state", STP{someState},
         R"({"check_updates":false,"checking":true,"count_installation":true,"installation_id":"0b8f-id",)"
         R"("review_sent":false,"t":"direct_state","update_available":true,"update_status":"Up to date"})"},
        {"shell error", STP{STP::ShellError{"Code could not store the OpenAI key: no keyring"}},
         R"({"message":"Code could not store the OpenAI key: no keyring","t":"shell_error"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.json().dump(), c.expected);
        EXPECT_EQ(c.message.javaScript(), prefix + c.expected + suffix);
    }
}

TEST(ShellToPage, ScriptTextStaysInsideItsStrings) {
    struct Case {
        const char* name;
        std::string path;
        std::string inScript; // how the path's JSON string reads in the script
    };
    const Case cases[] = {
        {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"other non-ASCII stays", "Ελληνικά 日本", "\"Ελληνικά 日本\""},
        {"quotes and backslashes", R"(a"b\c')", R"("a\"b\\c'")"},
        {"script end tag", "</script><script>alert(1)</script>", R"("<\/script><script>alert(1)<\/script>")"},
        {"controls", "a\nb\x01", R"("a\nb\u0001")"},
        {"invalid UTF-8", "a\xff", "\"a\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            ShellToPage{ShellToPage::Command{"add_project", {}, c.path, {}}}.javaScript();
        EXPECT_EQ(script,
                  prefix + R"({"name":"add_project","path":)" + c.inScript + R"(,"t":"command"})" + suffix);
        EXPECT_EQ(script.find("\u2028"), std::string::npos);
        EXPECT_EQ(script.find("\u2029"), std::string::npos);
    }
}

TEST(ShellToPage, ScriptCallsThePageOnlyWhenItListens) {
    const ShellToPage message{ShellToPage::Command{"add_project", {}, "a\u2028</script>\"\\", {}}};
    EXPECT_EQ(runInPage(message.javaScript(), false), "[false,null]");
    // Equality after parsing shows that the escapes change the script's text and not the value the
    // page gets.
    EXPECT_EQ(json::parse(runInPage(message.javaScript(), true)), json::array({true, message.json()}));
}

TEST(ShellPageInfo, Section) {
    EXPECT_EQ(ShellPageInfo::section("about"), "about");
    EXPECT_EQ(ShellPageInfo::section("Models"), std::nullopt);
    EXPECT_EQ(ShellPageInfo::section(std::nullopt), std::nullopt);
    EXPECT_EQ(ShellPageInfo::sections.front(), "general");
    EXPECT_EQ(ShellPageInfo::sections.size(), 6u);
}

TEST(ShellPageInfo, Script) {
    EXPECT_EQ(
        ShellPageInfo::script("1.2.0", true),
        R"(window.__ostrelShellInfo = Object.freeze({"closeButton":false,"direct":true,"settingsWindow":true,"version":"1.2.0"});)");
    EXPECT_EQ(
        ShellPageInfo::script("1</script>\u2028", false),
        R"(window.__ostrelShellInfo = Object.freeze({"closeButton":false,"direct":false,"settingsWindow":true,"version":"1<\/script>\u2028"});)");
}

TEST(ShellPageInfo, SettingsURL) {
    EXPECT_EQ(ShellPageInfo::settingsURL(4100, "models").text(), "http://127.0.0.1:4100/settings#models");
    // Section names match by exact case, and an unknown one leaves the address without a fragment.
    EXPECT_EQ(ShellPageInfo::settingsURL(4100, "Models").text(), "http://127.0.0.1:4100/settings");
    EXPECT_EQ(ShellPageInfo::settingsURL(4100, std::nullopt).text(), "http://127.0.0.1:4100/settings");
}
