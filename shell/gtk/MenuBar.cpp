#include "gtk/MenuBar.hpp"

#include "base/Localized.hpp"

#include <webkit/webkit.h>

#include <set>
#include <string>

namespace ostrel {

namespace {

using MainMenu::Command;

std::string accelerator(const MainMenu::Shortcut& shortcut) {
    return std::string(shortcut.control ? "<Control>" : "") + (shortcut.shift ? "<Shift>" : "") +
           std::string(shortcut.key);
}

GMenuItem* makeItem(const MainMenu::Item& item, const char* title) {
    const std::string action = "app." + std::string(item.action);
    GMenuItem* made = g_menu_item_new(MainMenu::localizedTitle(item.command, title).c_str(), action.c_str());
    if (item.shortcutsShownOnly && !item.shortcuts.empty()) {
        // Shown beside the title only; the attribute registers no accelerator.
        g_menu_item_set_attribute(made, "accel", "s", accelerator(item.shortcuts.front()).c_str());
    }
    if (item.command == Command::showUpdateAvailable) {
        g_menu_item_set_attribute(made, "hidden-when", "s", "action-disabled");
    }
    return made;
}

// WebKit's editing command and the text widgets' action for each editing item.
struct Editing {
    Command command;
    const char* webKit;
    const char* widgetAction;
};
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

struct Activation {
    MenuBar* bar;
    const MainMenu::Item* item;
};

} // namespace

MenuBar::MenuBar(GtkApplication* application, const std::vector<MainMenu::Menu>& menus,
                 std::function<void(MainMenu::Command)> perform,
                 std::function<MainMenu::State(MainMenu::Command)> validate, std::function<void()> focusPage)
    : application_(application), perform_(std::move(perform)), validate_(std::move(validate)),
      focusPage_(std::move(focusPage)), focusMemory_(application), bar_(g_menu_new()) {
    g_weak_ref_init(&focusTarget_, nullptr);
    std::set<std::string_view> added;
    for (const auto& menu : menus) {
        GMenu* submenu = g_menu_new();
        for (const auto& section : menu.sections) {
            GMenu* items = g_menu_new();
            for (const auto& item : section.items) {
                if (item.validated) {
                    validated_.push_back(
                        {&item, items, g_menu_model_get_n_items(G_MENU_MODEL(items)), item.title});
                }
                GMenuItem* made = makeItem(item, item.title);
                g_menu_append_item(items, made);
                g_object_unref(made);
                if (!added.insert(item.action).second) {
                    continue;
                }
                GSimpleAction* action = g_simple_action_new(std::string(item.action).c_str(), nullptr);
                g_signal_connect_data(
                    action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, Activation* activation) {
                        activation->bar->activated(*activation->item);
                    }),
                    new Activation{this, &item},
                    +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                    GConnectFlags{});
                g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
                g_object_unref(action);
                if (!item.shortcutsShownOnly && !item.shortcuts.empty()) {
                    std::vector<std::string> keys;
                    for (const auto& shortcut : item.shortcuts) {
                        keys.push_back(accelerator(shortcut));
                    }
                    std::vector<const char*> list;
                    for (const auto& key : keys) {
                        list.push_back(key.c_str());
                    }
                    list.push_back(nullptr);
                    const std::string name = "app." + std::string(item.action);
                    gtk_application_set_accels_for_action(application_, name.c_str(), list.data());
                }
            }
            g_menu_append_section(submenu, nullptr, G_MENU_MODEL(items));
            g_object_unref(items);
        }
        g_menu_append_submenu(bar_.get(), localized(menu.title).c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
    gtk_application_set_menubar(application_, G_MENU_MODEL(bar_.get()));
    refresh();
}

MenuBar::~MenuBar() {
    if (returningFocus_ != 0) {
        g_source_remove(returningFocus_);
    }
    g_weak_ref_clear(&focusTarget_);
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                g_action_map_remove_action(G_ACTION_MAP(application_), std::string(item.action).c_str());
            }
        }
    }
}

void MenuBar::refresh() {
    for (auto& entry : validated_) {
        const auto state = validate_(entry.item->command);
        GAction* action =
            g_action_map_lookup_action(G_ACTION_MAP(application_), std::string(entry.item->action).c_str());
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), state.visible && state.enabled);
        const char* title = state.title ? state.title : entry.item->title;
        if (g_strcmp0(title, entry.title) != 0) {
            // A menu model's items are fixed: the item is replaced by one with the new title.
            entry.title = title;
            GMenuItem* made = makeItem(*entry.item, title);
            g_menu_remove(entry.section, entry.position);
            g_menu_insert_item(entry.section, entry.position, made);
            g_object_unref(made);
        }
    }
}

void MenuBar::activated(const MainMenu::Item& item) {
    GtkWindow* active = gtk_application_get_active_window(application_);
    GtkWidget* target = active ? focusMemory_.lastFocus(active) : nullptr;
    if (item.handler == MainMenu::Handler::app) {
        perform_(item.command);
    } else {
        performToolkit(item.command, active, target);
    }
    returnFocusSoon(item.aboutThePage, target);
}

void MenuBar::returnFocusSoon(bool toPage, GtkWidget* target) {
    focusToPage_ = toPage;
    g_weak_ref_set(&focusTarget_, target);
    if (returningFocus_ != 0) {
        return;
    }
    returningFocus_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<MenuBar*>(data);
            self->returningFocus_ = 0;
            if (self->focusToPage_) {
                self->focusPage_();
            } else if (auto* previous = static_cast<GtkWidget*>(g_weak_ref_get(&self->focusTarget_))) {
                gtk_widget_grab_focus(previous);
                g_object_unref(previous);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void MenuBar::performToolkit(MainMenu::Command command, GtkWindow* active, GtkWidget* target) {
    switch (command) {
    case Command::closeWindow:
        if (active) {
            gtk_window_close(active);
        }
        return;
    case Command::minimize:
        if (active) {
            gtk_window_minimize(active);
        }
        return;
    case Command::zoom:
        if (active) {
            gtk_window_is_maximized(active) ? gtk_window_unmaximize(active) : gtk_window_maximize(active);
        }
        return;
    case Command::bringAllToFront:
        for (GList* window = gtk_application_get_windows(application_); window; window = window->next) {
            if (gtk_widget_get_visible(GTK_WIDGET(window->data))) {
                gtk_window_present(GTK_WINDOW(window->data));
            }
        }
        return;
    default:
        break;
    }
    if (target == nullptr) {
        return;
    }
    for (const auto& entry : editing) {
        if (entry.command != command) {
            continue;
        }
        if (GtkWidget* view = gtk_widget_get_ancestor(target, WEBKIT_TYPE_WEB_VIEW)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), entry.webKit);
        } else {
            gtk_widget_activate_action(target, entry.widgetAction, nullptr);
        }
    }
}

} // namespace ostrel
