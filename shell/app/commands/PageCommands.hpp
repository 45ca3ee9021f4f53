#pragma once

#include "app/commands/Application.hpp"
#include "app/commands/PageWindows.hpp"
#include "app/distribution/DirectServices.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/Desktop.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/windows/MainWindowController.hpp"
#include "app/windows/SettingsWindowController.hpp"
#include "app/windows/WebSession.hpp"
#include "client/CoreClient.hpp"
#include "page/PageMessage.hpp"
#include "page/ShellToPage.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrel {

// What the app's pages ask of the shell, and the commands that work through the main page: folder
// picks answered to the page that asked, the settings window, outside links and folders, the
// direct-distribution services, a new conversation and adding a project (through the page, or directly
// through the core's API when the page does not take it). Owns the settings window, which shows a page
// of the running core and closes when the core stops. Main thread only.
class PageCommands final : public PageWindows, public std::enable_shared_from_this<PageCommands> {
public:
    struct Services {
        Application& application;
        MainWindowController& mainWindow;
        Desktop& desktop;
        DirectServices& direct;
        std::shared_ptr<MainThread> mainThread;
        std::shared_ptr<BlockingCalls> blockingCalls;
    };

    static std::shared_ptr<PageCommands> make(Services services);

    PageCommands(const PageCommands&) = delete;
    PageCommands& operator=(const PageCommands&) = delete;

    // The client of the running core, or none while it does not run; none closes the settings window.
    void setClient(std::optional<CoreClient> client);

    // A vetted message of one of the pages; commands from the wrong page are ignored.
    void pageMessage(const PageMessage& message, WebSession::Page from);
    // Delivers a message to a page that has loaded; a page that has not, or a settings window that is
    // not there, drops it.
    void send(const ShellToPage& message, WebSession::Page to);
    // The direct-distribution state to both pages, when the app has one.
    void sendDirectState();

    // Shows the settings window, at the section if it is one of the six; while no core runs, an alert
    // says to try again instead.
    void openSettingsWindow(std::optional<std::string> section);
    void closeSettingsWindow() override;
    SettingsWindowController* settingsWindow() const override { return settingsWindow_.get(); }
    MainWindowController& mainWindow() const override { return services_.mainWindow; }
    const std::optional<CoreClient>& client() const override { return client_; }

    // The menu's New Conversation and Add Project….
    void newConversation();
    void openProject();
    // Binds the menu's Settings…, New Conversation and Add Project….
    void bindMenu(MenuActions& menu);

    // The prompt of the folder picker.
    static std::string folderPrompt();

private:
    explicit PageCommands(Services services);

    void pickFolder(WebSession::Page in, std::function<void(std::optional<std::string> path)> done);
    void addProjectDirectly(const std::string& path);
    // Title and text in English; the text may be an error's own message, which is shown as it is.
    void showAlert(const char* title, const std::string& text);

    Services services_;
    std::optional<CoreClient> client_;
    std::shared_ptr<SettingsWindowController> settingsWindow_;
    // The pages whose folder picker is open.
    std::set<WebSession::Page> picking_;

    friend struct PageMessageAction;
};

} // namespace ostrel
