/*
 * Feeds JSON as a page would post it to PageMessage::parse and compares the typed message, or the
 * empty result for a refusal. The member "t" selects the kind of message, and the other members
 * are checked by that kind's own rules; extra members are ignored. Folder messages depend on the
 * file system, so they have a test of their own that builds a small tree in the temporary
 * directory and removes it at the end.
 */
#include "page/PageMessage.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace ostrel;
using json = nlohmann::json;

namespace {

// Builds the expected message. URL::parse has to succeed here, since its result is dereferenced
// without a check.
PageMessage external(const char* url) {
    return PageMessage{PageMessage::OpenExternal{*URL::parse(url)}};
}

// Appends whole pieces, so a character of several bytes is repeated intact, which the count
// constructor of std::string cannot do.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

} // namespace

TEST(PageMessage, Parse) {
    using PM = PageMessage;
    // The limit of 128 counts what a reader sees as characters, not bytes or code points:
    // combined128 below has 384 bytes and 256 code points and still passes, while id128 with one
    // more character is refused.
    const std::string id128 = repeated("\xc3\xa9", 128);        // 128 characters, 256 bytes
    const std::string combined128 = repeated("e\xcc\x81", 128); // e + combining acute: one character each
    const std::string url8192 = "https://example.com/" + std::string(8192 - 20, 'a');
    struct Case {
        std::string name;
        json posted;
        std::optional<PageMessage> expected;
    };
    // An empty expected value means the message is refused. How a bad member is treated depends on
    // the kind: an unknown section still opens the settings window, just without a section, while
    // an unknown "what" refuses the message. In set_direct a value that is not a boolean counts as
    // missing: with 0 beside true only the second flag is set, and with no flag left the message
    // is refused. Language needs both codes known and returns them in their fixed spelling,
    // "PT-br" as "pt-BR".
    const Case cases[] = {
        {"not an object", json::array({"pick_folder"}), {}},
        {"string", "pick_folder", {}},
        {"null", nullptr, {}},
        {"no t", {{"request_id", "r"}}, {}},
        {"t not a string", {{"t", 1}}, {}},
        {"unknown t", {{"t", "explode"}}, {}},
        {"t in capitals", {{"t", "PICK_FOLDER"}, {"request_id", "r"}}, {}},

        {"pick_folder",
         {{"t", "pick_folder"}, {"request_id", "r1"}, {"extra", {1, 2}}},
         PM{PM::PickFolder{"r1"}}},
        {"pick_folder empty id", {{"t", "pick_folder"}, {"request_id", ""}}, {}},
        {"pick_folder numeric id", {{"t", "pick_folder"}, {"request_id", 5}}, {}},
        {"pick_folder no id", {{"t", "pick_folder"}}, {}},
        {"pick_folder 128",
         {{"t", "pick_folder"}, {"request_id", std::string(128, 'x')}},
         PM{PM::PickFolder{std::string(128, 'x')}}},
        {"pick_folder 129", {{"t", "pick_folder"}, {"request_id", std::string(129, 'x')}}, {}},
        {"pick_folder 128 two-byte",
         {{"t", "pick_folder"}, {"request_id", id128}},
         PM{PM::PickFolder{id128}}},
        {"pick_folder 129 two-byte", {{"t", "pick_folder"}, {"request_id", id128 + "x"}}, {}},
        {"pick_folder 128 combined",
         {{"t", "pick_folder"}, {"request_id", combined128}},
         PM{PM::PickFolder{combined128}}},
        {"pick_folder invalid utf-8", {{"t", "pick_folder"}, {"request_id", "a\xff"}}, {}},

        {"open_external https",
         {{"t", "open_external"}, {"url", "https://example.com/a?b#c"}},
         external("https://example.com/a?b#c")},
        {"open_external capitals",
         {{"t", "open_external"}, {"url", "HTTPS://Example.com/"}},
         external("HTTPS://Example.com/")},
        {"open_external mailto",
         {{"t", "open_external"}, {"url", "mailto:help@example.com"}},
         external("mailto:help@example.com")},
        {"open_external local",
         {{"t", "open_external"}, {"url", "http://127.0.0.1:4100/"}},
         external("http://127.0.0.1:4100/")},
        {"open_external 8192", {{"t", "open_external"}, {"url", url8192}}, external(url8192.c_str())},
        {"open_external 8193", {{"t", "open_external"}, {"url", url8192 + "a"}}, {}},
        {"open_external javascript", {{"t", "open_external"}, {"url", "javascript:alert(1)"}}, {}},
        {"open_external file", {{"t", "open_external"}, {"url", "file:///etc/passwd"}}, {}},
        {"open_external data", {{"t", "open_external"}, {"url", "data:text/html,x"}}, {}},
        {"open_external ftp", {{"t", "open_external"}, {"url", "ftp://example.com/"}}, {}},
        {"open_external no scheme", {{"t", "open_external"}, {"url", "example.com"}}, {}},
        {"open_external space", {{"t", "open_external"}, {"url", " https://example.com/"}}, {}},
        {"open_external newline", {{"t", "open_external"}, {"url", "https://example.com/\n"}}, {}},
        {"open_external not a string", {{"t", "open_external"}, {"url", {{"href", "https://x/"}}}}, {}},

        {"open_settings_window", {{"t", "open_settings_window"}}, PM{PM::OpenSettingsWindow{}}},
        {"open_settings_window models",
         {{"t", "open_settings_window"}, {"section", "models"}},
         PM{PM::OpenSettingsWindow{"models"}}},
        {"open_settings_window Models",
         {{"t", "open_settings_window"}, {"section", "Models"}},
         PM{PM::OpenSettingsWindow{}}},
        {"open_settings_window number",
         {{"t", "open_settings_window"}, {"section", 2}},
         PM{PM::OpenSettingsWindow{}}},

        {"close_window", {{"t", "close_window"}, {"now", true}}, PM{PM::CloseWindow{}}},
        {"get_direct", {{"t", "get_direct"}}, PM{PM::GetDirect{}}},
        {"check_updates", {{"t", "check_updates"}}, PM{PM::CheckUpdates{}}},
        {"install_update", {{"t", "install_update"}}, PM{PM::InstallUpdate{}}},
        {"write_review", {{"t", "write_review"}}, PM{PM::WriteReview{}}},

        {"settings_changed providers",
         {{"t", "settings_changed"}, {"what", "providers"}},
         PM{PM::SettingsChanged{PM::SettingsChange::providers}}},
        {"settings_changed library",
         {{"t", "settings_changed"}, {"what", "library"}},
         PM{PM::SettingsChanged{PM::SettingsChange::library}}},
        {"settings_changed show_columns",
         {{"t", "settings_changed"}, {"what", "show_columns"}},
         PM{PM::SettingsChanged{PM::SettingsChange::showColumns}}},
        {"settings_changed models", {{"t", "settings_changed"}, {"what", "models"}}, {}},
        {"settings_changed none", {{"t", "settings_changed"}}, {}},

        {"set_direct both",
         {{"t", "set_direct"}, {"count_installation", true}, {"check_updates", false}},
         PM{PM::SetDirect{true, false}}},
        {"set_direct updates only",
         {{"t", "set_direct"}, {"check_updates", false}},
         PM{PM::SetDirect{{}, false}}},
        {"set_direct number", {{"t", "set_direct"}, {"count_installation", 1}}, {}},
        {"set_direct number beside a flag",
         {{"t", "set_direct"}, {"count_installation", 0}, {"check_updates", true}},
         PM{PM::SetDirect{{}, true}}},
        {"set_direct strings and null",
         {{"t", "set_direct"}, {"count_installation", "true"}, {"check_updates", nullptr}},
         {}},
        {"set_direct empty", {{"t", "set_direct"}}, {}},

        {"language",
         {{"t", "language"}, {"chosen", "PT-br"}, {"language", "EL"}},
         PM{PM::Language{"pt-BR", "el"}}},
        {"language system",
         {{"t", "language"}, {"chosen", ""}, {"language", "el"}},
         PM{PM::Language{"", "el"}}},
        {"language unknown chosen", {{"t", "language"}, {"chosen", "xx"}, {"language", "el"}}, {}},
        {"language unknown language", {{"t", "language"}, {"chosen", "de"}, {"language", "xx"}}, {}},
        {"language missing", {{"t", "language"}, {"chosen", "de"}}, {}},
        {"language numeric", {{"t", "language"}, {"chosen", 1}, {"language", "de"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so one comparison covers refusals as well as the content of
        // accepted messages.
        EXPECT_EQ(PageMessage::parse(c.posted), c.expected);
    }
}

TEST(PageMessage, OpenFolder) {
    // The process number keeps test runs at the same time from sharing a folder.
    const auto root = std::filesystem::temp_directory_path() / ("page-message-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "projects" / "my app");
    std::ofstream(root / "file.txt") << "x";
    const std::string base = root.string();
    // The expected address is built from a clean path, so a case passes only if parse has
    // normalised the posted path to the same one.
    const auto folder = [](const std::string& path) {
        return PageMessage{PageMessage::OpenFolder{*URL::fromFilePath(path)}};
    };
    struct Case {
        std::string path;
        std::optional<PageMessage> expected;
    };
    // Dots, double slashes and a trailing slash are resolved, and ".." above the root stays at
    // "/". The result has to be an existing folder, and the posted path has to start with "/". The
    // path with 11 added characters contains a NUL: cut there it would name the existing projects
    // folder, so it has to be refused as a whole. The last path has 4097 characters.
    const Case cases[] = {
        {base + "/projects", folder(base + "/projects")},
        {base + "/projects/", folder(base + "/projects")},
        {base + "//projects/./my app/../my app", folder(base + "/projects/my app")},
        {base + "/projects/../projects/my app", folder(base + "/projects/my app")},
        {"/", folder("/")},
        {"/..", folder("/")},
        {base + "/file.txt", {}},
        {base + "/missing", {}},
        {"projects", {}},
        {"./" + base, {}},
        {"", {}},
        {base + std::string("/projects\0/x", 11), {}},
        {"/" + std::string(4096, 'a'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PageMessage::parse({{"t", "open_folder"}, {"path", c.path}}), c.expected);
    }
    EXPECT_EQ(PageMessage::parse({{"t", "open_folder"}, {"path", 1}}), std::nullopt);
    std::filesystem::remove_all(root);
}

TEST(PageMessage, RawValues) {
    // The raw value is the same text that parse accepts in "what".
    EXPECT_EQ(rawValue(PageMessage::SettingsChange::showColumns), "show_columns");
    EXPECT_EQ(PageMessage::handlerName, "ostrel");
}
