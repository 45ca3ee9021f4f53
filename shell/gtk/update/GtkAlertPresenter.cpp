/*
 * Shows an alert as a modal libadwaita message dialog and reports the index of the chosen button.
 * show() returns at once; the callback waits in a heap record that travels with the response
 * signal. Each button's index, written as decimal text, is its response ID, so responded() can
 * turn the ID back into a number.
 */
#include "GtkAlertPresenter.hpp"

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
    // Takes over the record made in show(), which is freed once the callback has returned.
    const std::unique_ptr<PendingAlert> pending(static_cast<PendingAlert*>(data));
    // The close response (Escape, or closing the dialog) is always one of the buttons.
    pending->answered(std::stoul(response));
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
    // Goes from last to first, so button 0 stands at the end of the row: three buttons are added
    // as 2, 1, 0. An empty list adds none.
    for (std::size_t button = alert.buttons.size(); button-- > 0;) {
        adw_message_dialog_add_response(dialog, responseID(button).c_str(), alert.buttons[button].c_str());
    }
    const std::string defaultID = responseID(alert.defaultButton);
    adw_message_dialog_set_default_response(dialog, defaultID.c_str());
    adw_message_dialog_set_response_appearance(
        dialog, defaultID.c_str(),
        alert.style == Alert::Style::critical ? ADW_RESPONSE_DESTRUCTIVE : ADW_RESPONSE_SUGGESTED);
    // Without a cancel button, closing the dialog counts as the default one.
    adw_message_dialog_set_close_response(
        dialog, responseID(alert.cancelButton.value_or(alert.defaultButton)).c_str());
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    g_signal_connect(widget, "response", G_CALLBACK(responded), new PendingAlert{std::move(answered)});
    gtk_window_present(GTK_WINDOW(widget));
}

} // namespace ostrel
