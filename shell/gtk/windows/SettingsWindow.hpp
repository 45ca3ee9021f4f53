#pragma once

#include "app/windows/SettingsWindowController.hpp"
#include "app/windows/SettingsWindowView.hpp"
#include "gtk/web/WindowPage.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace ostrel {

// The settings window on GTK: a window of the app (its accelerators work here, its menu bar does not
// show) holding the settings page's web view, wired to its controller. Placed by the controller where
// the display server lets the app place windows; elsewhere a transient window of the main one.
class SettingsWindow final : public SettingsWindowView {
public:
    SettingsWindow(GtkApplication* application, GtkWindow* mainWindow, SettingsWindowController& controller);
    ~SettingsWindow() override;

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return page_.view(); }

    void present() override;
    void close() override;
    void place(const ScreenRect& frame) override;
    void load(const URL& url) override;
    void reloadPage() override;
    void stopLoading() override;
    void focusPage() override;
    void evaluate(const std::string& script) override;
    void evaluateForText(const std::string& expression,
                         std::function<void(std::optional<std::string>)> done) override;
    bool isVisible() const override;
    std::string title() const override;
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string> path)> done) override;

private:
    void connectWebView();

    SettingsWindowController& controller_;
    WindowPage page_;
    GtkWindow* window_;
};

} // namespace ostrel
