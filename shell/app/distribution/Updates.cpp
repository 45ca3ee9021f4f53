/*
 * Drives update checks as a chain of continuations on the main thread. A tick either ends at once
 * or hands its closing task through check(), apply() and the alert, and that task arms the next
 * tick. A manual check enters at check() and shares the same path and the isChecking_ flag. Only
 * the manifest fetch runs in the background. Timer, fetch and alert callbacks hold the object
 * weakly, so it may be destroyed while one is pending.
 */
#include "app/distribution/Updates.hpp"

#include "app/distribution/UpdateAlerts.hpp"
#include "app/runtime/ShellLog.hpp"
#include "base/Localized.hpp"
#include "settings/SettingsKey.hpp"
#include "site/UpdateAnnouncement.hpp"

namespace ostrel {

std::shared_ptr<Updates> Updates::make(App app, Services services) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr, or weak_from_this() gives callbacks that do nothing.
    return std::shared_ptr<Updates>(new Updates(std::move(app), std::move(services)));
}

Updates::Updates(App app, Services services) : app_(std::move(app)), services_(std::move(services)) {}

bool Updates::checksAutomatically() const {
    // A setting that was never written counts as on.
    return services_.settings.boolean(SettingsKey::checkForUpdates).value_or(true);
}

void Updates::start() {
    if (!app_.talksToOstrel) {
        return;
    }
    // Raising the number first retires a chain still waiting on a check or an alert: if that one
    // was 1 and this is 2, its closing scheduleTick(1) no longer matches and the chain ends.
    scheduleTick(++schedule_, firstCheckDelay);
}

void Updates::scheduleTick(std::uint64_t schedule, std::chrono::seconds delay) {
    if (schedule != schedule_) {
        return; // a later start() runs a schedule of its own
    }
    nextTick_ = services_.timer.after(delay, [weak = weak_from_this(), schedule] {
        if (const auto self = weak.lock()) {
            self->tick(schedule);
        }
    });
}

void Updates::tick(std::uint64_t schedule) {
    // The next tick is an hour after this one has ended, alerts and all.
    const Task next = [weak = weak_from_this(), schedule] {
        if (const auto self = weak.lock()) {
            self->scheduleTick(schedule, tickInterval);
        }
    };
    // The chain keeps ticking while checks are off, so switching them on takes effect at a later
    // tick without a restart.
    if (!checksAutomatically()) {
        return next();
    }
    const TimePoint now = services_.now();
    // lastChecked_ does not move on a failed fetch, so a failure does not put off the next attempt
    // by a whole checkInterval.
    if (UpdateAnnouncement::isCheckDue(lastChecked_, now, checkInterval)) {
        return check(Origin::automatic, next);
    }
    // The critical reminder: a normal update found earlier is not shown again by the schedule.
    if (available_ && available_->critical &&
        UpdateAnnouncement::read(services_.settings).shouldAnnounce(*available_, false, now)) {
        return announce(*available_, next);
    }
    next();
}

void Updates::check(Origin origin, Task done) {
    // The caller's task must run even for a dropped check: for a tick it is what schedules the
    // next one, and without it the schedule would stop.
    if (isChecking_) {
        if (done) {
            done();
        }
        return;
    }
    isChecking_ = true;
    changed();
    // The job takes copies of what it needs and does not lock the weak pointer until it is back on
    // the main thread, so the members are not touched from the background.
    services_.fetches->run([weak = weak_from_this(), fetch = services_.fetchManifest,
                            mainThread = services_.mainThread, origin, done = std::move(done)] {
        ManifestFetch::Outcome outcome = fetch();
        mainThread->post([weak, origin, done, outcome = std::move(outcome)] {
            if (const auto self = weak.lock()) {
                self->apply(origin, outcome, done);
            }
        });
    });
}

