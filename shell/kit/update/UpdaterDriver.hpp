#pragma once

#include "site/UpdateManifest.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel {

// The app's side of an in-place update: the updater reports each step here, on the main thread, in the
// order of a normal update: checkStarted, updateFound, downloadStarted, expectedLength, receivedData
// (repeatedly), unpackStarted, unpackProgress, readyToInstall, installing. It may instead end a session
// with noUpdateFound or failed.
class UpdaterDriver {
public:
    using Action = std::function<void()>;
    // The driver's answer to a found or a ready update: true to go on installing it.
    using Choice = std::function<void(bool install)>;

    virtual ~UpdaterDriver() = default;

    virtual void checkStarted(Action cancel) = 0;
    virtual void updateFound(const UpdateManifest& update, Choice choose) = 0;
    // The texts say why, for the log.
    virtual void noUpdateFound(const std::string& reason) = 0;
    virtual void failed(const std::string& error) = 0;
    virtual void downloadStarted(Action cancel) = 0;
    virtual void expectedLength(std::uint64_t bytes) = 0;
    virtual void receivedData(std::uint64_t bytes) = 0;
    // From here on the update can no longer be cancelled.
    virtual void unpackStarted() = 0;
    virtual void unpackProgress(double fraction) = 0;
    virtual void readyToInstall(Choice choose) = 0;
    // The new version is in place. applicationTerminated: the app has agreed to quit, after which the new
    // version starts; otherwise retryQuitting asks it again.
    virtual void installing(bool applicationTerminated, Action retryQuitting) = 0;
};

// What the driver needs of an updater; the app holds one for the rest of its run.
class InPlaceUpdater {
public:
    virtual ~InPlaceUpdater() = default;
    // Why this installation cannot be updated in place, for the log; nothing when it can.
    virtual std::optional<std::string> start() = 0;
    // Looks for a newer build by itself and installs it, reporting to the driver. Ignored while an update
    // runs.
    virtual void checkForUpdates() = 0;
};

} // namespace ostrel
