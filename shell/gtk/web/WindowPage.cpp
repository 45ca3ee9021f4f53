/*
 * Turns the signals of one web view into calls on the functions given at construction: policy
 * questions go to decide_, the load's steps and the web process's end to reports_. The load of
 * webProcessStart is the exception: the policy handler refuses it and the failure handler drops
 * the failure, so the window is not told of it. loadFailed_ links the load signals, being cleared
 * at the start, set on failure and read at the finish. The handlers hold a bare pointer to the
 * object, so the destructor has to disconnect them.
 */
#include "gtk/web/WindowPage.hpp"

#include <utility>

namespace ostrel {

namespace {

// The address of the load that only starts the view's web process.
constexpr const char* webProcessStart = "data:text/plain,";

bool isWebProcessStart(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // A response decision is of another class, which the cast below would not fit, and a
    // new-window request is left to the controller.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return false;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The whole address has to match: "data:text/plain,hello" goes to the controller like any
    // other load.
    return g_strcmp0(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                     webProcessStart) == 0;
}

} // namespace

WindowPage::WindowPage(WebSession::Page page, AppWebView::MessageHandler onMessage, Decide decide,
                       Reports reports)
    : webView_(page, std::move(onMessage)), decide_(std::move(decide)), reports_(std::move(reports)) {
    WebKitWebView* view = webView_.view();
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, WindowPage* self) -> gboolean {
                         if (isWebProcessStart(decision, type)) {
                             webkit_policy_decision_ignore(decision);
                         } else {
                             self->decide_(decision, type);
                         }
                         // TRUE tells WebKit that the decision has been made, so its default
                         // handler does not make another.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, WindowPage* self) {
            if (event == WEBKIT_LOAD_STARTED) {
                // Without this, one failed load would also silence the finish of the loads after
                // it.
                self->loadFailed_ = false;
            } else if (event == WEBKIT_LOAD_COMMITTED && self->reports_.committed) {
                self->reports_.committed();
            } else if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed_ && self->reports_.finished) {
                self->reports_.finished();
            }
        }),
        this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error,
                                    WindowPage* self) -> gboolean {
                         if (g_strcmp0(uri, webProcessStart) == 0) {
                             return TRUE; // refused on purpose, and nothing of the page's
                         }
                         self->loadFailed_ = true;
                         if (self->reports_.failed) {
                             self->reports_.failed(event == WEBKIT_LOAD_STARTED, *error);
                         }
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, WindowPage* self) {
                         // The questions of the page that is gone go before it comes back.
                         self->dialogs_.cancelAll();
                         if (self->reports_.webProcessEnded) {
                             self->reports_.webProcessEnded();
                         }
                     }),
                     this);
}

WindowPage::~WindowPage() {
    // The view is reference-counted and may outlive this object. One call matches all the handlers
    // by their data pointer, while webView_ still exists.
    g_signal_handlers_disconnect_by_data(webView_.view(), this);
}

void WindowPage::startWebProcess() {
    webkit_web_view_load_uri(webView_.view(), webProcessStart);
}

void WindowPage::load(const URL& url) {
    webkit_web_view_load_uri(webView_.view(), url.text().c_str());
}

void WindowPage::reload() {
    webkit_web_view_reload(webView_.view());
}

std::optional<URL> WindowPage::url() const {
    const char* uri = webkit_web_view_get_uri(webView_.view());
    // The address is null before the first load, so it is checked before it is parsed.
    return uri ? URL::parse(uri) : std::nullopt;
}

void WindowPage::focus() {
    gtk_widget_grab_focus(GTK_WIDGET(webView_.view()));
}

} // namespace ostrel
