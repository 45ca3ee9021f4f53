#include "gtk/windows/MainWindow.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/web/PageDialogs.hpp"
#include "gtk/web/PolicyDecision.hpp"
#include "gtk/windows/WindowGeometry.hpp"

#include <string>
#include <utility>

namespace ostrel {

namespace {

using LoadError = MainWindowController::LoadError;

// The controller's address for a URI the engine gives: nothing for none or one that is no URL.
std::optional<URL> parsed(const char* uri) {
    return uri ? URL::parse(uri) : std::nullopt;
}

// The address of the load that only starts the view's web process.
constexpr const char* webProcessStart = "data:text/plain,";

bool isWebProcessStart(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return false;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return g_strcmp0(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                     webProcessStart) == 0;
}

LoadError loadError(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return LoadError::cancelled;
    }
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return LoadError::interruptedByPolicy;
    }
    return LoadError::other;
}

} // namespace

MainWindow::MainWindow(GtkApplication* application, MainWindowController& controller,
                       std::function<void()> quit)
    : controller_(controller),
      webView_(WebSession::Page::main,
               [this](const WebSession::PostedMessage& message) { controller_.pagePosted(message); }),
      statusView_(
          controller.status(), [this] { controller_.retry(); }, std::move(quit)),
      window_(GTK_WINDOW(gtk_application_window_new(application))) {
    gtk_window_set_title(window_, "Code");
    // Said explicitly: under libadwaita's application the window otherwise leaves the menu bar out.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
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
    GtkWidget* page = GTK_WIDGET(webView_.view());
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(content), page);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), statusView_.widget());
    gtk_window_set_child(window_, content);

    webView_.setOnOpenLink([this](const URL& url) { controller_.openLink(url); });
    connectWebView();
    connectWindow();
    // WebKit starts a view's web process, its sandbox and the page bridge's extension with the view's
    // first load, which would wait for the core. This load starts them now, while the window shows and
    // the core starts; it is refused as it asks, so nothing shows, and the core's page goes to the same
    // process, which has shown nothing yet.
    webkit_web_view_load_uri(webView_.view(), webProcessStart);
}

MainWindow::~MainWindow() {
    WindowGeometry::stopWatchingMoves(window_, movesWatch_);
    g_signal_handlers_disconnect_by_data(webView_.view(), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
}

void MainWindow::connectWebView() {
    WebKitWebView* view = webView_.view();
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       MainWindow* self) -> gboolean { return self->decidePolicy(decision, type); }),
        this);
    g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, MainWindow* self) {
            if (event == WEBKIT_LOAD_STARTED) {
                self->loadFailed_ = false;
            } else if (event == WEBKIT_LOAD_COMMITTED) {
                self->reloadPending_ = false;
                self->controller_.mainFrameCommitted(self->pageURL());
            } else if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed_) {
                // A document the main frame may not show is on its way out again.
                if (const auto url = self->pageURL(); url && self->controller_.mainFrameMayShow(*url)) {
                    self->controller_.loadFinished();
                }
            }
        }),
        this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error,
                                    MainWindow* self) -> gboolean {
                         if (g_strcmp0(uri, webProcessStart) == 0) {
                             return TRUE; // refused on purpose, and nothing of the page's
                         }
                         self->loadFailed_ = true;
                         // Before the page committed, nothing of it shows yet: a provisional failure.
                         self->controller_.loadFailed(event == WEBKIT_LOAD_STARTED, loadError(error),
                                                      error->message);
                         // No error page of WebKit's own: it would show the address, and with it the token.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, MainWindow* self) {
                         self->reloadPending_ = false;
                         self->webProcessGone_ = true;
                         // The questions of the page that is gone go before it comes back.
                         self->dialogs_.cancelAll();
                         self->controller_.webProcessEnded();
                     }),
                     this);
    g_signal_connect(view, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* stuck, GParamSpec*, MainWindow* self) {
                         // A reload asked of a page stuck in a script never happens: its web process
                         // goes, and the reload after its end brings the page back.
                         if (self->reloadPending_ && !webkit_web_view_get_is_web_process_responsive(stuck)) {
                             self->endWebProcess();
                         }
                     }),
                     this);
    g_signal_connect(
        view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, MainWindow* self) -> gboolean {
            self->dialogs_.answer(dialog, self->window_);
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
    movesWatch_ = WindowGeometry::watchMoves(
        window_, +[](gpointer self) { static_cast<MainWindow*>(self)->reportFrame(); }, this);
}

bool MainWindow::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (isWebProcessStart(decision, type)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    PolicyDecision::decide(decision, type, controller_);
    return true;
}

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

void MainWindow::place(const ScreenRect& frame) {
    WindowGeometry::moveOnceShown(window_, {frame.x, frame.y});
}

double MainWindow::zoom() const {
    return webkit_web_view_get_zoom_level(webView_.view());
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
    GtkWidget* page = GTK_WIDGET(webView_.view());
    gtk_widget_set_opacity(page, visible ? 0 : 1);
    gtk_widget_set_can_target(page, !visible);
    gtk_widget_set_can_focus(page, !visible);
    gtk_accessible_update_state(GTK_ACCESSIBLE(page), GTK_ACCESSIBLE_STATE_HIDDEN, visible, -1);
    gtk_widget_set_visible(statusView_.widget(), visible);
    if (visible) {
        statusView_.focusDefault();
    }
}

void MainWindow::focusPage() {
    gtk_widget_grab_focus(GTK_WIDGET(webView_.view()));
}

void MainWindow::load(const URL& url) {
    webkit_web_view_load_uri(webView_.view(), url.text().c_str());
}

void MainWindow::reloadPage() {
    WebKitWebView* view = webView_.view();
    // After its end the web process may still count as not answering; the reload starts a new one.
    const bool gone = std::exchange(webProcessGone_, false);
    if (!gone && !webkit_web_view_get_is_web_process_responsive(view)) {
        endWebProcess();
        return;
    }
    reloadPending_ = true;
    webkit_web_view_reload(view);
}

void MainWindow::endWebProcess() {
    reloadPending_ = false;
    ShellLog::error("the page does not answer; ending its web process");
    webkit_web_view_terminate_web_process(webView_.view());
}

std::optional<URL> MainWindow::pageURL() const {
    return parsed(webkit_web_view_get_uri(webView_.view()));
}

void MainWindow::evaluate(const std::string& script, std::function<void(bool yieldedTrue)> done) {
    struct Call {
        std::weak_ptr<MainWindow*> window;
        std::function<void(bool)> done;
    };
    webkit_web_view_evaluate_javascript(
        webView_.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            const bool yieldedTrue = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) {
                g_object_unref(value);
            }
            if (call->done && !call->window.expired()) {
                call->done(yieldedTrue);
            }
        },
        new Call{self_, std::move(done)});
}

void MainWindow::setZoom(double zoom) {
    webkit_web_view_set_zoom_level(webView_.view(), zoom);
}

} // namespace ostrel
