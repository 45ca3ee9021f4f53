/*
 * Holds the contents of the menu bar and the lookups on it. makeBar() lays out the menus, bar()
 * keeps the single result, and item() walks it to find the row of a command. The rows carry
 * English titles, and localizedTitle() is the step that yields the text to show, with "%1" filled
 * in. Since the rows are constant once built, code that shows a menu and code that looks up a
 * command see the same data.
 */
#include "app/commands/MainMenu.hpp"

#include "base/Localized.hpp"
#include "site/FamilySite.hpp"

#include <cstdlib>

namespace ostrel::MainMenu {

namespace {

// Shortcut begins with Ctrl, then Shift, then the key. Keys with a symbol are named, so zooming in
// lists "plus" and "equal" as two separate shortcuts.
constexpr Shortcut ctrl(std::string_view key) {
    return {true, false, key};
}
constexpr Shortcut ctrlShift(std::string_view key) {
    return {true, true, key};
}
// For function keys, which type no text and so need no modifier to be told from typing.
constexpr Shortcut plain(std::string_view key) {
    return {false, false, key};
}

constexpr Handler toolkit = Handler::toolkit;

// Sets the flag by name on a finished item, so that a row need not spell out the fields in
// between. The item is taken by value: a braced row becomes a temporary Item in the call, and the
// marked copy goes into the table. Rows not wrapped in this keep the flag's default, as
// "toggle-full-screen" does among the View items.
Item aboutThePage(Item item) {
    item.aboutThePage = true;
    return item;
}

// The fields of a row go by position: command, identifier, title, handler, shortcuts and two
// flags. Leaving one out in the middle would shift the rest, so "show-update-available" writes an
// empty shortcut list and false in order to set its last flag. The editing rows set the first of
// the two flags, but "delete", which has no shortcut, stops at its handler. Order here is the
// order of the bar, and a new section is a new group in double braces.
std::vector<Menu> makeBar() {
    using enum MenuCommand;
    return {
        {localizable("Code"),
         {
             {{
                 {showUpdateAvailable,
                  "show-update-available",
                  localizable("Update Available…"),
                  Handler::app,
                  {},
                  false,
                  true},
                 {showAbout, "show-about", localizable("About %1")},
                 {checkForUpdates, "check-for-updates", localizable("Check for Updates…")},
                 {writeReview, "write-review", localizable("Write a Review…"), Handler::app, {}, false, true},
                 {suggestFeature, "suggest-feature", localizable("Suggest a Feature…")},
             }},
             {{{showSettings, "show-settings", localizable("Settings…"), Handler::app, {ctrl("comma")}}}},
             {{{quit, "quit", localizable("Quit %1"), Handler::app, {ctrl("q")}}}},
         }},
        {localizable("File"),
         {
             {{
                 aboutThePage({newConversation,
                               "new-conversation",
                               localizable("New Conversation"),
                               Handler::app,
                               {ctrl("n")}}),
                 aboutThePage(
                     {openProject, "open-project", localizable("Add Project…"), Handler::app, {ctrl("o")}}),
             }},
             {{{closeWindow, "close-window", localizable("Close Window"), toolkit, {ctrl("w")}}}},
         }},
        {localizable("Edit"),
         {
             {{
                 {undo, "undo", localizable("Undo"), toolkit, {ctrl("z")}, true},
                 {redo, "redo", localizable("Redo"), toolkit, {ctrlShift("z")}, true},
             }},
             {{
                 {cut, "cut", localizable("Cut"), toolkit, {ctrl("x")}, true},
                 {copy, "copy", localizable("Copy"), toolkit, {ctrl("c")}, true},
                 {paste, "paste", localizable("Paste"), toolkit, {ctrl("v")}, true},
                 // Ctrl+Shift+V is the desktop's key for a paste without formatting.
                 {pasteAsPlainText,
                  "paste-as-plain-text",
                  localizable("Paste and Match Style"),
                  toolkit,
                  {ctrlShift("v")},
                  true},
                 {deleteSelection, "delete", localizable("Delete"), toolkit},
                 {selectAll, "select-all", localizable("Select All"), toolkit, {ctrl("a")}, true},
             }},
         }},
        {localizable("View"),
         {
             {{aboutThePage(
                 {reloadPage, "reload-page", localizable("Reload Page"), Handler::app, {ctrl("r")}})}},
             {{
                 aboutThePage(
                     {actualSize, "actual-size", localizable("Actual Size"), Handler::app, {ctrl("0")}}),
                 // Ctrl+= as well, so that zooming in needs no Shift on most keyboards.
                 aboutThePage({zoomIn,
                               "zoom-in",
                               localizable("Zoom In"),
                               Handler::app,
                               {ctrl("plus"), ctrl("equal")}}),
                 aboutThePage({zoomOut, "zoom-out", localizable("Zoom Out"), Handler::app, {ctrl("minus")}}),
             }},
             // F11 is the desktop's full-screen key.
             {{{toggleFullScreen,
                "toggle-full-screen",
                localizable("Enter Full Screen"),
                Handler::app,
                {plain("F11")},
                false,
                true}}},
         }},
        {localizable("Window"),
         {
             {{
                 // Ctrl+M stands for the Mac's Command-M.
                 {minimize, "minimize", localizable("Minimize"), toolkit, {ctrl("m")}},
                 {zoom, "zoom", localizable("Zoom"), toolkit},
             }},
             {{{bringAllToFront, "bring-all-to-front", localizable("Bring All to Front"), toolkit}}},
         }},
        {localizable("Help"),
         {
             // F1 is the desktop's help key.
             {{
                 {openHelp, "open-help", localizable("%1 Help"), Handler::app, {plain("F1")}},
                 {openWhatsNew, "open-whats-new", localizable("What's New")},
             }},
             {{
                 {suggestFeature, "suggest-feature", localizable("Suggest a Feature…")},
                 {reviewOnWeb, "review-on-web", localizable("Write a Review on %1")},
                 {buyCoffee, "buy-coffee", localizable("Buy Me a Coffee…")},
             }},
             {{{contactSupport, "contact-support", localizable("Contact Support")}}},
             {{
                 {restartCore, "restart-core", localizable("Restart Core")},
                 {copyCoreLog, "copy-core-log", localizable("Copy Core Log")},
             }},
         }},
    };
}

} // namespace

// Made when first asked for and kept for the rest of the run. Initialization of a local static
// happens once even with concurrent callers, and the references given out stay good because the
// vector is const.
const std::vector<Menu>& bar() {
    static const std::vector<Menu> menus = makeBar();
    return menus;
}

// The first row with the command wins, reading menus from left to right. That matters for
// suggestFeature, which is listed under "Code" and again under "Help": a change made only to the
// Help row would not be seen here. A command added to the enum needs a row as well, since a search
// without a match aborts.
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

// Picks the name to insert from the command, then leaves translation and insertion to localized().
// In English "%1 Help" becomes "Code Help", while "Write a Review on %1" gets the site's name. A
// new title that should name something other than the app needs its own case here.
std::string localizedTitle(Command command, const char* englishTitle) {
    return localized(englishTitle, command == Command::reviewOnWeb ? FamilySite::siteName() : "Code");
}

} // namespace ostrel::MainMenu
