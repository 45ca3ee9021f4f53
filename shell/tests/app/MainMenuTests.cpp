/*
 * Holds the whole menu bar to a written-out expectation: titles, order, sections, actions,
 * shortcuts and validation. The tests walk MainMenu::bar() from menu to section to item and gather
 * what they find into sets and maps, which are then compared in one go. Adding, moving or renaming
 * an item therefore means changing the expected values here as well.
 */
#include "app/commands/MainMenu.hpp"
#include "base/Localized.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ostrel;
using MainMenu::Command;
using MainMenu::Shortcut;

namespace {

// Each menu as its titles read, sections parted by "-".
std::map<std::string, std::vector<std::string>> shownMenus() {
    // The map sorts by title, so the order of the menus is lost here and has to be checked
    // separately.
    std::map<std::string, std::vector<std::string>> menus;
    for (const auto& menu : MainMenu::bar()) {
        auto& titles = menus[menu.title];
        for (const auto& section : menu.sections) {
            // A separator goes in only when something stands before it, so a menu never starts
            // with one. File, with sections of two items and one, reads as two titles, "-", and
            // one title.
            if (!titles.empty()) {
                titles.push_back("-");
            }
            for (const auto& item : section.items) {
                titles.push_back(MainMenu::localizedTitle(item.command, item.title));
            }
        }
    }
    return menus;
}

// Control comes before Shift whatever the order of the fields, so one shortcut has one spelling,
// such as Ctrl+Shift+z.
std::string describe(const Shortcut& shortcut) {
    return std::string(shortcut.control ? "Ctrl+" : "") + (shortcut.shift ? "Shift+" : "") +
           std::string(shortcut.key);
}

TEST(MainMenu, HasEveryMenuAndItemInOrder) {
    std::vector<std::string> order;
    for (const auto& menu : MainMenu::bar()) {
        order.push_back(menu.title);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Code", "File", "Edit", "View", "Window", "Help"}));
    const std::map<std::string, std::vector<std::string>> expected{
        {"Code",
         {"Update Available…", "About Code", "Check for Updates…", "Write a Review…", "Suggest a Feature…",
          "-", "Settings…", "-", "Quit Code"}},
        {"File", {"New Conversation", "Add Project…", "-", "Close Window"}},
        {"Edit",
         {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Paste and Match Style", "Delete", "Select All"}},
        {"View", {"Reload Page", "-", "Actual Size", "Zoom In", "Zoom Out", "-", "Enter Full Screen"}},
        {"Window", {"Minimize", "Zoom", "-", "Bring All to Front"}},
        {"Help",
         {"Code Help", "What's New", "-", "Suggest a Feature…", "Write a Review on ostrel.example",
          "Buy Me a Coffee…", "-", "Contact Support", "-", "Restart Core", "Copy Core Log"}},
    };
    EXPECT_EQ(shownMenus(), expected);
}

TEST(MainMenu, EachCommandHasOneActionAndOneItemLooksItUp) {
    std::map<std::string_view, Command> actions;
    std::set<Command> commands;
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                // emplace() leaves an existing entry as it is and returns it. If the action was
                // seen before, found holds the earlier command, and a different one shows that two
                // commands share an action.
                const auto [found, added] = actions.emplace(item.action, item.command);
                EXPECT_EQ(found->second, item.command) << item.action << " names two commands";
                commands.insert(item.command);
                // A command may stand in more than one menu. Whichever of its items the lookup
                // finds, the action has to be the same.
                EXPECT_EQ(MainMenu::item(item.command).action, item.action);
            }
        }
    }
    // Relies on copyCoreLog being the last enumerator and on the values running from zero without
    // gaps. A command added after it has to take its place here.
    EXPECT_EQ(commands.size(), static_cast<std::size_t>(Command::copyCoreLog) + 1)
        << "every command is there";
    // A command with two different actions would make the actions outnumber the commands.
    EXPECT_EQ(actions.size(), commands.size());
}

TEST(MainMenu, AcceleratorsLeaveThePagesKeysAlone) {
    std::set<std::string> accelerators;
    std::set<std::string> shownOnly;
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                // The flag belongs to the item, so all its shortcuts go into the same set.
                for (const auto& shortcut : item.shortcuts) {
                    (item.shortcutsShownOnly ? shownOnly : accelerators).insert(describe(shortcut));
                }
            }
        }
    }
    EXPECT_EQ(accelerators,
              (std::set<std::string>{"Ctrl+comma", "Ctrl+q", "Ctrl+n", "Ctrl+o", "Ctrl+w", "Ctrl+r", "Ctrl+0",
                                     "Ctrl+plus", "Ctrl+equal", "Ctrl+minus", "F11", "F1", "Ctrl+m"}));
    // The focused web view or text field handles the editing keys itself.
    EXPECT_EQ(shownOnly, (std::set<std::string>{"Ctrl+z", "Ctrl+Shift+z", "Ctrl+x", "Ctrl+c", "Ctrl+v",
                                                "Ctrl+Shift+v", "Ctrl+a"}));
}

TEST(MainMenu, OnlyTheItemsThatDependOnTheAppAreValidated) {
    std::set<Command> validated;
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                if (item.validated) {
                    validated.insert(item.command);
                }
            }
        }
    }
    EXPECT_EQ(validated, (std::set<Command>{Command::showUpdateAvailable, Command::writeReview,
                                            Command::toggleFullScreen}));
    // Cutting is left to the toolkit, while zooming is carried out by the app.
    EXPECT_EQ(MainMenu::item(Command::cut).handler, MainMenu::Handler::toolkit);
    EXPECT_EQ(MainMenu::item(Command::zoomIn).handler, MainMenu::Handler::app);
}

} // namespace
