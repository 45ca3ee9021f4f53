#pragma once

#include "app/runtime/Desktop.hpp"
#include "app/windows/MainWindowView.hpp"
#include "app/windows/PageNavigation.hpp"
#include "app/windows/SettingsWindowView.hpp"
#include "app/windows/WebSession.hpp"
#include "client/CoreClient.hpp"
#include "page/NavigationPolicy.hpp"
#include "page/PageMessage.hpp"
#include "page/ShellToPage.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The "Code Settings" window: the running core's settings page beside the main window. Loads the page
// at a section, opens sections asked for while it loads once it has, keeps the page on the core's own
// origin, passes the page's messages on and says when it closes. Belongs to the core that ran when it
// was made; a restarted core needs a new one. Main thread only.
class SettingsWindowController {
public:
    using ViewMaker = std::function<std::unique_ptr<SettingsWindowView>(SettingsWindowController&)>;
    using PageMessageHandler = std::function<void(const PageMessage&)>;

    static constexpr int defaultWidth = 860;
    static constexpr int defaultHeight = 640;
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 420;

    // Makes the view over the main window and starts loading the settings page of the client's core at
    // the section, when it is one of the six. The window shows with present.
    SettingsWindowController(const ViewMaker& makeView, const CoreClient& client,
                             std::optional<std::string> section, MainWindowView& mainWindow, Desktop& desktop,
                             PageMessageHandler onPageMessage);

    SettingsWindowController(const SettingsWindowController&) = delete;
    SettingsWindowController& operator=(const SettingsWindowController&) = delete;

    // "Code Settings" in the user's language.
    static std::string title();

    // Brings the window to the front, opening the section when it is one of the six: at once when the
    // page has loaded, else once it has (the last section asked for wins).
    void present(std::optional<std::string> section);
    void close();
    // Delivers a message to the page once it has loaded; drops it before.
    void send(const ShellToPage& message);
    void pickFolder(const std::string& prompt, std::function<void(std::optional<std::string> path)> done);
    // Called once the window has closed; it may destroy this controller.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    bool hasLoaded() const { return hasLoaded_; }
    SettingsWindowView& view() { return *view_; }

    // What the view reports.
    bool shouldLoad(const PageNavigation& navigation);
    void newWindowRequested(const PageNavigation& navigation);
    // Whether the main frame may show what arrives for that address (the policy allows it there).
    bool mainFrameMayShow(const URL& url) const;
    void pagePosted(const WebSession::PostedMessage& message);
    void loadFinished();
    void webProcessEnded();
    void windowClosed();

private:
    void openSection(const std::string& section);

    const NavigationPolicy policy_;
    MainWindowView& mainWindow_;
    Desktop& desktop_;
    PageMessageHandler onPageMessage_;
    std::function<void()> onClose_;
    std::unique_ptr<SettingsWindowView> view_;
    bool hasLoaded_ = false;
    std::optional<std::string> pendingSection_;
};

} // namespace ostrel
