#pragma once

#include "app/distribution/SiteClient.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "app/runtime/Timer.hpp"
#include "base/Environment.hpp"
#include "base/OperatingSystemVersion.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The anonymous daily installation count: once per UTC day, while the user allows it, the app tells the
// maker's site that this installation is in use. Keeps the installation number, which also keys the
// review and the site links. Main thread only; the request runs in the background.
class InstallCount : public std::enable_shared_from_this<InstallCount> {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct App {
        std::string version;
        OperatingSystemVersion system;
        // Whether the app may contact the maker's site at all (AppInfo::talksToOstrel).
        bool talksToOstrel = true;
        // The machine's stable identifier (InstallPing::machineID), if it has one.
        std::optional<std::string> machineID;
    };

    struct Services {
        SiteClient& site;
        Timer& timer;
        SettingsWriter& settings;
        std::function<TimePoint()> now;
    };

    // A minute after start, then every hour after the previous tick has ended.
    struct Schedule {
        std::chrono::seconds firstDelay{60};
        std::chrono::seconds interval{3600};
    };

    // For tests of the running app only: the seconds before the first count, 0 to 60.
    static constexpr std::string_view firstDelayVariable = "OSTREL_CODE_TEST_FIRST_COUNT_DELAY";
    // The schedule of the running app: the standard one, with the first delay of firstDelayVariable when
    // the site services are pointed at a loopback server (FamilySite::rootOverride), so that the variable
    // cannot change the counts of a user's installation.
    static Schedule schedule(const Environment& environment);

    static std::shared_ptr<InstallCount> make(App app, Services services);
    static std::shared_ptr<InstallCount> make(App app, Services services, Schedule schedule);

    // The "countInstallation" switch.
    bool isOn() const;
    // This installation's number: derived from the machine's identifier, or else a random one that is
    // stored (and replaced once when what is stored is not a valid number).
    std::string install();

    // Starts, or restarts, the schedule; does nothing when the app may not talk to the maker's site.
    void start();
    // Stops the schedule (counting was turned off); a count on its way is still recorded.
    void cancel();
    // Sends the count unless it is off, was delivered on the UTC day of now, or is on its way. done runs
    // when that is over (at once when nothing is sent).
    void sendIfDue(TimePoint now, std::function<void()> done = {});

private:
    InstallCount(App app, Services services, Schedule schedule);
    void tick(std::uint64_t schedule);
    void scheduleTick(std::uint64_t schedule, std::chrono::seconds delay);

    const App app_;
    const Services services_;
    const Schedule schedule_;
    // A new start() or cancel() makes the ticks of the previous schedule stale.
    std::uint64_t generation_ = 0;
    std::unique_ptr<Timer::Scheduled> nextTick_;
    bool sending_ = false;
};

} // namespace ostrel
