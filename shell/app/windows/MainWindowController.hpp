#pragma once

#include "app/runtime/Desktop.hpp"
#include "app/runtime/MenuActions.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "app/windows/MainWindowView.hpp"
#include "app/windows/PageNavigation.hpp"
#include "app/windows/StatusModel.hpp"
#include "app/windows/WebSession.hpp"
#include "app/windows/WindowFrame.hpp"
#include "base/URL.hpp"
#include "client/CoreClient.hpp"
#include "page/NavigationPolicy.hpp"
#include "page/PageMessage.hpp"
#include "page/ShellToPage.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The app's one main window: the core's web UI with the status overlay over it while the core starts,
// restarts or has failed. Loads the web UI from a running core, delivers shell messages to the page,
// keeps the page on the core's own origin, recovers from a crashed web process and remembers the
// window's size and full screen. The window itself is a MainWindowView. Main thread only.
class MainWindowController {
public:
    using ViewMaker = std::function<std::unique_ptr<MainWindowView>(MainWindowController&)>;
    using PageMessageHandler = std::function<void(const PageMessage&)>;

    using Navigation = PageNavigation;

    enum class LoadError {
        cancelled,           // the load was cancelled (by a newer one, say)
        interruptedByPolicy, // the load was stopped by a navigation decision
        other,
    };

    // Makes the view at once, with the page zoom of the setting "PageZoom". onRetry is the overlay's
    // Try Again; onPageMessage receives the messages of the main page that pass WebSession::accept.
    MainWindowController(const ViewMaker& makeView, Desktop& desktop, SettingsWriter& settings,
                         std::function<void()> onRetry, PageMessageHandler onPageMessage);

    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    // Brings the window to the front. The first time, puts it where it was when the app last left it
    // (kept inside the work area), else in the middle of the work area, and enters full screen if it was
    // in full screen.
    void showMainWindow();
    // Loads the web UI of a running core; from now on the page may only be on that core's origin.
    void load(const CoreClient& client);
    // Reloads the page in place when it shows the present core, else loads the present core afresh.
    void reload();
    void showStarting(bool restart, std::optional<std::string> detail);
    void setStatusVisible(bool visible);
    // Delivers a message to the page; done learns whether the page took it (false at once before the
    // first load).
    void send(const ShellToPage& message, std::function<void(bool taken)> done = {});
    // Shows one conversation: asks the page, or sets its location hash when the page does not answer.
    // IDs other than 1 to 64 letters, digits, "_" and "-" are ignored.
    void openConversation(const std::string& id);

    // The page zoom, from 0.5 to 3.0 in steps of 10 %, kept under "PageZoom" for the next start.
    void zoomIn();
    void zoomOut();
    void actualSize();
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 3.0;
    static double zoomedIn(double zoom);
    static double zoomedOut(double zoom);

    // Binds the menu's commands about the window: reload, the zoom and full screen, whose title follows
    // the window's full screen from now on.
    void bindMenu(MenuActions& menu);

    // Enters or leaves full screen while the window has the focus (only the main window has one).
    void toggleFullScreen();
    bool isFullScreen() const { return view_->isFullScreen(); }
    // Tells the loaded page that the core's projects changed behind its back; nothing before the first
    // load.
    void projectsChanged();

    MainWindowView& view() { return *view_; }
    StatusModel& status() { return status_; }
    bool hasLoaded() const { return hasLoaded_; }
    // Called with the page's address after every finished load (the self test watches it).
    void setOnPageLoaded(std::function<void(const std::optional<URL>&)> handler) {
        onPageLoaded_ = std::move(handler);
    }

    // What the view reports.
    WindowFrame savedFrame() const;
    void frameChanged(const WindowFrame& frame);
    void fullScreenChanged(bool fullScreen);
    // The window entered or left full screen, the page's own full screen included.
    void fullScreenShown(bool fullScreen);
    // The overlay's Try Again: loads the page again after its first load failed, else the app's retry.
    void retry();
    // Whether the view may load the navigation; it is cancelled otherwise.
    bool shouldLoad(const Navigation& navigation);
    // The context menu's Open Link: followed as a person's click on the link would be.
    void openLink(const URL& url);
    // Whether the main frame may show what arrives for that address (the policy allows it there).
    bool mainFrameMayShow(const URL& url) const;
    // The main frame has begun to show a document. One it may not show (about:blank, which passed as a
    // subframe's) gives way to the core's page at once.
    void mainFrameCommitted(const std::optional<URL>& url);
    // A request for a new window; none is ever made.
    void newWindowRequested(const Navigation& navigation);
    void pagePosted(const WebSession::PostedMessage& message);
    void loadFinished();
    // Logged; a failure before the page first loaded shows the failure overlay with the error.
    void loadFailed(bool provisional, LoadError error, const std::string& description);
    void webProcessEnded();

    static bool isConversationID(const std::string& id);

private:
    void setZoom(double zoom);

    StatusModel status_;
    std::unique_ptr<MainWindowView> view_;
    Desktop& desktop_;
    SettingsWriter& settings_;
    std::function<void()> onRetry_;
    PageMessageHandler onPageMessage_;
    std::function<void(const std::optional<URL>&)> onPageLoaded_;
    MenuActions* menu_ = nullptr;
    std::optional<CoreClient> client_;
    std::optional<NavigationPolicy> policy_;
    bool hasLoaded_ = false;
    // What the overlay says after the first load failed, while Try Again is to load the page again.
    std::optional<StatusModel::Failed> pageFailure_;
    // Whether the window has shown once; its place and full screen are restored the first time.
    bool shownBefore_ = false;
};

} // namespace ostrel
