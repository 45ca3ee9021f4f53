#pragma once

#include "app/windows/WebSession.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <webkit/webkit.h>

#include <functional>

namespace ostrel {

// A web view for the core's pages, set up alike in every window: the process's ephemeral network
// session, the user-agent suffix "OstrelCode/<version>", the page-info script at document start in
// the main frame, the page bridge, no back-and-forward gestures, no developer tools, the window's
// own background under the page, and a context menu without the browser's actions.
class AppWebView {
public:
    using MessageHandler = std::function<void(const WebSession::PostedMessage&)>;

    // Main thread. onMessage runs on the main thread for every value a frame posts to
    // window.webkit.messageHandlers.ostrel.postMessage(value), with the engine's word on the frame;
    // vetting it (WebSession::accept) is the caller's business.
    AppWebView(WebSession::Page page, MessageHandler onMessage);
    ~AppWebView();
    AppWebView(const AppWebView&) = delete;
    AppWebView& operator=(const AppWebView&) = delete;

    // Owned by this object; the caller packs it into a window.
    WebKitWebView* view() const { return view_.get(); }
    WebSession::Page page() const { return page_; }
    // Where the context menu's Open Link goes, with the link's address; without one, the menu keeps
    // WebKit's own item.
    void setOnOpenLink(std::function<void(const URL&)> handler) { onOpenLink_ = std::move(handler); }
    // The context menu's Open Link, as the handler's.
    void replaceOpenLink(WebKitContextMenu* menu, WebKitHitTestResult* hit);

private:
    void received(WebKitUserMessage* message) const;

    WebSession::Page page_;
    MessageHandler onMessage_;
    std::function<void(const URL&)> onOpenLink_;
    GObjectPtr<WebKitWebView> view_;
};

} // namespace ostrel
