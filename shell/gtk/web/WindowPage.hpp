#pragma once

#include "app/windows/PageNavigation.hpp"
#include "app/windows/WebSession.hpp"
#include "gtk/web/AppWebView.hpp"
#include "gtk/web/PageDialogs.hpp"
#include "gtk/web/PolicyDecision.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <optional>

namespace ostrel {

// The page of one of the app's windows: its web view, wired alike in every window. WebKit's policy
// decisions and the page's posted messages go to the window's controller; the load's steps and the web
// process's end go to the window's reports. A failed load shows no error page of WebKit's own (it would
// show the address, and with it the token) and does not count as finished; the script dialogs of a web
// process that ended are cancelled before it is reported.
class WindowPage {
public:
    // What the window hears of its page; those left empty are not reported.
    struct Reports {
        // The main frame has begun to show a document.
        std::function<void()> committed;
        // A load has finished, and did not fail.
        std::function<void()> finished;
        // provisional: before the page committed, so nothing of it shows yet.
        std::function<void(bool provisional, const GError& error)> failed;
        std::function<void()> webProcessEnded;
    };

    // Main thread. The controller's shouldLoad, newWindowRequested and mainFrameMayShow make the policy
    // decisions and its pagePosted takes the messages; it outlives this page.
    template <class Controller>
    WindowPage(WebSession::Page page, Controller& controller, Reports reports)
        : WindowPage(
              page,
              [&controller](const WebSession::PostedMessage& message) { controller.pagePosted(message); },
              [&controller](WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
                  PolicyDecision::decide(decision, type, controller);
              },
              std::move(reports)) {}
    ~WindowPage();
    WindowPage(const WindowPage&) = delete;
    WindowPage& operator=(const WindowPage&) = delete;

    WebKitWebView* view() const { return webView_.view(); }
    AppWebView& webView() { return webView_; }
    // The page's script dialogs, answered over the window.
    PageDialogs::ScriptDialogs& dialogs() { return dialogs_; }

    // Starts the view's web process, its sandbox and the page bridge's extension now rather than with the
    // first load: with a load that is refused as it asks, so nothing shows, and the next load goes to
    // the same process, which has shown nothing yet.
    void startWebProcess();
    void load(const URL& url);
    void reload();
    // The address the view shows or loads; none when it has none or one that is no URL.
    std::optional<URL> url() const;
    void focus();

private:
    using Decide = std::function<void(WebKitPolicyDecision*, WebKitPolicyDecisionType)>;
    WindowPage(WebSession::Page page, AppWebView::MessageHandler onMessage, Decide decide, Reports reports);

    AppWebView webView_;
    PageDialogs::ScriptDialogs dialogs_;
    Decide decide_;
    Reports reports_;
    // Whether the load under way has failed; WebKit reports a failed load as finished too.
    bool loadFailed_ = false;
};

} // namespace ostrel
