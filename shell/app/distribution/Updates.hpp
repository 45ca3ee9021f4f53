#pragma once

#include "app/runtime/Alert.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "app/runtime/Timer.hpp"
#include "base/OperatingSystemVersion.hpp"
#include "site/UpdateManifest.hpp"
#include "update/ManifestFetch.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// Update checks against the maker's manifest: on a schedule (a minute after launch, then once a day while
// checks are on, and every hour after a failure), from the menu and from the settings page. Keeps the
// result and a one-line status for the settings page, and decides when to interrupt the user with an
// alert. All members are for the main thread; the fetch runs in the background.
class Updates : public std::enable_shared_from_this<Updates> {
public:
    enum class Origin { automatic, menu, settings };
    using Task = std::function<void()>;
    using TimePoint = std::chrono::system_clock::time_point;

    // What the checks need to know about the running app.
    struct App {
        std::string version;
        std::int64_t build = 0;
        std::optional<OperatingSystemVersion> system;
        bool talksToOstrel = true;
        std::string siteName;
        std::string supportAddress;
    };

    struct Services {
        // Blocks; called through fetches.
        std::function<ManifestFetch::Outcome()> fetchManifest;
        std::shared_ptr<BlockingCalls> fetches;
        std::shared_ptr<MainThread> mainThread;
        Timer& timer;
        AlertPresenter& alerts;
        SettingsWriter& settings;
        std::function<void(const std::string& url)> openURL;
        // Hands an update to the in-place update driver.
        std::function<void(const UpdateManifest&)> install;
        std::function<TimePoint()> now;
    };

    static constexpr std::chrono::seconds firstCheckDelay{60};
    static constexpr std::chrono::seconds tickInterval{3600};
    static constexpr std::chrono::seconds checkInterval{86400};

    static std::shared_ptr<Updates> make(App app, Services services);

    // Called whenever what the settings page shows changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Starts, or restarts, the schedule; does nothing when the app may not talk to the maker's site.
    void start();
    // Checks now; a check asked for while one runs is dropped without a report. done, if given, runs when
    // the check is over, including the alert it showed (at once for a dropped check).
    void check(Origin origin, Task done = {});
    // Shows the alert about the available update again (the menu's "Update Available…").
    void showAvailable();

    bool checksAutomatically() const;
    const std::optional<UpdateManifest>& available() const { return available_; }
    bool isChecking() const { return isChecking_; }
    const std::string& status() const { return status_; }

private:
    Updates(App app, Services services);

    void tick(std::uint64_t schedule);
    void scheduleTick(std::uint64_t schedule, std::chrono::seconds delay);
    void apply(Origin origin, const ManifestFetch::Outcome& outcome, Task done);
    void announce(const UpdateManifest& update, Task then);
    void showAvailable(const UpdateManifest& update, Task then);
    void changed() const;

    const App app_;
    const Services services_;
    std::optional<UpdateManifest> available_;
    bool isChecking_ = false;
    std::optional<TimePoint> lastChecked_;
    std::string status_;
    bool checkedSinceLaunch_ = false;
    // A new start() makes ticks of the previous schedule stale.
    std::uint64_t schedule_ = 0;
    std::unique_ptr<Timer::Scheduled> nextTick_;
    std::function<void()> onChange_;
};

} // namespace ostrel
