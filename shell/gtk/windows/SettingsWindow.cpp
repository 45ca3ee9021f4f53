/*
 * Shows the settings page in a toplevel window of its own, carrying out the controller's calls and
 * reporting page loads, the end of the web process and the closing of the window. Closing only
 * hides the window; GTK's side of it lives until this object is destroyed. The page may do less
 * here than in the main window: prompts, file choosers and full screen are turned down.
 */
#include "gtk/windows/SettingsWindow.hpp"

#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/web/PageDialogs.hpp"
#include "gtk/windows/WindowGeometry.hpp"

#include <gdk/x11/gdkx.h>

#include <memory>

namespace ostrel {

SettingsWindow::SettingsWindow(GtkApplication* application, GtkWindow* mainWindow,
                               SettingsWindowController& controller)
    : controller_(controller), page_(WebSession::Page::settings, controller,
                                     {
                                         .committed = {},
                                         .finished = [this] { controller_.loadFinished(); },
                                         // Failed loads are not reported.
                                         .failed = {},
                                         .webProcessEnded = [this] { controller_.webProcessEnded(); },
                                     }),
      window_(GTK_WINDOW(gtk_window_new())) {
    gtk_window_set_application(window_, application);
    gtk_window_set_title(window_, SettingsWindowController::title().c_str());
    gtk_window_set_default_size(window_, SettingsWindowController::defaultWidth,
                                SettingsWindowController::defaultHeight);
    gtk_widget_set_size_request(GTK_WIDGET(window_), SettingsWindowController::minimumWidth,
                                SettingsWindowController::minimumHeight);
    // mainWindow may be null, and then the window has no parent. On X11 it gets none either, as
    // place() can put it where it belongs.
    if (mainWindow && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        // Where the app cannot place windows, the compositor places a transient one over its parent.
        gtk_window_set_transient_for(window_, mainWindow);
    }
    gtk_window_set_child(window_, GTK_WIDGET(page_.view()));
    // Runs for the title bar's button and for close() alike. TRUE stops GTK's own handling, which
    // would destroy the window and leave window_ dangling.
    g_signal_connect(window_, "close-request",
                     G_CALLBACK(+[](GtkWindow* window, SettingsWindow* self) -> gboolean {
                         // Hidden now, destroyed with this object once the controller lets it go.
                         gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
                         // The controller may let this object go from here on, so nothing after
                         // this call may touch self.
                         self->controller_.windowClosed();
                         return TRUE;
                     }),
                     this);
    connectWebView();
}

// Disconnecting first keeps the handlers from running on a half-destroyed object. The view is
// still valid, since page_ goes after this body.
SettingsWindow::~SettingsWindow() {
    g_signal_handlers_disconnect_by_data(page_.view(), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
}

void SettingsWindow::connectWebView() {
    WebKitWebView* view = page_.view();
    g_signal_connect(
        view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, SettingsWindow* self) -> gboolean {
            if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
                // Prompts are not answered here: the page gets null.
                webkit_script_dialog_close(dialog);
            } else {
                // Alerts, confirmations and the question before leaving a page go through the
                // page's dialogs, with this window as their parent.
                self->page_.dialogs().answer(dialog, self->window_);
            }
            return TRUE;
        }),
        this);
    // Cancelling tells the page that no file was chosen. This handler and the next get no self, so
    // the destructor's disconnecting by data passes them over; they use nothing of this object and
    // may stay as long as the view.
    g_signal_connect(view, "run-file-chooser",
                     G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
                         webkit_file_chooser_request_cancel(request);
                         return TRUE;
                     }),
                     nullptr);
    // The settings window never fills the screen, not even for the page.
    g_signal_connect(view, "enter-fullscreen",
                     G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean { return TRUE; }), nullptr);
}

void SettingsWindow::present() {
    gtk_window_present(window_);
}

// Asks for the closing rather than destroying the window, so the close-request handler runs and
// the controller hears of it.
void SettingsWindow::close() {
    gtk_window_close(window_);
}

void SettingsWindow::place(const ScreenRect& frame) {
    WindowGeometry::place(window_, frame);
}

void SettingsWindow::load(const URL& url) {
    page_.load(url);
}

void SettingsWindow::reloadPage() {
    page_.reload();
}

void SettingsWindow::stopLoading() {
    webkit_web_view_stop_loading(page_.view());
}

void SettingsWindow::focusPage() {
    page_.focus();
}

// Without a callback, the result and any error of the script are dropped.
void SettingsWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(page_.view(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Calls done once with the text, or with nothing when the script fails or its result is no string:
// "42" in quotes arrives as text, the number 42 as nothing. done is called unchecked, so it must
// not be empty. It is not tied to this object's life either, and may run after the window has
// gone, so what it captures has to allow for that.
void SettingsWindow::evaluateForText(const std::string& expression,
                                     std::function<void(std::optional<std::string>)> done) {
    webkit_web_view_evaluate_javascript(
        page_.view(), expression.c_str(), static_cast<gssize>(expression.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            const GObjectPtr<JSCValue> value{
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)};
            std::optional<std::string> text;
            if (value && jsc_value_is_string(value.get())) {
                // The characters are a fresh allocation, freed by the pointer once text has its
                // copy.
                const GCharPtr chars(jsc_value_to_string(value.get()));
                text = chars.get();
            }
            (*callback)(std::move(text));
        },
        new std::function<void(std::optional<std::string>)>(std::move(done)));
}

bool SettingsWindow::isVisible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::string SettingsWindow::title() const {
    // Read back from the window itself; GTK gives null for a window without a title.
    const char* title = gtk_window_get_title(window_);
    return title ? title : "";
}

void SettingsWindow::pickFolder(const std::string& prompt,
                                std::function<void(std::optional<std::string> path)> done) {
    PageDialogs::chooseFolder(window_, prompt, std::move(done));
}

} // namespace ostrel
