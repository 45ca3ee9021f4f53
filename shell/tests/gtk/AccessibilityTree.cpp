/*
 * Reads and drives the widget tree of a running application through AT-SPI, the way assistive
 * technology sees it. AccessibilityTree sets up the connection and finds an application by process
 * id, or one of its windows by name; both poll until a time limit, since the application may still
 * be starting. An Element owns one reference to an accessible object and queries it on each call,
 * so its answers can change between calls. unnamedControls walks down from an element and lists
 * the visible controls that lack a usable name or role.
 */
#include "gtk/AccessibilityTree.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <set>
#include <thread>

namespace ostrel::testing {

namespace {

// Takes over a string the caller must free, and turns null into an empty string, so a failed query
// looks the same as an empty role or name.
std::string taken(gchar* text) {
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

// The state set is a reference of our own, so it is released after the check; a missing set counts
// as not having the state.
bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states) {
        g_object_unref(states);
    }
    return has;
}

// Tries before it looks at the clock, so even a timeout of zero gives one attempt. An attempt
// under way isn't cut short, so the wait can last beyond the limit.
template <class Found>
std::optional<AccessibilityTree::Element> waitFor(std::chrono::seconds timeout, Found found) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto element = found()) {
            return element;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The roles of what a person operates, beside anything that takes the focus.
const std::set<AtspiRole> controlRoles{
    ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_CHECK_BOX,   ATSPI_ROLE_RADIO_BUTTON,
    ATSPI_ROLE_MENU_ITEM,   ATSPI_ROLE_SLIDER,        ATSPI_ROLE_SPIN_BUTTON, ATSPI_ROLE_ENTRY,
    ATSPI_ROLE_TEXT,        ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_LINK,        ATSPI_ROLE_COMBO_BOX,
};

} // namespace

void AccessibilityTree::Element::Unref::operator()(AtspiAccessible* accessible) const {
    g_object_unref(accessible);
}

// Takes over the reference passed in without adding one; the caller must own it.
AccessibilityTree::Element::Element(AtspiAccessible* accessible) : accessible_(accessible) {}

std::string AccessibilityTree::Element::role() const {
    return taken(atspi_accessible_get_role_name(get(), nullptr));
}

std::string AccessibilityTree::Element::name() const {
    return taken(atspi_accessible_get_name(get(), nullptr));
}

std::vector<AccessibilityTree::Element> AccessibilityTree::Element::children() const {
    std::vector<Element> found;
    const gint count = atspi_accessible_get_child_count(get(), nullptr);
    for (gint index = 0; index < count; ++index) {
        // A child can vanish between the count and this call, so a null is skipped.
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(get(), index, nullptr)) {
            found.emplace_back(child);
        }
    }
    return found;
}

bool AccessibilityTree::Element::focusable() const {
    return hasState(get(), ATSPI_STATE_FOCUSABLE);
}

bool AccessibilityTree::Element::focused() const {
    return hasState(get(), ATSPI_STATE_FOCUSED);
}

bool AccessibilityTree::Element::enabled() const {
    // GTK marks what can be used as sensitive, and sets no ENABLED state.
    return hasState(get(), ATSPI_STATE_SENSITIVE);
}

bool AccessibilityTree::Element::showing() const {
    return hasState(get(), ATSPI_STATE_SHOWING) || hasState(get(), ATSPI_STATE_VISIBLE);
}

std::optional<std::vector<int>> AccessibilityTree::Element::extents() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(get());
    if (component == nullptr) {
        return std::nullopt;
    }
    // Coordinates are relative to the window, not to the screen.
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
    g_object_unref(component);
    if (rect == nullptr) {
        return std::nullopt;
    }
    std::vector<int> place{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return place;
}

std::optional<double> AccessibilityTree::Element::value() const {
    AtspiValue* value = atspi_accessible_get_value_iface(get());
    if (value == nullptr) {
        return std::nullopt;
    }
    GError* error = nullptr;
    const double current = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    // The number alone can't tell a failure from a real value, so the error decides.
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return current;
}

