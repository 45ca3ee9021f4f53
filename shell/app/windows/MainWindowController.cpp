/*
 * Runs the main window around one view: it loads the core's web UI, rules on the navigations the
 * view reports, covers the page with a status overlay until it has loaded, and keeps zoom, frame
 * and full-screen state in the settings. load comes first, since it sets the client and the
 * navigation policy that reloading and the navigation checks depend on. The view then reports
 * back, and loadFinished or loadFailed settles the overlay. Messages to the page are turned down
 * until the first loadFinished; nothing here sets hasLoaded_ back.
 */
#include "app/windows/MainWindowController.hpp"

#include "app/runtime/ShellLog.hpp"
#include "app/windows/PageRequests.hpp"
#include "base/Localized.hpp"
#include "settings/SettingsKey.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// A stored zoom that is missing, NaN, infinite, zero or negative gives 1.0. Infinity needs the
// finite test, as it would pass the comparison with 0.
double startZoom(const SettingsWriter& settings) {
    const auto zoom = settings.number(SettingsKey::pageZoom);
    return zoom && std::isfinite(*zoom) && *zoom > 0 ? *zoom : 1.0;
}

} // namespace

MainWindowController::MainWindowController(const ViewMaker& makeView, Desktop& desktop,
                                           SettingsWriter& settings, std::function<void()> onRetry,
                                           PageMessageHandler onPageMessage)
    : desktop_(desktop), settings_(settings), onRetry_(std::move(onRetry)),
      onPageMessage_(std::move(onPageMessage)) {
    // The maker receives this controller before view_ is assigned, so it must not call back into a
    // method that uses the view.
    view_ = makeView(*this);
    view_->setZoom(startZoom(settings_));
    view_->setStatusVisible(true);
}

void MainWindowController::showMainWindow() {
    if (!shownBefore_) {
        // A maximized window fills the work area wherever it was.
        const auto saved = savedFrame();
        if (const auto frame =
                WindowPlacement::restored(saved.width, saved.height, saved.place, view_->workArea());
            frame && !saved.maximized) {
            view_->place(*frame);
        }
    }
    view_->present();
    // Later calls only present the window. Frame and full screen are restored once, so whatever
    // the user has changed since then stands.
    if (shownBefore_) {
        return;
    }
    shownBefore_ = true;
    if (settings_.boolean(SettingsKey::mainWindowFullScreen).value_or(false) && !view_->isFullScreen()) {
        view_->enterFullScreenSoon();
    }
}

void MainWindowController::load(const CoreClient& client) {
    // reload and mainFrameCommitted pass in the value client_ holds, so client can refer to the
    // member itself; resetting client_ first would leave it dangling.
    client_ = client;
    pageFailure_.reset();
    // Needed before the view starts loading, because shouldLoad refuses every navigation while
    // there is no policy. It is rebuilt on each load, as the client's port may differ.
    policy_ = NavigationPolicy{client.port()};
    ShellLog::info("loading the web UI from " + client.baseURL() + "/");
    view_->load(client.bootstrapURL());
}

void MainWindowController::reload() {
    if (!client_) {
        return;
    }
    const auto url = view_->pageURL();
    // Reloading in place makes sense only while a page of the core is showing; from a blank,
    // failed or foreign page the load starts again at the bootstrap URL.
    if (hasLoaded_ && url && policy_ && policy_->isLocalOrigin(*url)) {
        view_->reloadPage();
    } else {
        load(*client_);
    }
}

// Steps are factors, not fixed amounts: 1.0 goes to 1.1 and then 1.21, and zoomedOut divides the
// same way, so the two undo each other except where a limit cuts a step short.
double MainWindowController::zoomedIn(double zoom) {
    return std::min(zoom * 1.1, maximumZoom);
}

double MainWindowController::zoomedOut(double zoom) {
    return std::max(zoom / 1.1, minimumZoom);
}

void MainWindowController::zoomIn() {
    setZoom(zoomedIn(view_->zoom()));
}

