#pragma once

#include "GObjectPtr.hpp"
#include "MainMenu.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// The app's menu table as GTK has it: application actions, the menu bar of the app's main window and
// the accelerators. The app's commands go to perform; the toolkit's (editing, windows) act here on the
// active window and its focused widget.
class MenuBar {
public:
    MenuBar(GtkApplication* application, const std::vector<MainMenu::Menu>& menus,
            std::function<void(MainMenu::Command)> perform,
            std::function<MainMenu::State(MainMenu::Command)> validate);
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Asks the validated items' states again.
    void refresh();

private:
    struct Validated {
        const MainMenu::Item* item;
        GMenu* section;
        int position;
        const char* title;
    };

    void activated(const MainMenu::Item& item);
    void performToolkit(MainMenu::Command command);

    GtkApplication* application_;
    std::function<void(MainMenu::Command)> perform_;
    std::function<MainMenu::State(MainMenu::Command)> validate_;
    GObjectPtr<GMenu> bar_;
    std::vector<Validated> validated_;
};

} // namespace ostrel
