/*
 * Drives the settings window from creation to close, with its view reporting back through
 * shouldLoad, pagePosted, loadFinished and windowClosed. The constructor starts the load, and
 * hasLoaded_ then decides whether scripts may go to the page. Until loadFinished sets it, a
 * requested section waits in pendingSection_ while other messages are dropped. Navigations and
 * posted messages are judged under the policy built from the client's port, which stays fixed for
 * the controller's life.
 */
#include "app/windows/SettingsWindowController.hpp"

#include "app/runtime/ShellLog.hpp"
#include "app/windows/PageRequests.hpp"
#include "app/windows/WindowPlacement.hpp"
#include "base/Localized.hpp"
#include "page/ShellPageInfo.hpp"

namespace ostrel {

SettingsWindowController::SettingsWindowController(const ViewMaker& makeView, const CoreClient& client,
                                                   std::optional<std::string> section,
                                                   MainWindowView& mainWindow, Desktop& desktop,
                                                   PageMessageHandler onPageMessage)
    : policy_{client.port()}, mainWindow_(mainWindow), desktop_(desktop),
      onPageMessage_(std::move(onPageMessage)) {
    // Runs in the body, after the policy and references are initialized, because the view receives
    // this controller. view_ is still null until makeView returns, so the maker must not call
    // methods that use it.
    view_ = makeView(*this);
    if (const auto frame =
            WindowPlacement::over(defaultWidth, defaultHeight, mainWindow_.frame(), mainWindow_.workArea())) {
        view_->place(*frame);
    }
    view_->load(client.bootstrapURL("/settings", ShellPageInfo::section(section)));
}

std::string SettingsWindowController::title() {
    // Translators: title of the settings window.
    return localized("Code Settings");
}

void SettingsWindowController::present(std::optional<std::string> section) {
    if (const auto known = ShellPageInfo::section(section)) {
        if (hasLoaded_) {
            openSection(*known);
        } else {
            // Overwrites a section still waiting, so asking for two sections during the load opens
            // only the second. An unknown section never gets here and leaves the waiting one
            // alone.
            pendingSection_ = known;
        }
    }
    view_->present();
    // Before the load finishes focus is left alone here; loadFinished gives it to the page
    // instead.
    if (hasLoaded_) {
        view_->focusPage();
    }
}

void SettingsWindowController::close() {
    view_->close();
}

void SettingsWindowController::send(const ShellToPage& message) {
    if (hasLoaded_) {
        view_->evaluate(message.javaScript());
    }
}

void SettingsWindowController::pickFolder(const std::string& prompt,
                                          std::function<void(std::optional<std::string> path)> done) {
    view_->pickFolder(prompt, std::move(done));
}

void SettingsWindowController::openSection(const std::string& section) {
    ShellToPage::Command command;
    command.name = "open_settings";
    command.section = section;
    view_->evaluate(ShellToPage{command}.javaScript());
}

bool SettingsWindowController::shouldLoad(const PageNavigation& navigation) {
    switch (PageRequests::navigation(policy_, navigation, desktop_)) {
    case PageRequests::Outcome::load:
        return true;
    case PageRequests::Outcome::openedOnDesktop:
    // Both outcomes cancel the load in this view: a clicked outside link has already been opened
    // on the desktop by PageRequests::navigation.
    case PageRequests::Outcome::leavingWithoutClick:
        // A script's attempt goes unlogged: the settings page has no reason to go elsewhere.
        return false;
    case PageRequests::Outcome::denied:
        break;
    }
    ShellLog::info("settings window: blocked a navigation to " + WebSession::describe(navigation.url));
    return false;
}

bool SettingsWindowController::mainFrameMayShow(const URL& url) const {
    return PageRequests::mainFrameMayShow(policy_, url);
}

void SettingsWindowController::newWindowRequested(const PageNavigation& navigation) {
    // The settings page opens nothing in place of itself.
    PageRequests::newWindow(policy_, navigation, desktop_);
}

void SettingsWindowController::pagePosted(const WebSession::PostedMessage& message) {
    PageRequests::deliver(message, policy_, onPageMessage_);
}

void SettingsWindowController::loadFinished() {
    hasLoaded_ = true;
    view_->focusPage();
    // Taken out and cleared before use, so a later loadFinished, such as the one after a reload,
    // does not open the old section again. The reset is needed because moving the string out
    // leaves the optional engaged.
    if (pendingSection_) {
        const auto section = std::move(*pendingSection_);
        pendingSection_.reset();
        openSection(section);
    }
}

void SettingsWindowController::webProcessEnded() {
    ShellLog::error("settings window: the web content process ended; reloading");
    view_->reloadPage();
}

void SettingsWindowController::windowClosed() {
    // Cleared first, so that send drops messages from here on instead of running scripts in a
    // closed window's page.
    hasLoaded_ = false;
    view_->stopLoading();
    if (mainWindow_.isVisible()) {
        mainWindow_.present();
    }
    // Last: the owner may let go of this controller here.
    if (onClose_) {
        onClose_();
    }
}

} // namespace ostrel
