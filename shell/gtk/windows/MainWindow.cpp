/*
 * Puts the main page's web view and the status overlay into one GTK window, hands what they report
 * to the controller, and carries out the controller's calls on them. Page events arrive through
 * the callbacks given to page_, the rest through signals connected at the end of construction.
 * reloadPending_ and webProcessGone_ steer a reload past a web process that is stuck or has ended.
 * pageFullScreen_ and lastPlace_ keep passing states of the window out of what the controller is
 * told.
 */
#include "gtk/windows/MainWindow.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/web/PageDialogs.hpp"
#include "gtk/windows/WindowGeometry.hpp"

#include <string>
#include <utility>

namespace ostrel {

namespace {

using LoadError = MainWindowController::LoadError;

// Domain and code are matched together, since codes are only unique within their domain. What
// matches neither pair counts as other.
LoadError loadError(const GError& error) {
    if (g_error_matches(&error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return LoadError::cancelled;
    }
    if (g_error_matches(&error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return LoadError::interruptedByPolicy;
    }
    return LoadError::other;
}

} // namespace

MainWindow::MainWindow(GtkApplication* application, MainWindowController& controller,
                       std::function<void()> quit)
    : controller_(controller),
      page_(WebSession::Page::main, controller,
            {
                .committed =
                    [this] {
                        // The new document has arrived, so the reload is done: a web process that
                        // stops answering from here on is no longer ended on its account.
                        reloadPending_ = false;
                        controller_.mainFrameCommitted(pageURL());
                    },
                .finished =
                    [this] {
                        // A document the main frame may not show is on its way out again.
                        if (const auto url = pageURL(); url && controller_.mainFrameMayShow(*url)) {
                            controller_.loadFinished();
                        }
                    },
                .failed =
                    [this](bool provisional, const GError& error) {
                        controller_.loadFailed(provisional, loadError(error), error.message);
                    },
                .webProcessEnded =
                    [this] {
                        // A reload still pending went down with the process. The second flag tells
                        // the next reloadPage to skip the check for an answer.
                        reloadPending_ = false;
                        webProcessGone_ = true;
                        controller_.webProcessEnded();
                    },
            }),
      statusView_(
          controller.status(), [this] { controller_.retry(); }, std::move(quit)),
      window_(GTK_WINDOW(gtk_application_window_new(application))) {
    gtk_window_set_title(window_, "Code");
    // Said explicitly: under libadwaita's application the window otherwise leaves the menu bar out.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    // The saved frame is applied before connectWindow, so that restoring it is not reported back
    // to the controller as a change.
    const auto frame = controller_.savedFrame();
    lastPlace_ = frame.place;
    gtk_window_set_default_size(window_, frame.width, frame.height);
    gtk_widget_set_size_request(GTK_WIDGET(window_), WindowFrame::minimumWidth, WindowFrame::minimumHeight);
    if (frame.maximized) {
        gtk_window_maximize(window_);
    }
    // Closing the window leaves the app and its core running; starting the app again shows it.
    gtk_window_set_hide_on_close(window_, TRUE);

    GtkWidget* content = gtk_overlay_new();
    GtkWidget* page = GTK_WIDGET(page_.view());
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(content), page);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), statusView_.widget());
    gtk_window_set_child(window_, content);

    page_.webView().setOnOpenLink([this](const URL& url) { controller_.openLink(url); });
    connectWebView();
    connectWindow();
    // The web process would otherwise start with the core's page, once the core has started.
    page_.startWebProcess();
}

