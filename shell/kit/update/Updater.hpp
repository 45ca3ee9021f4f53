#pragma once

#include "base/OperatingSystemVersion.hpp"
#include "supervision/SerialExecutor.hpp"
#include "update/Installation.hpp"
#include "update/ReleaseSignature.hpp"
#include "update/UpdaterDriver.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The in-place updater of a directly distributed installation. It reads the manifest, downloads the file
// it names, checks the Ed25519 signature published beside it (the file's address + ".sig", 64 raw bytes)
// against the build's public key before anything is unpacked, unpacks beside the installation, exchanges
// the two folders, arms the relaunch and asks the app to quit. Any failure leaves the installation as it
// was and removes what the update wrote. Network and disk work runs on a thread of its own; the driver
// hears of each step on the main thread.
class Updater final : public InPlaceUpdater, public std::enable_shared_from_this<Updater> {
public:
    struct Configuration {
        std::string manifestURL;
        std::int64_t build = 0;
        std::optional<OperatingSystemVersion> system;
        // The build's public key: 32 raw bytes in base64.
        std::string publicKey;
        // Nothing when the program does not run from an installation's bin/ostrel-code.
        std::optional<Installation> installation;
        // A download that receives nothing for this long fails.
        std::chrono::seconds stall{30};
    };
    // Runs work on the main thread, in order.
    using PostToMain = std::function<void(std::function<void()>)>;
    // On the main thread: asks the app to quit in order; false when it will not.
    using QuitApp = std::function<bool()>;

    static std::shared_ptr<Updater> make(Configuration configuration, std::weak_ptr<UpdaterDriver> driver,
                                         PostToMain postToMain, QuitApp quitApp);
    ~Updater() override;

    // Main thread.
    std::optional<std::string> start() override;
    void checkForUpdates() override;

private:
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;

    Updater(Configuration configuration, std::weak_ptr<UpdaterDriver> driver, PostToMain postToMain,
            QuitApp quitApp);

    // On the updater's thread.
    void find(const SessionPtr& session);
    void download(const SessionPtr& session);
    void install(const SessionPtr& session);
    void fail(const SessionPtr& session, const std::string& error);

    // From any thread: calls the driver on the main thread while the session is the current one; finish
    // also ends the session.
    void report(const SessionPtr& session, std::function<void(UpdaterDriver&)> call);
    void finish(const SessionPtr& session, std::function<void(UpdaterDriver&)> call);

    // Main thread.
    void quitApp(const SessionPtr& session);
    UpdaterDriver::Action cancelAction(const SessionPtr& session);
    UpdaterDriver::Choice choiceThen(const SessionPtr& session, void (Updater::*next)(const SessionPtr&));

    const Configuration configuration_;
    const std::optional<ReleaseSignature::PublicKey> key_;
    const std::weak_ptr<UpdaterDriver> driver_;
    const PostToMain postToMain_;
    const QuitApp quitApp_;
    SessionPtr current_; // main thread
    // Last: stopped before the members above go.
    SerialExecutor worker_{"app.ostrel.Code.updater"};
};

} // namespace ostrel
