/*
 * Carries out an in-place update and shows its progress in one window. install() starts the
 * updater, which then calls back step by step; the steps set a phase, and show() opens the window
 * if needed. The window also marks a running update, so install() begins no second one while it is
 * open. cancellation_ and retryQuitting_ hold what the updater currently offers for the window's
 * buttons. A refused start, a missing update and a failure all end in the alert that offers the
 * download.
 */
#include "app/distribution/SelfUpdate.hpp"

#include "app/distribution/UpdateAlerts.hpp"
#include "app/runtime/ShellLog.hpp"

#include <algorithm>

namespace ostrel {

using Phase = SelfUpdateProgress::Phase;

namespace {

// Wording for the log line in install(), which is reached only by kinds other than direct; direct
// is listed so that the switch covers it and shares the general ending.
std::string describe(InstallationKind kind) {
    switch (kind) {
    case InstallationKind::systemPackage:
        return "a system package";
    case InstallationKind::developmentBuild:
        return "a development build";
    case InstallationKind::direct:
    case InstallationKind::other:
        break;
    }
    return "not installed from the maker's archive";
}

} // namespace

std::shared_ptr<SelfUpdate> SelfUpdate::make(Services services) {
    return std::shared_ptr<SelfUpdate>(new SelfUpdate(std::move(services)));
}

SelfUpdate::SelfUpdate(Services services) : services_(std::move(services)) {
    progress_.setOnChange([this](const Phase& phase) {
        if (window_) {
            window_->show(SelfUpdateView::content(phase));
        }
    });
}

void SelfUpdate::install(const UpdateManifest& update) {
    // Set before the early returns, so even a repeated call during a running update refreshes the
    // link that the failure alert opens.
    fallback_ = update.downloadURL();
    if (window_) {
        window_->bringToFront();
        return;
    }
    if (services_.installation != InstallationKind::direct) {
        ShellLog::info("this copy is not updated in place: " + describe(services_.installation));
        services_.alerts.show(UpdateAlerts::notUpdatedInPlace(services_.installation, services_.siteName),
                              [](std::size_t) {});
        return;
    }
    if (!updater_) {
        // The updater gets a weak pointer because this object owns it; a shared one would keep
        // both alive for ever.
        auto updater = services_.makeUpdater(weak_from_this());
        if (const auto refusal = updater->start()) {
            ShellLog::info("cannot update in place: " + *refusal);
            return showFallback();
        }
        // Kept only after a successful start, then reused by later installs. A refused updater is
        // dropped, so the next install() makes a new one and tries again.
        updater_ = std::move(updater);
    }
    show(Phase::preparing());
    updater_->checkForUpdates();
}

void SelfUpdate::cancel() {
    // Taken out before close(), which clears it, and called last: if the updater calls back while
    // cancelling, it finds the window and both actions already gone. With no action stored, only
    // the window closes.
    const Action taken = std::move(cancellation_);
    close();
    if (taken) {
        taken();
    }
}

void SelfUpdate::quit() {
    // Empty until installing() supplies the action, so an earlier press does nothing.
    if (retryQuitting_) {
        retryQuitting_();
    }
}

void SelfUpdate::show(const Phase& phase) {
    // An open window is redrawn by the callback set in the constructor. That callback finds no
    // window on the first phase, which is why a newly opened one is given its content explicitly
    // below.
    progress_.set(phase);
    if (!window_) {
        const std::weak_ptr<SelfUpdate> weak = weak_from_this();
        window_ = services_.openWindow({[weak] {
                                            if (const auto self = weak.lock()) {
                                                self->cancel();
                                            }
                                        },
                                        [weak] {
                                            if (const auto self = weak.lock()) {
                                                self->quit();
                                            }
                                        }});
        window_->show(SelfUpdateView::content(progress_.phase()));
    }
}

// Ends the run but keeps updater_ for the next install() and fallback_ for the alert that
// showFallback() raises straight after.
void SelfUpdate::close() {
    window_.reset();
    cancellation_ = nullptr;
    retryQuitting_ = nullptr;
}

void SelfUpdate::showFallback() {
    close();
    services_.alerts.show(UpdateAlerts::installFailed(services_.siteName),
                          [weak = weak_from_this()](std::size_t button) {
                              const auto self = weak.lock();
                              // Button 0 opens the download; any other choice just dismisses the
                              // alert.
                              if (self && button == 0 && self->fallback_) {
                                  self->services_.openURL(*self->fallback_);
                              }
                          });
}

void SelfUpdate::checkStarted(Action cancel) {
    cancellation_ = std::move(cancel);
    show(Phase::preparing());
}

void SelfUpdate::updateFound(const UpdateManifest&, Choice choose) {
    // The user already asked for the update through install(), so the updater's question is
    // answered without asking again.
    choose(true);
}

void SelfUpdate::noUpdateFound(const std::string& reason) {
    ShellLog::info("no update to install: " + reason);
    showFallback();
}

void SelfUpdate::failed(const std::string& error) {
    ShellLog::error("the update failed: " + error);
    showFallback();
}

void SelfUpdate::downloadStarted(Action cancel) {
    cancellation_ = std::move(cancel);
    // The totals of an earlier download must not count towards this one. Until a length is known,
    // the phase carries no fraction.
    expectedLength_ = 0;
    receivedLength_ = 0;
    show(Phase::downloading(std::nullopt));
}

void SelfUpdate::expectedLength(std::uint64_t bytes) {
    expectedLength_ = bytes;
    show(Phase::downloading(0.0));
}

void SelfUpdate::receivedData(std::uint64_t bytes) {
    // bytes is the size of one piece, not the total: with 200 expected, two pieces of 50 show 0.25
    // and then 0.5. More data than announced stays at 1.0, and an expected length of 0 shows no
    // fraction, which also avoids dividing by zero.
    receivedLength_ += bytes;
    if (expectedLength_ > 0) {
        show(Phase::downloading(
            std::min(1.0, static_cast<double>(receivedLength_) / static_cast<double>(expectedLength_))));
    } else {
        show(Phase::downloading(std::nullopt));
    }
}

void SelfUpdate::unpackStarted() {
    // The download's cancel action no longer applies once unpacking begins.
    cancellation_ = nullptr;
    show(Phase::installing());
}

void SelfUpdate::unpackProgress(double) {
    show(Phase::installing());
}

void SelfUpdate::readyToInstall(Choice choose) {
    choose(true);
}

void SelfUpdate::installing(bool applicationTerminated, Action retryQuitting) {
    // Stored before the phase is shown, so the action is ready when the window offers Restart.
    // show() also opens a window if there is none, which the use of window_ after it relies on.
    retryQuitting_ = std::move(retryQuitting);
    show(applicationTerminated ? Phase::installing() : Phase::waitingToQuit());
    // The app quits now, or waits for the user's Restart: either way the window is in sight.
    window_->bringToFront();
}

} // namespace ostrel
