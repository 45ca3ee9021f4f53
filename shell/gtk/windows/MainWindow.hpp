#pragma once

#include "app/windows/MainWindowController.hpp"
#include "app/windows/MainWindowView.hpp"
#include "gtk/web/WindowPage.hpp"
#include "gtk/windows/StatusView.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>

namespace ostrel {

// The main window on GTK: the web view of the main page with the status overlay over it, wired to its
// controller. It decides nothing itself: what the page and the window do goes to the controller.
class MainWindow final : public MainWindowView {
public:
    // quit is the overlay's Quit.
    MainWindow(GtkApplication* application, MainWindowController& controller, std::function<void()> quit);
    ~MainWindow() override;

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return page_.view(); }

    void present() override;
    bool isVisible() const override;
    bool isActive() const override;
    bool isFullScreen() const override;
    void enterFullScreenSoon() override;
    void setFullScreen(bool fullScreen) override;
    std::optional<ScreenRect> frame() const override;
    std::optional<ScreenRect> workArea() const override;
    void place(const ScreenRect& frame) override;
    void setStatusVisible(bool visible) override;
    void focusPage() override;
    void load(const URL& url) override;
    void reloadPage() override;
    std::optional<URL> pageURL() const override;
    void evaluate(const std::string& script, std::function<void(bool yieldedTrue)> done) override;
    double zoom() const override;
    void setZoom(double zoom) override;
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string> path)> done) override;
    void showAlert(const std::string& title, const std::string& text) override;

private:
    void connectWebView();
    void connectWindow();
    void reportFrame();
    // Ends a web process that does not answer; its end reloads the page.
    void endWebProcess();

    MainWindowController& controller_;
    WindowPage page_;
    StatusView statusView_;
    GtkWindow* window_;
    // A reload was asked and its page has not come yet.
    bool reloadPending_ = false;
    // The web process has ended and no reload has been asked since.
    bool webProcessGone_ = false;
    // While a page element fills the screen, the window's full screen is the page's, not the user's.
    bool pageFullScreen_ = false;
    // Where the window was last while neither maximized nor in full screen, where that is known (X11).
    std::optional<ScreenPoint> lastPlace_;
    gulong movesWatch_ = 0;
    // Work that finishes later (scripts, the delayed full screen) holds this weakly and does nothing
    // once the window is gone.
    std::shared_ptr<MainWindow*> self_ = std::make_shared<MainWindow*>(this);
};

} // namespace ostrel