void MainWindowController::zoomOut() {
    setZoom(zoomedOut(view_->zoom()));
}

void MainWindowController::actualSize() {
    setZoom(1.0);
}

void MainWindowController::setZoom(double zoom) {
    view_->setZoom(zoom);
    settings_.set(SettingsKey::pageZoom, zoom);
}

void MainWindowController::bindMenu(MenuActions& menu) {
    // The menu is held by plain pointer and its actions capture this controller, so neither may be
    // used after the other is gone.
    menu_ = &menu;
    menu.bind(MenuCommand::reloadPage, [this] { reload(); });
    menu.bind(MenuCommand::actualSize, [this] { actualSize(); });
    menu.bind(MenuCommand::zoomIn, [this] { zoomIn(); });
    menu.bind(MenuCommand::zoomOut, [this] { zoomOut(); });
    menu.bind(MenuCommand::toggleFullScreen, [this] { toggleFullScreen(); });
    // The window may already be full screen when the menu arrives, so the title is set at once.
    fullScreenShown(view_->isFullScreen());
}

void MainWindowController::fullScreenShown(bool fullScreen) {
    if (menu_) {
        menu_->setTitle(MenuCommand::toggleFullScreen,
                        fullScreen ? localizable("Exit Full Screen") : localizable("Enter Full Screen"));
    }
}

void MainWindowController::toggleFullScreen() {
    if (view_->isActive()) {
        view_->setFullScreen(!view_->isFullScreen());
    }
}

void MainWindowController::projectsChanged() {
    if (hasLoaded_) {
        view_->evaluate("window.dispatchEvent(new CustomEvent('ostrel:projects-changed')); "
                        "document.dispatchEvent(new Event('visibilitychange'));",
                        {});
    }
}

void MainWindowController::showStarting(bool restart, std::optional<std::string> detail) {
    status_.setPhase(StatusModel::Starting{StatusModel::startingTitle(restart), std::move(detail)});
    setStatusVisible(true);
}

void MainWindowController::setStatusVisible(bool visible) {
    view_->setStatusVisible(visible);
}

void MainWindowController::send(const ShellToPage& message, std::function<void(bool taken)> done) {
    if (!hasLoaded_) {
        // done runs here before send returns, whereas with a loaded page it is handed to the view
        // along with the script.
        if (done) {
            done(false);
        }
        return;
    }
    view_->evaluate(message.javaScript(), std::move(done));
}

