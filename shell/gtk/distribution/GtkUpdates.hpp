#pragma once

#include "app/distribution/SelfUpdate.hpp"
#include "app/distribution/Updates.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "gtk/distribution/GtkAlertPresenter.hpp"
#include "gtk/platform/GLibTimer.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// Update checks and in-place updates as the app runs them: the manifest of the build's site fetched on a
// worker thread, the alerts and the progress window over the main window, timers on the main loop, links
// in the desktop's browser, and the updater of the installation this program runs from, with the build's
// public key. One per app, made on the main thread at launch.
class GtkUpdates {
public:
    struct Services {
        std::shared_ptr<MainThread> mainThread;
        // The main window, or none.
        std::function<GtkWindow*()> mainWindow;
        std::function<void(const std::string& url)> openURL;
        // Asks the app to quit in order (the core stopped first); false when it will not.
        std::function<bool()> quitApp;
    };

    GtkUpdates(SettingsWriter& settings, Services services);
    // Abandons a check under way rather than waiting for the network.
    ~GtkUpdates();
    GtkUpdates(const GtkUpdates&) = delete;
    GtkUpdates& operator=(const GtkUpdates&) = delete;

    Updates& updates() { return *updates_; }
    SelfUpdate& selfUpdate() { return *selfUpdate_; }

    // Removes what an earlier update left beside this installation; the primary instance calls it once
    // at launch.
    static void removeLeftovers();

private:
    Services services_;
    GLibTimer timer_;
    GtkAlertPresenter alerts_;
    std::atomic<bool> closing_{false};
    // After closing_: its thread ends first.
    std::shared_ptr<SerialCalls> fetcher_ = std::make_shared<SerialCalls>("app.ostrel.Code.updates");
    std::shared_ptr<SelfUpdate> selfUpdate_;
    std::shared_ptr<Updates> updates_;
};

} // namespace ostrel