bool AccessibilityTree::Element::setValue(double newValue) const {
    AtspiValue* value = atspi_accessible_get_value_iface(get());
    if (value == nullptr) {
        return false;
    }
    GError* error = nullptr;
    const bool set = atspi_value_set_current_value(value, newValue, &error);
    g_object_unref(value);
    if (error) {
        g_error_free(error);
        return false;
    }
    return set;
}

std::optional<AccessibilityTree::Element>
AccessibilityTree::Element::find(const std::string& wantedRole, const std::string& wantedName) const {
    // The element itself is tested before its children, depth first. The extra reference is for
    // the returned Element, as this one keeps and later releases its own.
    if (role() == wantedRole && name() == wantedName) {
        return Element(static_cast<AtspiAccessible*>(g_object_ref(get())));
    }
    for (const auto& child : children()) {
        if (auto found = child.find(wantedRole, wantedName)) {
            return found;
        }
    }
    return std::nullopt;
}

AccessibilityTree::AccessibilityTree() {
    atspi_init();
    // Asking for the desktop starts the registry; its first answer may come before it runs.
    waitFor(std::chrono::seconds(30), []() -> std::optional<Element> {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        GError* error = nullptr;
        atspi_accessible_get_child_count(desktop, &error);
        // The error path releases the desktop itself, because no Element has taken it over yet.
        if (error) {
            g_error_free(error);
            g_object_unref(desktop);
            return std::nullopt;
        }
        return Element(desktop);
    });
}

std::optional<AccessibilityTree::Element> AccessibilityTree::application(pid_t pid,
                                                                         std::chrono::seconds timeout) {
    return waitFor(timeout, [pid]() -> std::optional<Element> {
        const Element desktop(atspi_get_desktop(0));
        for (auto& candidate : desktop.children()) {
            if (static_cast<pid_t>(atspi_accessible_get_process_id(candidate.get(), nullptr)) == pid) {
                // Without the cache, later reads ask the application again instead of returning
                // values from before a change.
                atspi_accessible_set_cache_mask(candidate.get(), ATSPI_CACHE_NONE);
                return std::move(candidate);
            }
        }
        return std::nullopt;
    });
}

std::optional<AccessibilityTree::Element> AccessibilityTree::window(pid_t pid, const std::string& name,
                                                                    std::chrono::seconds timeout) {
    return waitFor(timeout, [&]() -> std::optional<Element> {
        // Zero seconds leaves the waiting to the outer loop, which looks the application up again
        // each round.
        const auto app = application(pid, std::chrono::seconds(0));
        if (!app) {
            return std::nullopt;
        }
        for (auto& candidate : app->children()) {
            if (candidate.name() == name && candidate.showing()) {
                return std::move(candidate);
            }
        }
        return std::nullopt;
    });
}

std::vector<std::string> unnamedControls(const AccessibilityTree::Element& root) {
    std::vector<std::string> found;
    // A std::function, so the lambda can call itself by name. The path grows on the way down:
    // "frame" and then "button" give "frame > button", which shows where a finding sits.
    const std::function<void(const AccessibilityTree::Element&, const std::string&)> visit =
        [&](const AccessibilityTree::Element& element, const std::string& path) {
            const std::string role = element.role();
            const std::string here = path.empty() ? role : path + " > " + role;
            const auto atspiRole = atspi_accessible_get_role(element.get(), nullptr);
            const bool control =
                (element.focusable() || controlRoles.contains(atspiRole)) && element.showing();
            const std::string name = element.name();
            // A name that starts with a toolkit prefix is taken for a widget's class name, which
            // tells a user nothing, so it counts as unnamed.
            const bool typeName =
                name.starts_with("Gtk") || name.starts_with("Adw") || name.starts_with("WebKit");
            if (control && (name.empty() || typeName || role.empty() || role == "unknown")) {
                found.push_back(here + " '" + name + "'");
            }
            // Children are visited even below an element that is hidden or already listed.
            for (const auto& child : element.children()) {
                visit(child, here);
            }
        };
    visit(root, "");
    return found;
}

} // namespace ostrel::testing
