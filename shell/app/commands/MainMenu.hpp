#pragma once

#include "app/runtime/MenuActions.hpp"

#include <string>
#include <string_view>
#include <vector>

// The menu bar of the main window, declared once: every menu, item, order, title, key and action.
// The GTK side turns it into application actions, a menu model and accelerators; tests read it.
namespace ostrel::MainMenu {

using Command = MenuCommand;

// Who carries a command out.
enum class Handler {
    // The part of the app that owns it, which binds it to its handler (MenuActions).
    app,
    // The toolkit, on the active window or the focused widget, as it does for any application (the Edit
    // commands reach the focused web view or text field; the Window commands the active window).
    toolkit,
};

// A key with Ctrl and perhaps Shift; key is its keysym name ("q", "comma", "plus", "F11").
struct Shortcut {
    bool control = false;
    bool shift = false;
    std::string_view key;
    bool operator==(const Shortcut&) const = default;
};

struct Item {
    Command command;
    // The action's name, unique per command; the toolkit prefixes it ("app.").
    std::string_view action;
    // English, looked up in the user's language; "%1" stands for the app's short name "Code", or for the
    // site's name in the item that writes a review on the site.
    const char* title;
    Handler handler = Handler::app;
    // The first is shown beside the title.
    std::vector<Shortcut> shortcuts = {};
    // Application accelerators take their key before the page sees it. The Edit keys are only shown:
    // the focused web view or text field handles them itself.
    bool shortcutsShownOnly = false;
    // Its state (enabled, title) follows the app's state: the part that owns it pushes each change.
    bool validated = false;
    // A command about the main window's page: the keyboard focus goes to the page afterwards, as a person
    // goes on there (typing into a new conversation). After any other command it goes back to the widget
    // that had it before the menu opened.
    bool aboutThePage = false;
};

// Separators fall between sections.
struct Section {
    std::vector<Item> items;
};

struct Menu {
    const char* title; // English, looked up like the items' titles
    std::vector<Section> sections;
};

// "Code", "File", "Edit", "View", "Window", "Help", in that order. The Mac's Services, Hide, Hide
// Others and Show All have no meaning on Linux and are left out.
const std::vector<Menu>& bar();

// The item of a command (the first, for one that appears twice).
const Item& item(Command command);

// A title from the table in the user's language, with the app's short name or the site's name in
// place of "%1".
std::string localizedTitle(Command command, const char* englishTitle);

} // namespace ostrel::MainMenu
