#pragma once

#include "app/AppDelegate.hpp"
#include "app/commands/Application.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/windows/InFrontWatch.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

class MainWindow;
class MenuBar;

// The application on GTK: a GtkApplication (libadwaita's, for its style manager and dialogs) that is
// unique on the session bus under app.ostrel.Code, wrapped rather than subclassed. Turns its
// life-cycle into the delegate's calls.
class GtkShell final : public Application {
public:
    // activationToken: the desktop's token this process was started with, which a second start hands on
    // to the first so that its window may come to the front.
    explicit GtkShell(const std::optional<std::string>& activationToken);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    GApplication* application() const { return G_APPLICATION(application_.get()); }
    GtkApplication* gtkApplication() const { return application_.get(); }
    // The main window once the app has launched; none before.
    GtkWindow* mainWindow() const;

    // What the app that goes on to launch sets up; a second start that only brings the first forward
    // touches none of it.
    struct Setup {
        std::filesystem::path webExtensions; // the page bridge's folder
        std::filesystem::path icons;         // the installation's share/icons, where the app's own icon is
        std::string pageLanguage;            // the language pages are told ("de", "pt-BR")
    };
    // Runs the app with the delegate until it quits; the exit status.
    int run(AppDelegate& delegate, const Setup& setup, int argc, char** argv);

    std::optional<OtherInstance> otherInstance() override;
    void activateOtherInstance() override;
    void watchTerminationSignals(SignalHandler handler) override;
    void terminate() override;
    bool isInFront() const override;
    std::unique_ptr<MainWindowView> makeMainWindowView(MainWindowController& controller) override;
    std::unique_ptr<SettingsWindowView> makeSettingsWindowView(SettingsWindowController& controller) override;
    MenuActions& installMenuBar(const std::vector<MainMenu::Menu>& menus) override;
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string> path)> done) override;
    void showAbout(const std::string& name, const std::string& version) override;
    // The self test's hands on the main window, which exists by then.
    std::unique_ptr<SelfTestDriver> makeSelfTestDriver();

private:
    void activated();
    void shuttingDown();

    GObjectPtr<GtkApplication> application_;
    AppDelegate* delegate_ = nullptr;
    bool launched_ = false;
    std::filesystem::path icons_;
    SignalHandler onSignal_;
    MainWindow* mainWindow_ = nullptr;
    std::unique_ptr<MenuBar> menuBar_;
    GtkWindow* about_ = nullptr;
    std::vector<guint> signalSources_;
    std::unique_ptr<InFrontWatch> inFront_;
};

} // namespace ostrel
