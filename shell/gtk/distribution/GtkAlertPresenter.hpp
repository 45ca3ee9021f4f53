#pragma once

#include "app/runtime/Alert.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace ostrel {

// Alerts as libadwaita message dialogs, modal over the main window (standing alone while there is none).
// The first button, the default, sits on the right as the desktop places the affirmative answer, drawn as
// the suggested one; a critical alert adds a warning sign with "Critical update" under its texts.
class GtkAlertPresenter final : public AlertPresenter {
public:
    // parent: the window to attach alerts to when it is shown; may give none.
    explicit GtkAlertPresenter(std::function<GtkWindow*()> parent);

    void show(const Alert& alert, std::function<void(std::size_t button)> answered) override;

private:
    std::function<GtkWindow*()> parent_;
};

} // namespace ostrel
