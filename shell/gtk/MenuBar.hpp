#pragma once

#include "app/commands/MainMenu.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/windows/FocusMemory.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// The app's menu table as GTK has it: application actions, the menu bar of the app's main window and
// the accelerators. The app's commands go to perform; the toolkit's (editing, windows) act here on the
// active window and the widget that had its focus before the menu opened. Afterwards the focus goes to
// the page (focusPage) for the commands about the page, else back to that widget.
class MenuBar {
public:
    MenuBar(GtkApplication* application, const std::vector<MainMenu::Menu>& menus,
            std::function<void(MainMenu::Command)> perform,
            std::function<MainMenu::State(MainMenu::Command)> validate, std::function<void()> focusPage);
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
    void performToolkit(MainMenu::Command command, GtkWindow* active, GtkWidget* target);
    // Once the menu has closed, which takes the focus along.
    void returnFocusSoon(bool toPage, GtkWidget* target);

    GtkApplication* application_;
    std::function<void(MainMenu::Command)> perform_;
    std::function<MainMenu::State(MainMenu::Command)> validate_;
    std::function<void()> focusPage_;
    FocusMemory focusMemory_;
    guint returningFocus_ = 0;
    GWeakRef focusTarget_;
    bool focusToPage_ = false;
    GObjectPtr<GMenu> bar_;
    std::vector<Validated> validated_;
};

} // namespace ostrel
