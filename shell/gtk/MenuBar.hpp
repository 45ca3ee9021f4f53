#pragma once

#include "app/commands/MainMenu.hpp"
#include "app/runtime/MenuActions.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/windows/FocusMemory.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ostrel {

// The app's menu table as GTK has it: application actions, the menu bar of the app's main window and
// the accelerators. The app's commands run the handlers their owners bind, and their owners' pushed
// state enables them and titles their items; the toolkit's (editing, windows) act here on the active
// window and the widget that had its focus before the menu opened. Afterwards the focus goes to the page
// (focusPage) for the commands about the page, else back to that widget.
class MenuBar final : public MenuActions {
public:
    MenuBar(GtkApplication* application, const std::vector<MainMenu::Menu>& menus,
            std::function<void()> focusPage);
    ~MenuBar() override;
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    void bind(MenuCommand command, std::function<void()> handler) override;
    void setEnabled(MenuCommand command, bool enabled) override;
    void setTitle(MenuCommand command, const char* englishTitle) override;

private:
    // An item whose title its owner may change: a menu model's items are fixed, so it is replaced.
    struct Titled {
        const MainMenu::Item* item;
        GMenu* section;
        int position;
        const char* title;
    };
    // An app command: enabled once bound, while its owner says so.
    struct AppCommand {
        std::function<void()> handler;
        bool enabled = true;
    };

    void addAction(const MainMenu::Item& item);
    void showEnabled(MenuCommand command);
    void activated(const MainMenu::Item& item);
    void performToolkit(MainMenu::Command command, GtkWindow* active, GtkWidget* target);
    // Once the menu has closed, which takes the focus along.
    void returnFocusSoon(bool toPage, GtkWidget* target);

    GtkApplication* application_;
    std::function<void()> focusPage_;
    FocusMemory focusMemory_;
    guint returningFocus_ = 0;
    GWeakRef focusTarget_;
    bool focusToPage_ = false;
    GObjectPtr<GMenu> bar_;
    std::map<MenuCommand, AppCommand> commands_;
    std::vector<Titled> titled_;
};

} // namespace ostrel
