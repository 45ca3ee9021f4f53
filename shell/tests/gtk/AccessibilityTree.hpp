#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace ostrel::testing {

// The app as a screen reader sees it, through AT-SPI: its windows and their elements, with role, name,
// states, value and place. Made before the app starts: an app registers with the accessibility registry
// only when one runs.
class AccessibilityTree {
public:
    // One element of the tree; holds its reference.
    class Element {
    public:
        explicit Element(AtspiAccessible* accessible);
        AtspiAccessible* get() const { return accessible_.get(); }

        std::string role() const; // "push button", "slider", "frame" …
        std::string name() const;
        std::vector<Element> children() const;
        bool focusable() const;
        bool focused() const;
        bool showing() const;
        // Whether it can be used (a disabled menu item cannot).
        bool enabled() const;
        // Its place in its window's coordinates, as x, y, width and height.
        std::optional<std::vector<int>> extents() const;
        // The value of a ranged element, and setting it as assistive technology does.
        std::optional<double> value() const;
        bool setValue(double value) const;
        // The first element below this one (or this one) with the role and name.
        std::optional<Element> find(const std::string& role, const std::string& name) const;

    private:
        struct Unref {
            void operator()(AtspiAccessible* accessible) const;
        };
        std::unique_ptr<AtspiAccessible, Unref> accessible_;
    };

    AccessibilityTree();

    // The application of the process, once it has registered.
    std::optional<Element> application(pid_t pid, std::chrono::seconds timeout);
    // Its window (frame or dialog) with the name, once it shows.
    std::optional<Element> window(pid_t pid, const std::string& name, std::chrono::seconds timeout);
};

// Each interactive element below the root (one that takes the focus, or a button, menu item, slider,
// entry…) that a screen reader could not name: no name, or only the toolkit's type name ("GtkButton").
// Lines of "role 'name'" with the path of roles to it.
std::vector<std::string> unnamedControls(const AccessibilityTree::Element& root);

} // namespace ostrel::testing
