/*
 * Turns a menu table into a GMenu model and one application action for each distinct action name.
 * A menu choice or an accelerator activates the action, which leads to activated; from there an
 * app command runs the handler kept in commands_, and a toolkit command goes through the two
 * tables below. An idle callback then moves the focus. Items marked as validated are remembered by
 * section and position, so that setTitle can swap them in place. Actions and remembered titles
 * keep pointers into the table given to the constructor, so it has to outlive the bar.
 */
#include "gtk/MenuBar.hpp"

#include "base/Localized.hpp"

#include <webkit/webkit.h>

#include <set>
#include <string>
#include <string_view>

namespace ostrel {

namespace {

using MainMenu::Command;

// Writes GTK's accelerator syntax, modifiers first: control and shift with the key "z" give
// "<Control><Shift>z".
std::string accelerator(const MainMenu::Shortcut& shortcut) {
    return std::string(shortcut.control ? "<Control>" : "") + (shortcut.shift ? "<Shift>" : "") +
           std::string(shortcut.key);
}

// GTK finds an application's actions under the prefix "app."; the action itself is registered
// without it, so use this name for menu items and accelerators, not for the action map.
std::string actionName(const MainMenu::Item& item) {
    return "app." + std::string(item.action);
}

GObjectPtr<GMenuItem> makeItem(const MainMenu::Item& item, const char* title) {
    GObjectPtr<GMenuItem> made{
        g_menu_item_new(MainMenu::localizedTitle(item.command, title).c_str(), actionName(item).c_str())};
    if (item.shortcutsShownOnly && !item.shortcuts.empty()) {
        // Shown beside the title only; the attribute registers no accelerator.
        g_menu_item_set_attribute(made.get(), "accel", "s", accelerator(item.shortcuts.front()).c_str());
    }
    // GTK hides such an item while its action is disabled, so setEnabled also decides whether it
    // is seen.
    if (item.command == Command::showUpdateAvailable) {
        g_menu_item_set_attribute(made.get(), "hidden-when", "s", "action-disabled");
    }
    return made;
}

// What the Window commands do; all but Bring All to Front act on the active window, if there is one.
struct WindowCommand {
    Command command;
    void (*perform)(GtkApplication* application, GtkWindow* active);
};
// performToolkit looks here before it asks for a focused widget, so these commands also work when
// no widget had the focus.
constexpr WindowCommand windowCommands[] = {
    {Command::closeWindow,
     [](GtkApplication*, GtkWindow* active) {
         if (active) {
             gtk_window_close(active);
         }
     }},
    {Command::minimize,
     [](GtkApplication*, GtkWindow* active) {
         if (active) {
             gtk_window_minimize(active);
         }
     }},
    {Command::zoom,
     [](GtkApplication*, GtkWindow* active) {
         if (active) {
             // A toggle: a maximized window goes back to its former size.
             gtk_window_is_maximized(active) ? gtk_window_unmaximize(active) : gtk_window_maximize(active);
         }
     }},
    {Command::bringAllToFront,
     [](GtkApplication* application, GtkWindow*) {
         for (GList* window = gtk_application_get_windows(application); window; window = window->next) {
             // Presenting a hidden window would show it, so hidden ones are passed over.
             if (gtk_widget_get_visible(GTK_WIDGET(window->data))) {
                 gtk_window_present(GTK_WINDOW(window->data));
             }
         }
     }},
};

// WebKit's editing command and the text widgets' action for each editing item.
struct Editing {
    Command command;
    const char* webKit;
    const char* widgetAction;
};
// Paste and Paste as Plain Text differ only in a web view; for other widgets both end in
// clipboard.paste.
constexpr Editing editing[] = {
    {Command::undo, "Undo", "text.undo"},
    {Command::redo, "Redo", "text.redo"},
    {Command::cut, "Cut", "clipboard.cut"},
    {Command::copy, "Copy", "clipboard.copy"},
    {Command::paste, "Paste", "clipboard.paste"},
    {Command::pasteAsPlainText, "PasteAsPlainText", "clipboard.paste"},
    {Command::deleteSelection, "Delete", "selection.delete"},
    {Command::selectAll, "SelectAll", "selection.select-all"},
};

// The data of one action's "activate" handler, allocated in addAction and deleted by the closure's
// destroy notification. Both pointers are borrowed.
struct Activation {
    MenuBar* bar;
    const MainMenu::Item* item;
};

} // namespace

MenuBar::MenuBar(GtkApplication* application, const std::vector<MainMenu::Menu>& menus,
                 std::function<void()> focusPage)
    : application_(application), focusPage_(std::move(focusPage)), focusMemory_(application),
      bar_(g_menu_new()) {
    // A GWeakRef has to be initialised before it is set, read or cleared.
    g_weak_ref_init(&focusTarget_, nullptr);
    std::set<std::string_view> added;
    for (const auto& menu : menus) {
        const GObjectPtr<GMenu> submenu{g_menu_new()};
        for (const auto& section : menu.sections) {
            const GObjectPtr<GMenu> items{g_menu_new()};
            for (const auto& item : section.items) {
                if (item.validated) {
                    // Taken before the append, the item count is the index the new item will get:
                    // 0 for the first, 2 for the third. The bare section pointer stays valid
                    // because bar_ holds the submenus and they hold their sections.
                    titled_.push_back({&item, items.get(),
                                       g_menu_model_get_n_items(G_MENU_MODEL(items.get())), item.title});
                }
                g_menu_append_item(items.get(), makeItem(item, item.title).get());
                // A command that appears twice has one action.
                if (added.insert(item.action).second) {
                    addAction(item);
                }
            }
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(items.get()));
        }
        g_menu_append_submenu(bar_.get(), localized(menu.title).c_str(), G_MENU_MODEL(submenu.get()));
    }
    // GTK accepts a menu bar only once the application is registered, so the bar can't be built
    // before startup.
    gtk_application_set_menubar(application_, G_MENU_MODEL(bar_.get()));
}