void Updates::apply(Origin origin, const ManifestFetch::Outcome& outcome, Task done) {
    // The check lasts until the alert it shows is dismissed.
    const Task finish = [weak = weak_from_this(), done = std::move(done)] {
        if (const auto self = weak.lock()) {
            self->isChecking_ = false;
            self->changed();
        }
        if (done) {
            done();
        }
    };

    if (const auto* failure = std::get_if<ManifestFetch::Failure>(&outcome)) {
        ShellLog::info("update check failed: " + failure->detail);
        // An update found earlier stays in available_ after a failure; only the status line
        // changes.
        status_ = failure->kind == ManifestFetch::Failure::Kind::transport
                      ? localized("%1 could not be reached. Check the internet connection and try again.",
                                  app_.siteName)
                      : localized("Something went wrong on %1. Try again later, or write to %2.",
                                  app_.siteName, app_.supportAddress);
        // Checks from the schedule or the settings page leave a failure in the status line without
        // an alert.
        if (origin == Origin::menu) {
            return services_.alerts.show(UpdateAlerts::checkFailed(app_.siteName),
                                         [finish](std::size_t) { finish(); });
        }
        return finish();
    }

    const TimePoint now = services_.now();
    lastChecked_ = now;
    // Read before the flag is set, so it is true for just the first check that got an answer;
    // failed ones do not use it up.
    const bool firstCheckSinceLaunch = !checkedSinceLaunch_;
    checkedSinceLaunch_ = true;
    const auto* manifest = std::get_if<UpdateManifest>(&outcome);
    // An outcome that is neither a failure nor a manifest is treated as up to date.
    if (manifest == nullptr || !manifest->isNewer(app_.build, app_.system)) {
        available_.reset();
        status_ = localized("Code %1 is the latest version.", app_.version);
        if (origin == Origin::menu) {
            return services_.alerts.show(UpdateAlerts::upToDate(app_.version),
                                         [finish](std::size_t) { finish(); });
        }
        return finish();
    }

    available_ = *manifest;
    status_ = localized("Code %1 is available. You have version %2.", manifest->version, app_.version);
    // Only automatic checks ask whether to announce; one from the menu or the settings page goes
    // on to the alert.
    if (origin == Origin::automatic &&
        !UpdateAnnouncement::read(services_.settings).shouldAnnounce(*manifest, firstCheckSinceLaunch, now)) {
        return finish();
    }
    // Lets the settings page show the found version while the alert is still open; finish reports
    // again once it is dismissed.
    changed();
    announce(*manifest, finish);
}

// Records the announcement, then shows it.
void Updates::announce(const UpdateManifest& update, Task then) {
    UpdateAnnouncement announcement = UpdateAnnouncement::read(services_.settings);
    // Saved before the alert opens, so the announcement counts even if the app ends before the
    // user answers.
    announcement.announced(update, services_.now());
    // The writer logs a failure to save.
    services_.settings.apply(announcement.changes());
    showAvailable(update, std::move(then));
}

void Updates::showAvailable() {
    if (available_) {
        showAvailable(*available_, {});
    }
}

void Updates::showAvailable(const UpdateManifest& update, Task then) {
    // The callback owns a copy of the manifest, because the referenced one may be gone or replaced
    // by the time a button is clicked.
    services_.alerts.show(UpdateAlerts::available(update, app_.version),
                          [weak = weak_from_this(), update, then = std::move(then)](std::size_t button) {
                              if (const auto self = weak.lock()) {
                                  switch (UpdateAlerts::availableChoice(update, button)) {
                                  case UpdateAlerts::Choice::update:
                                      self->services_.install(update);
                                      break;
                                  case UpdateAlerts::Choice::whatsNew:
                                      // The notes are present here, since availableChoice() gives
                                      // whatsNew only when they are.
                                      self->services_.openURL(*update.notes);
                                      break;
                                  case UpdateAlerts::Choice::later:
                                      break;
                                  }
                              }
                              // Outside the lock above, so the continuation runs even when the
                              // object is gone.
                              if (then) {
                                  then();
                              }
                          });
}

void Updates::changed() const {
    if (onChange_) {
        onChange_();
    }
}

} // namespace ostrel
