/*
 * Posts a daily count from a chain of timer ticks and remembers in the settings the day that was
 * last answered. start() arms the first tick, a tick calls sendIfDue(), and the end of that arms
 * the next one, so the interval is measured from the end of an attempt. generation_ ties each tick
 * to the start() it came from. Timer and request callbacks hold weak pointers, so neither keeps
 * the object alive.
 */
#include "app/distribution/InstallCount.hpp"

#include "app/runtime/ShellLog.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"
#include "site/InstallPing.hpp"

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::chrono::seconds requestTimeout{20};

} // namespace

InstallCount::Schedule InstallCount::schedule(const Environment& environment) {
    Schedule standard;
    // The override needs a root override and one or two digits: "5" gives 5 seconds, "90" is
    // capped at the standard 60, while "100", "-1" and an empty value leave the standard schedule.
    // Length and digits are checked before stoi, which would throw on other text.
    const auto delay = setValue(environment, std::string(firstDelayVariable));
    if (!delay || !FamilySite::rootOverride(environment) || delay->empty() || delay->size() > 2 ||
        delay->find_first_not_of("0123456789") != std::string::npos) {
        return standard;
    }
    standard.firstDelay = std::min(std::chrono::seconds(std::stoi(*delay)), standard.firstDelay);
    return standard;
}

std::shared_ptr<InstallCount> InstallCount::make(App app, Services services) {
    return make(std::move(app), std::move(services), Schedule{});
}

std::shared_ptr<InstallCount> InstallCount::make(App app, Services services, Schedule schedule) {
    // The constructor is private, which rules out make_shared; the object must be owned by a
    // shared_ptr because weak_from_this() yields nothing usable otherwise.
    return std::shared_ptr<InstallCount>(new InstallCount(std::move(app), std::move(services), schedule));
}

InstallCount::InstallCount(App app, Services services, Schedule schedule)
    : app_(std::move(app)), services_(std::move(services)), schedule_(schedule) {}

bool InstallCount::isOn() const {
    return SettingsKey::switchIsOn(services_.settings.boolean(SettingsKey::countInstallation));
}

std::string InstallCount::install() {
    if (app_.machineID) {
        return InstallPing::installationID(FamilySite::product, *app_.machineID);
    }
    if (auto stored = services_.settings.text(SettingsKey::installationNumber);
        stored && InstallPing::isValid(*stored)) {
        return *stored;
    }
    // Stored before it is returned, so that later calls find it and the count, the review and the
    // links all carry one number.
    std::string made = InstallPing::randomInstallationID();
    services_.settings.set(SettingsKey::installationNumber, made);
    return made;
}

void InstallCount::start() {
    if (!app_.talksToOstrel) {
        return;
    }
    // The new generation outdates the old chain: after a step from 3 to 4, a tick of 3 whose
    // request is still running ends in scheduleTick(3), which arms nothing.
    scheduleTick(++generation_, schedule_.firstDelay);
}

void InstallCount::cancel() {
    // Dropping the timer is not enough, because a tick waiting for its request has no timer left;
    // the raised generation stops that one when the request ends.
    ++generation_;
    nextTick_.reset();
}

void InstallCount::scheduleTick(std::uint64_t generation, std::chrono::seconds delay) {
    if (generation != generation_) {
        return; // cancelled, or a later start() runs a schedule of its own
    }
    nextTick_ = services_.timer.after(delay, [weak = weak_from_this(), generation] {
        if (const auto self = weak.lock()) {
            self->tick(generation);
        }
    });
}

// The next tick is armed whether or not anything was sent, so an hourly check goes on after the
// day's count and notices the next UTC day.
void InstallCount::tick(std::uint64_t generation) {
    sendIfDue(services_.now(), [weak = weak_from_this(), generation] {
        if (const auto self = weak.lock()) {
            self->scheduleTick(generation, self->schedule_.interval);
        }
    });
}

void InstallCount::sendIfDue(TimePoint now, std::function<void()> done) {
    // Holds done by reference and serves only the early return; further down done is moved into
    // the answer's callback.
    const auto finish = [&done] {
        if (done) {
            done();
        }
    };
    if (!app_.talksToOstrel || !isOn() || sending_ ||
        !InstallPing::isDue(services_.settings.text(SettingsKey::installationCountedDay), now)) {
        return finish();
    }
    SitePost::Request request{InstallPing::endpoint(),
                              InstallPing::body(install(), app_.version, app_.system),
                              {"Content-Type: application/json"},
                              requestTimeout};
    // Set before post(), so that a second call meanwhile sends nothing and the reset in the
    // callback cannot be overwritten by this line.
    sending_ = true;
    // The day is fixed when the request is made: one sent at 23:59 UTC and answered after midnight
    // is recorded for the old day, and the new day still gets its own count.
    services_.site.post(std::move(request), [weak = weak_from_this(), day = InstallPing::day(now),
                                             done = std::move(done)](std::optional<SitePost::Answer> answer) {
        if (const auto self = weak.lock()) {
            self->sending_ = false;
            // Any HTTP answer, whatever its status, ends the day's counting; without one the next tick
            // tries again.
            if (answer) {
                self->services_.settings.set(SettingsKey::installationCountedDay, day);
                ShellLog::info("counted this installation for " + day + " (HTTP " +
                               std::to_string(answer->status) + ")");
            }
        }
        if (done) {
            done();
        }
    });
}

} // namespace ostrel
