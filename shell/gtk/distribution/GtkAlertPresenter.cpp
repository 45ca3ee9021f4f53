#include "gtk/distribution/GtkAlertPresenter.hpp"

#include "base/Localized.hpp"
#include "gtk/windows/ViewParts.hpp"

#include <adwaita.h>

#include <memory>
#include <string>

namespace ostrel {

namespace {

struct PendingAlert {
    std::function<void(std::size_t)> answered;
};

std::string responseID(std::size_t button) {
    return std::to_string(button);
}

void responded(AdwMessageDialog*, const char* response, gpointer data) {
    const std::unique_ptr<PendingAlert> pending(static_cast<PendingAlert*>(data));
    // The close response (Escape, or closing the dialog) is always one of the buttons.
    pending->answered(std::stoul(response));
}

// A warning sign and "Critical update", under the alert's texts.
GtkWidget* criticalMark() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(row, "warning");
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), ViewParts::label(localized(Alert::criticalMark), {"heading"}));
    return row;
}

} // namespace

GtkAlertPresenter::GtkAlertPresenter(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

void GtkAlertPresenter::show(const Alert& alert, std::function<void(std::size_t)> answered) {
    GtkWindow* parent = parent_ ? parent_() : nullptr;
    if (parent != nullptr && !gtk_widget_get_visible(GTK_WIDGET(parent))) {
        parent = nullptr;
    }
    if (parent != nullptr) {
        gtk_window_present(parent); // the app comes to the front with its alert
    }
    GtkWidget* widget = adw_message_dialog_new(parent, alert.message.c_str(), alert.informativeText.c_str());
    auto* dialog = ADW_MESSAGE_DIALOG(widget);
    for (std::size_t button = alert.buttons.size(); button-- > 0;) {
        adw_message_dialog_add_response(dialog, responseID(button).c_str(), alert.buttons[button].c_str());
    }
    const std::string defaultID = responseID(alert.defaultButton);
    adw_message_dialog_set_default_response(dialog, defaultID.c_str());
    // The default answer is what the app suggests, also for a critical alert: destructive would say
    // that updating is the dangerous choice.
    adw_message_dialog_set_response_appearance(dialog, defaultID.c_str(), ADW_RESPONSE_SUGGESTED);
    if (alert.style == Alert::Style::critical) {
        adw_message_dialog_set_extra_child(dialog, criticalMark());
    }
    adw_message_dialog_set_close_response(
        dialog, responseID(alert.cancelButton.value_or(alert.defaultButton)).c_str());
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    g_signal_connect(widget, "response", G_CALLBACK(responded), new PendingAlert{std::move(answered)});
    gtk_window_present(GTK_WINDOW(widget));
}

} // namespace ostrel
