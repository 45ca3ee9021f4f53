#pragma once

#include "app/selftest/SelfTestDriver.hpp"
#include "gtk/windows/MainWindow.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace ostrel {

// The self test's hands on GTK: scripts through WebKit's asynchronous-function call, keys and clicks
// through XTest on the display's own connection (the path of a real keyboard and mouse, through the
// window's accelerators and the web view's own handling), focus and picking from GTK. Lives no longer
// than the main window.
class GtkSelfTestDriver final : public SelfTestDriver {
public:
    GtkSelfTestDriver(GtkApplication* application, MainWindow& mainWindow);

    std::optional<std::string> inputUnavailable() const override;
    void after(Seconds delay, std::function<void()> work) override;
    void runScript(const std::string& body, std::function<void(std::optional<nlohmann::json>)> done) override;
    bool appActive() const override;
    bool mainWindowActive() const override;
    bool pageHasFocus() const override;
    void bringToFront() override;
    void pressPrimaryKey(std::string_view keysym) override;
    bool clickMenu(const std::string& title) override;
    void selectAllInPage() override;
    WindowPoint windowPoint(double pageX, double pageY) const override;
    void mouseDown(WindowPoint point) override;
    void mouseUp(WindowPoint point) override;
    HitTest hitTest(WindowPoint point) const override;

private:
    void pressButton(WindowPoint point, bool down);
    // A point of a window (or of a menu, which is a surface of its own) on the screen, as X has it.
    std::pair<int, int> rootPoint(GtkNative* native, double x, double y) const;

    GtkApplication* application_;
    GtkWindow* window_;
    WebKitWebView* webView_;
};

} // namespace ostrel