// Registers the item's action and, unless its shortcuts are for show only, its accelerators. App
// commands also get their entry in commands_ here, which bind and setEnabled rely on.
void MenuBar::addAction(const MainMenu::Item& item) {
    const GObjectPtr<GSimpleAction> action{g_simple_action_new(std::string(item.action).c_str(), nullptr)};
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, Activation* activation) {
            activation->bar->activated(*activation->item);
        }),
        new Activation{this, &item}, +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        GConnectFlags{});
    if (item.handler == MainMenu::Handler::app) {
        // Until its owner binds it.
        commands_.emplace(item.command, AppCommand{});
        // A new GSimpleAction starts out enabled, and activating this one now would call an empty
        // handler.
        g_simple_action_set_enabled(action.get(), FALSE);
    }
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action.get()));
    if (!item.shortcutsShownOnly && !item.shortcuts.empty()) {
        std::vector<std::string> keys;
        for (const auto& shortcut : item.shortcuts) {
            keys.push_back(accelerator(shortcut));
        }
        // The pointers are collected in a second pass because a growing keys vector moves its
        // strings, which could leave earlier c_str() pointers dangling. GTK expects the list to
        // end with null.
        std::vector<const char*> list;
        for (const auto& key : keys) {
            list.push_back(key.c_str());
        }
        list.push_back(nullptr);
        gtk_application_set_accels_for_action(application_, actionName(item).c_str(), list.data());
    }
}

MenuBar::~MenuBar() {
    // The idle callback holds a bare pointer to this bar and must not run after it is gone.
    if (returningFocus_ != 0) {
        g_source_remove(returningFocus_);
    }
    g_weak_ref_clear(&focusTarget_);
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                // The actions' closures point at this bar too. Removing a name that is already
                // gone does nothing, so a command listed twice does no harm.
                g_action_map_remove_action(G_ACTION_MAP(application_), std::string(item.action).c_str());
            }
        }
    }
}

// Only app commands have an entry; at() throws std::out_of_range for another command. Binding an
// empty function disables the action again.
void MenuBar::bind(MenuCommand command, std::function<void()> handler) {
    commands_.at(command).handler = std::move(handler);
    showEnabled(command);
}

// The state is kept even before a handler is bound: after setEnabled(false), a later bind leaves
// the action disabled.
void MenuBar::setEnabled(MenuCommand command, bool enabled) {
    commands_.at(command).enabled = enabled;
    showEnabled(command);
}

void MenuBar::showEnabled(MenuCommand command) {
    const auto& state = commands_.at(command);
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application_),
                                                 std::string(MainMenu::item(command).action).c_str());
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), state.handler && state.enabled);
}

// Removing and inserting at the same index leaves the other remembered positions right. The title
// is stored as a pointer, not copied, so the string must live as long as the entry uses it. The
// loop goes on after a match, since a command may have several items.
void MenuBar::setTitle(MenuCommand command, const char* englishTitle) {
    for (auto& entry : titled_) {
        if (entry.item->command != command || g_strcmp0(englishTitle, entry.title) == 0) {
            continue;
        }
        entry.title = englishTitle;
        g_menu_remove(entry.section, entry.position);
        g_menu_insert_item(entry.section, entry.position, makeItem(*entry.item, englishTitle).get());
    }
}

void MenuBar::activated(const MainMenu::Item& item) {
    GtkWindow* active = gtk_application_get_active_window(application_);
    // Looked up before the command runs, as the command itself may move the focus.
    GtkWidget* target = active ? focusMemory_.lastFocus(active) : nullptr;
    if (item.handler == MainMenu::Handler::app) {
        // Only a bound command's action is enabled.
        commands_.at(item.command).handler();
    } else {
        performToolkit(item.command, active, target);
    }
    returnFocusSoon(item.aboutThePage, target);
}

// A second call before the idle callback has run only replaces the destination: the last command
// decides, and one callback serves both.
void MenuBar::returnFocusSoon(bool toPage, GtkWidget* target) {
    focusToPage_ = toPage;
    // Weak, so waiting does not keep the widget alive; if it is destroyed first, the callback
    // reads null and leaves the focus alone.
    g_weak_ref_set(&focusTarget_, target);
    if (returningFocus_ != 0) {
        return;
    }
    returningFocus_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<MenuBar*>(data);
            // Cleared first, so that a call made from focusPage_ can schedule a new callback and
            // the destructor does not remove a source that has ended.
            self->returningFocus_ = 0;
            if (self->focusToPage_) {
                self->focusPage_();
            } else if (const GObjectPtr<GtkWidget> previous{
                           static_cast<GtkWidget*>(g_weak_ref_get(&self->focusTarget_))}) {
                gtk_widget_grab_focus(previous.get());
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void MenuBar::performToolkit(MainMenu::Command command, GtkWindow* active, GtkWidget* target) {
    for (const auto& entry : windowCommands) {
        if (entry.command == command) {
            entry.perform(application_, active);
            return;
        }
    }
    if (target == nullptr) {
        return;
    }
    for (const auto& entry : editing) {
        if (entry.command != command) {
            continue;
        }
        // The search starts with the target itself, so it finds the view whether the view or a
        // widget inside it had the focus.
        if (GtkWidget* view = gtk_widget_get_ancestor(target, WEBKIT_TYPE_WEB_VIEW)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), entry.webKit);
        } else {
            // GTK looks for the action on the target and then on its parents; where none has it,
            // nothing happens.
            gtk_widget_activate_action(target, entry.widgetAction, nullptr);
        }
    }
}

} // namespace ostrel