// The handlers go before the window does, since destroying it can still change properties they
// listen to. The move watch is no handler connected here, so it is stopped through its own call.
// The view is still there at this point: page_ is destroyed after this body.
MainWindow::~MainWindow() {
    WindowGeometry::stopWatchingMoves(window_, movesWatch_);
    g_signal_handlers_disconnect_by_data(page_.view(), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
}

void MainWindow::connectWebView() {
    WebKitWebView* view = page_.view();
    g_signal_connect(view, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* stuck, GParamSpec*, MainWindow* self) {
                         // A reload asked of a page stuck in a script never happens: its web process
                         // goes, and the reload after its end brings the page back.
                         if (self->reloadPending_ && !webkit_web_view_get_is_web_process_responsive(stuck)) {
                             self->endWebProcess();
                         }
                     }),
                     this);
    // TRUE says the dialog is dealt with, which keeps WebKit from showing its own; the same holds
    // for the file chooser below.
    g_signal_connect(
        view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, MainWindow* self) -> gboolean {
            self->page_.dialogs().answer(dialog, self->window_);
            return TRUE;
        }),
        this);
    g_signal_connect(
        view, "run-file-chooser",
        G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, MainWindow* self) -> gboolean {
            PageDialogs::chooseFiles(request, self->window_);
            return TRUE;
        }),
        this);
    // Comes before WebKit makes the window fill the screen, so the flag is already up when
    // notify::fullscreened arrives. FALSE lets WebKit go ahead.
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, MainWindow* self) -> gboolean {
                         self->pageFullScreen_ = true;
                         return FALSE;
                     }),
                     this);
}

void MainWindow::connectWindow() {
    g_signal_connect(window_, "notify::fullscreened",
                     G_CALLBACK(+[](GObject*, GParamSpec*, MainWindow* self) {
                         const bool fullScreen = gtk_window_is_fullscreen(self->window_);
                         // The page's full screen is not the user's: it ends with the unfullscreen
                         // that WebKit asks for when the page leaves it, and neither is remembered.
                         if (self->pageFullScreen_) {
                             // Taking over the window's state keeps the flag up on the way in and
                             // drops it on the way out. A video fills the screen: the flag stays
                             // true. It leaves: the flag turns false, still unreported. The next
                             // change is the user's and reaches the controller.
                             self->pageFullScreen_ = fullScreen;
                             return;
                         }
                         self->controller_.fullScreenChanged(fullScreen);
                     }),
                     this);
    for (const char* property : {"notify::default-width", "notify::default-height", "notify::maximized"}) {
        g_signal_connect(window_, property,
                         G_CALLBACK(+[](GObject*, GParamSpec*, MainWindow* self) { self->reportFrame(); }),
                         this);
    }
    // GTK 4 has no property for a window's position, so moves cannot come from a notify signal as
    // the size does.
    movesWatch_ = WindowGeometry::watchMoves(
        window_, +[](gpointer self) { static_cast<MainWindow*>(self)->reportFrame(); }, this);
}

// Reports the frame to return to, not the one on the screen. A window of 1200 by 800 at (100, 80)
// that is then maximized is reported as 1200 by 800, maximized, at (100, 80): the default size
// keeps its value, and lastPlace_ is left alone while the window is maximized or in full screen.
void MainWindow::reportFrame() {
    int width = 0;
    int height = 0;
    // The default size is the size the window has when it is neither maximized nor in full screen.
    gtk_window_get_default_size(window_, &width, &height);
    const bool maximized = gtk_window_is_maximized(window_);
    if (!maximized && !gtk_window_is_fullscreen(window_)) {
        if (const auto shown = WindowGeometry::frame(window_)) {
            lastPlace_ = ScreenPoint{shown->x, shown->y};
        }
    }
    // Without a usable size nothing is reported, not even a new place; lastPlace_ keeps it for the
    // next report.
    if (width > 0 && height > 0) {
        controller_.frameChanged({width, height, maximized, lastPlace_});
    }
}

void MainWindow::present() {
    gtk_window_present(window_);
}

bool MainWindow::isVisible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool MainWindow::isActive() const {
    return gtk_window_is_active(window_);
}

void MainWindow::setFullScreen(bool fullScreen) {
    fullScreen ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
}

std::optional<ScreenRect> MainWindow::frame() const {
    return isVisible() ? WindowGeometry::frame(window_) : std::nullopt;
}

std::optional<ScreenRect> MainWindow::workArea() const {
    return WindowGeometry::workArea(window_);
}

// Only the corner of the rectangle is used; the size stays as the window has it.
void MainWindow::place(const ScreenRect& frame) {
    WindowGeometry::moveOnceShown(window_, {frame.x, frame.y});
}

