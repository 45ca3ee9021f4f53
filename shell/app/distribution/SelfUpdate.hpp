#pragma once

#include "app/distribution/SelfUpdateProgress.hpp"
#include "app/distribution/SelfUpdateView.hpp"
#include "app/runtime/Alert.hpp"
#include "update/Installation.hpp"
#include "update/UpdaterDriver.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The app's side of an in-place update: it starts the updater, follows its reports with the progress
// window, and offers the manual download when the update cannot be installed in place. Main thread only.
class SelfUpdate final : public UpdaterDriver, public std::enable_shared_from_this<SelfUpdate> {
public:
    // The floating progress window; dropping it closes it.
    class Window {
    public:
        virtual ~Window() = default;
        virtual void show(const SelfUpdateView::Content& content) = 0;
        virtual void bringToFront() = 0;
    };
    // What the window's buttons do; both hold the driver weakly.
    struct Actions {
        std::function<void()> cancel;
        std::function<void()> quit;
    };
    struct Services {
        std::function<std::shared_ptr<InPlaceUpdater>(std::weak_ptr<UpdaterDriver>)> makeUpdater;
        // Opens the window centred and in front, the app brought forward.
        std::function<std::unique_ptr<Window>(Actions)> openWindow;
        AlertPresenter& alerts;
        std::function<void(const std::string& url)> openURL;
        std::string siteName;
        // How the running copy was installed: only a direct installation updates itself.
        InstallationKind installation = InstallationKind::direct;
    };

    static std::shared_ptr<SelfUpdate> make(Services services);

    // Installs the newest build in place of this one (the update alert's "Update", the page's install
    // command). While an update runs, only brings its window to the front. A copy that does not update
    // itself says who updates it instead.
    void install(const UpdateManifest& update);

    // The window's actions.
    void cancel();
    void quit();

    const SelfUpdateProgress& progress() const { return progress_; }
    bool isWindowOpen() const { return window_ != nullptr; }

    void checkStarted(Action cancel) override;
    void updateFound(const UpdateManifest& update, Choice choose) override;
    void noUpdateFound(const std::string& reason) override;
    void failed(const std::string& error) override;
    void downloadStarted(Action cancel) override;
    void expectedLength(std::uint64_t bytes) override;
    void receivedData(std::uint64_t bytes) override;
    void unpackStarted() override;
    void unpackProgress(double fraction) override;
    void readyToInstall(Choice choose) override;
    void installing(bool applicationTerminated, Action retryQuitting) override;

private:
    explicit SelfUpdate(Services services);

    void show(const SelfUpdateProgress::Phase& phase);
    void close();
    void showFallback();

    Services services_;
    SelfUpdateProgress progress_;
    std::shared_ptr<InPlaceUpdater> updater_;
    std::unique_ptr<Window> window_;
    std::optional<std::string> fallback_;
    Action cancellation_;
    Action retryQuitting_;
    std::uint64_t expectedLength_ = 0;
    std::uint64_t receivedLength_ = 0;
};

} // namespace ostrel
