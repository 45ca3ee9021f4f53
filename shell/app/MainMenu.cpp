/*
 * Builds the app's menu bar as a table of menus, sections and items, and answers questions about
 * it. The table is made once, on the first call of bar(), and item() searches that same table, so
 * both hand out references into one shared set of rows that stays constant afterwards. Titles are
 * kept in English there; localizedTitle() translates one and fills in its "%1" when a caller asks
 * for it.
 */
#include "MainMenu.hpp"

#include "Localized.hpp"
#include "site/FamilySite.hpp"

#include <cstdlib>

namespace ostrel::MainMenu {

namespace {

// The first flag is Ctrl and the second Shift. Punctuation keys go by name: ctrl("comma") is Ctrl
// and the comma key, and gives {true, false, "comma"}.
constexpr Shortcut ctrl(std::string_view key) {
    return {true, false, key};
}
constexpr Shortcut ctrlShift(std::string_view key) {
    return {true, true, key};
}
constexpr Shortcut plain(std::string_view key) {
    return {false, false, key};
}

constexpr Handler toolkit = Handler::toolkit;

// Rows are positional: command, identifier, English title, handler, shortcuts, then two flags. A
// row that needs a late field must spell out the ones before it, which is why "write-review" gives
// Handler::app, an empty shortcut list and false just to reach its last flag. A row that stops
// early, such as "show-about", takes Item's defaults for the rest. Each inner pair of double
// braces is one section with its list of items.
std::vector<Menu> makeBar() {
    using enum Command;
    return {
        {"Code",
         {
             {{
                 {showUpdateAvailable,
                  "show-update-available",
                  "Update Available…",
                  Handler::app,
                  {},
                  false,
                  true},
                 {showAbout, "show-about", "About %1"},
                 {checkForUpdates, "check-for-updates", "Check for Updates…"},
                 {writeReview, "write-review", "Write a Review…", Handler::app, {}, false, true},
                 {suggestFeature, "suggest-feature", "Suggest a Feature…"},
             }},
             {{{showSettings, "show-settings", "Settings…", Handler::app, {ctrl("comma")}}}},
             {{{quit, "quit", "Quit %1", Handler::app, {ctrl("q")}}}},
         }},
        {"File",
         {
             {{
                 {newConversation, "new-conversation", "New Conversation", Handler::app, {ctrl("n")}},
                 {openProject, "open-project", "Add Project…", Handler::app, {ctrl("o")}},
             }},
             {{{closeWindow, "close-window", "Close Window", toolkit, {ctrl("w")}}}},
         }},
        {"Edit",
         {
             {{
                 {undo, "undo", "Undo", toolkit, {ctrl("z")}, true},
                 {redo, "redo", "Redo", toolkit, {ctrlShift("z")}, true},
             }},
             {{
                 {cut, "cut", "Cut", toolkit, {ctrl("x")}, true},
                 {copy, "copy", "Copy", toolkit, {ctrl("c")}, true},
                 {paste, "paste", "Paste", toolkit, {ctrl("v")}, true},
                 // Ctrl+Shift+V is the desktop's key for a paste without formatting.
                 {pasteAsPlainText,
                  "paste-as-plain-text",
                  "Paste and Match Style",
                  toolkit,
                  {ctrlShift("v")},
                  true},
                 {deleteSelection, "delete", "Delete", toolkit},
                 {selectAll, "select-all", "Select All", toolkit, {ctrl("a")}, true},
             }},
         }},
        {"View",
         {
             {{{reloadPage, "reload-page", "Reload Page", Handler::app, {ctrl("r")}}}},
             {{
                 {actualSize, "actual-size", "Actual Size", Handler::app, {ctrl("0")}},
                 // Ctrl+= as well, so that zooming in needs no Shift on most keyboards.
                 {zoomIn, "zoom-in", "Zoom In", Handler::app, {ctrl("plus"), ctrl("equal")}},
                 {zoomOut, "zoom-out", "Zoom Out", Handler::app, {ctrl("minus")}},
             }},
             // F11 is the desktop's full-screen key.
             {{{toggleFullScreen,
                "toggle-full-screen",
                "Enter Full Screen",
                Handler::app,
                {plain("F11")},
                false,
                true}}},
         }},
        {"Window",
         {
             {{
                 {minimize, "minimize", "Minimize", toolkit},
                 {zoom, "zoom", "Zoom", toolkit},
             }},
             {{{bringAllToFront, "bring-all-to-front", "Bring All to Front", toolkit}}},
         }},
        {"Help",
         {
             // F1 is the desktop's help key.
             {{
                 {openHelp, "open-help", "%1 Help", Handler::app, {plain("F1")}},
                 {openWhatsNew, "open-whats-new", "What's New"},
             }},
             {{
                 {suggestFeature, "suggest-feature", "Suggest a Feature…"},
                 {reviewOnWeb, "review-on-web", "Write a Review on %1"},
                 {buyCoffee, "buy-coffee", "Buy Me a Coffee…"},
             }},
             {{{contactSupport, "contact-support", "Contact Support"}}},
             {{
                 {restartCore, "restart-core", "Restart Core"},
                 {copyCoreLog, "copy-core-log", "Copy Core Log"},
             }},
         }},
    };
}

} // namespace

// The local static is built on the first call, even if several threads arrive together, and lives
// until the program ends. References to its menus and items therefore stay valid for callers that
// keep them.
const std::vector<Menu>& bar() {
    static const std::vector<Menu> menus = makeBar();
    return menus;
}

// Searches in bar order and returns the first match. suggestFeature has a row under both "Code"
// and "Help", so the one under "Code" answers; the two rows must stay alike for that to make no
// difference. A command without a row ends the process, as there is no item to refer to.
const Item& item(Command command) {
    for (const auto& menu : bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& candidate : section.items) {
                if (candidate.command == command) {
                    return candidate;
                }
            }
        }
    }
    // Every command is in the table; a test reads it.
    std::abort();
}

// The command only decides what "%1" becomes: the site's name for reviewOnWeb, "Code" for the
// others. "Quit %1" thus reads "Quit Code" in English, and a title without "%1", such as "Undo",
// passes through with only its translation. The title is a parameter, so a caller may give one
// that differs from the table's.
std::string localizedTitle(Command command, const char* englishTitle) {
    return localized(englishTitle, command == Command::reviewOnWeb ? FamilySite::siteName() : "Code");
}

} // namespace ostrel::MainMenu