double MainWindow::zoom() const {
    return webkit_web_view_get_zoom_level(page_.view());
}

void MainWindow::pickFolder(const std::string& prompt,
                            std::function<void(std::optional<std::string> path)> done) {
    PageDialogs::chooseFolder(window_, prompt, std::move(done));
}

void MainWindow::showAlert(const std::string& title, const std::string& text) {
    PageDialogs::alert(window_, title, text);
}

bool MainWindow::isFullScreen() const {
    return gtk_window_is_fullscreen(window_);
}

// Waits for the main loop to be idle, after more urgent work such as GTK's layout and drawing. The
// window may be gone by then, so the source owns a weak pointer on the heap. The destroy
// notification deletes it, whether the source ran or was removed before.
void MainWindow::enterFullScreenSoon() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            if (const auto self = static_cast<std::weak_ptr<MainWindow*>*>(data)->lock()) {
                gtk_window_fullscreen((*self)->window_);
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<MainWindow*>(self_),
        +[](gpointer data) { delete static_cast<std::weak_ptr<MainWindow*>*>(data); });
}

void MainWindow::setStatusVisible(bool visible) {
    // Under the overlay the page stays mapped, only not drawn, so that WebKit paints it while it loads
    // rather than once it shows; it takes no clicks, keys or screen reader's attention there.
    GtkWidget* page = GTK_WIDGET(page_.view());
    gtk_widget_set_opacity(page, visible ? 0 : 1);
    gtk_widget_set_can_target(page, !visible);
    gtk_widget_set_can_focus(page, !visible);
    gtk_accessible_update_state(GTK_ACCESSIBLE(page), GTK_ACCESSIBLE_STATE_HIDDEN, visible, -1);
    // Must come before focusDefault, as a hidden widget cannot take the focus. When the overlay
    // goes, the focus is not moved here; focusPage does that.
    gtk_widget_set_visible(statusView_.widget(), visible);
    if (visible) {
        statusView_.focusDefault();
    }
}

void MainWindow::focusPage() {
    page_.focus();
}

void MainWindow::load(const URL& url) {
    page_.load(url);
}

// Takes one of three ways. If the web process has ended, the page is reloaded without asking
// whether it answers. If it is known not to answer, it is ended at once. Otherwise the reload is
// asked for and marked pending, so that a process found stuck only afterwards is ended by the
// responsiveness handler.
void MainWindow::reloadPage() {
    WebKitWebView* view = page_.view();
    // After its end the web process may still count as not answering; the reload starts a new one.
    const bool gone = std::exchange(webProcessGone_, false);
    if (!gone && !webkit_web_view_get_is_web_process_responsive(view)) {
        endWebProcess();
        return;
    }
    reloadPending_ = true;
    page_.reload();
}

// The flag falls first, so that a further change of responsiveness does not end the process a
// second time.
void MainWindow::endWebProcess() {
    reloadPending_ = false;
    ShellLog::error("the page does not answer; ending its web process");
    webkit_web_view_terminate_web_process(page_.view());
}

std::optional<URL> MainWindow::pageURL() const {
    return page_.url();
}

// Passes true only for a script whose result is the boolean true: 1, "true" and a script that
// throws all give false. The call's data lives on the heap until WebKit answers, and is freed
// there even when done is not run because the window has gone.
void MainWindow::evaluate(const std::string& script, std::function<void(bool yieldedTrue)> done) {
    struct Call {
        std::weak_ptr<MainWindow*> window;
        std::function<void(bool)> done;
    };
    webkit_web_view_evaluate_javascript(
        page_.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            const GObjectPtr<JSCValue> value{
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)};
            const bool yieldedTrue =
                value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
            if (call->done && !call->window.expired()) {
                call->done(yieldedTrue);
            }
        },
        new Call{self_, std::move(done)});
}

void MainWindow::setZoom(double zoom) {
    webkit_web_view_set_zoom_level(page_.view(), zoom);
}

} // namespace ostrel