// Accepts 1 to 64 ASCII letters, digits, underscores and hyphens: "chat_7-a" passes, while "a/b",
// an empty ID and one of 65 characters fail.
bool MainWindowController::isConversationID(const std::string& id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

void MainWindowController::openConversation(const std::string& id) {
    // The check keeps the ID inert inside the fallback's script.
    if (!isConversationID(id)) {
        return;
    }
    ShellToPage::Command command;
    command.name = "open_conversation";
    command.conversationID = id;
    // The view drops the completion if it goes away first, and the view never outlives this controller.
    send({command}, [this, id](bool taken) {
        if (!taken) {
            view_->evaluate("location.hash = '#/c/" + id + "';", {});
        }
    });
}

WindowFrame MainWindowController::savedFrame() const {
    const auto text = settings_.text(SettingsKey::mainWindowFrame);
    return text ? WindowFrame::parse(*text).value_or(WindowFrame{}) : WindowFrame{};
}

void MainWindowController::frameChanged(const WindowFrame& frame) {
    settings_.set(SettingsKey::mainWindowFrame, frame.text());
}

void MainWindowController::fullScreenChanged(bool fullScreen) {
    settings_.set(SettingsKey::mainWindowFullScreen, fullScreen);
}

void MainWindowController::retry() {
    // Try Again on the failure of the first load loads the page again; on any other failure (the core's)
    // it is the app's.
    if (pageFailure_ && status_.phase() == StatusModel::Phase{*pageFailure_}) {
        pageFailure_.reset();
        showStarting(false, std::nullopt);
        reload();
        return;
    }
    if (onRetry_) {
        onRetry_();
    }
}

bool MainWindowController::shouldLoad(const Navigation& navigation) {
    // Before the first load there is no core whose pages could be shown.
    if (!policy_) {
        return false;
    }
    // A subframe belongs to the core's page: none is loaded while the main frame shows anything else.
    if (!navigation.isMainFrame) {
        const auto page = view_->pageURL();
        if (!page || !policy_->isLocalOrigin(*page)) {
            ShellLog::info("blocked a navigation to " + WebSession::describe(navigation.url));
            return false;
        }
    }
    // Only the load outcome lets the view go on. An address already opened on the desktop is
    // refused without a log line, since it was dealt with there.
    switch (PageRequests::navigation(*policy_, navigation, desktop_)) {
    case PageRequests::Outcome::load:
        return true;
    case PageRequests::Outcome::openedOnDesktop:
        return false;
    case PageRequests::Outcome::leavingWithoutClick:
    case PageRequests::Outcome::denied:
        break;
    }
    ShellLog::info("blocked a navigation to " + WebSession::describe(navigation.url));
    return false;
}

bool MainWindowController::mainFrameMayShow(const URL& url) const {
    return policy_ && PageRequests::mainFrameMayShow(*policy_, url);
}

// Checks again once the main frame has committed: an address it may not show is replaced by
// loading the core's page afresh.
void MainWindowController::mainFrameCommitted(const std::optional<URL>& url) {
    if (!client_ || !url || mainFrameMayShow(*url)) {
        return;
    }
    ShellLog::info("blocked a navigation to " + WebSession::describe(url));
    load(*client_);
}

void MainWindowController::openLink(const URL& url) {
    // The link goes through the same decision as a navigation in the page, so it may open on the
    // desktop instead, and before the first load it is dropped.
    if (shouldLoad({url, true, true})) {
        view_->load(url);
    }
}

void MainWindowController::newWindowRequested(const Navigation& navigation) {
    if (!policy_ || !navigation.url) {
        return;
    }
    switch (PageRequests::newWindow(*policy_, navigation, desktop_)) {
    case PageRequests::NewWindow::openedOnDesktop:
        return;
    case PageRequests::NewWindow::loadInPlace:
        // A person's click on a link of the core's own stays in this window.
        view_->load(*navigation.url);
        return;
    case PageRequests::NewWindow::refused:
        break;
    }
    ShellLog::info("blocked a new window for " + WebSession::describe(navigation.url));
}

void MainWindowController::pagePosted(const WebSession::PostedMessage& message) {
    PageRequests::deliver(message, policy_, onPageMessage_);
}

void MainWindowController::loadFinished() {
    // Set before the handler below runs, so that a message it sends to the page is not turned
    // down.
    hasLoaded_ = true;
    setStatusVisible(false);
    view_->focusPage();
    status_.setPhase(StatusModel::Hidden{});
    ShellLog::info("web UI loaded");
    // Runs after every finished load, reloads included, so the handler must cope with repeated
    // calls.
    if (onPageLoaded_) {
        onPageLoaded_(view_->pageURL());
    }
}

void MainWindowController::loadFailed(bool provisional, LoadError error, const std::string& description) {
    // A load that never started because a newer one or a navigation decision replaced it is no failure.
    if (provisional && error != LoadError::other) {
        return;
    }
    ShellLog::error("the page failed to load: " + description);
    // Before the page has ever shown, the overlay would otherwise spin on with nothing to say. Once it
    // has, the page handles its own failures.
    if (!hasLoaded_ && client_) {
        // The copy in pageFailure_ is what retry later compares with the phase to tell this
        // failure from the core's.
        pageFailure_ = StatusModel::Failed{localized("Code could not load its page: %1", description), {}};
        status_.setPhase(*pageFailure_);
        setStatusVisible(true);
    }
}

void MainWindowController::webProcessEnded() {
    ShellLog::error("the web content process ended; reloading");
    // The overlay is not brought back for this, and hasLoaded_ stays true while the page returns.
    reload();
}

} // namespace ostrel
