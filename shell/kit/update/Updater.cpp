/*
 * Runs an update as a chain of steps that alternate between two threads. The worker thread runs
 * find, download and install; between them the driver answers on the main thread through a Choice,
 * which posts the next step. A Session is shared by the steps and by the callbacks given to the
 * driver, and current_, touched on the main thread alone, says which session still counts. Calls
 * to the driver are posted to the main thread and dropped there once their session is no longer
 * current. Cancelling sets a flag that the worker polls and frees current_ at once, so a new check
 * can begin while the old one winds down.
 */
#include "update/Updater.hpp"

#include "base/FileHandle.hpp"
#include "update/HTTPGet.hpp"
#include "update/ManifestFetch.hpp"
#include "update/Relaunch.hpp"
#include "update/ReleaseArchive.hpp"
#include "update/ReleaseSignature.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <variant>

namespace ostrel {

namespace {

// Far above a real build; a larger download is not one and must not fill the disk.
constexpr std::uint64_t maxDownloadBytes = 2ULL * 1024 * 1024 * 1024;
// Received bytes go to the driver in steps of this size, not once per network read.
constexpr std::uint64_t reportStep = 256 * 1024;

// Thrown on the updater's thread once the user has cancelled; ends the session without a report.
struct Cancelled {};

std::string describeFailure(const ManifestFetch::Failure& failure) {
    return "the update manifest could not be read: " + failure.detail;
}

// Writes the download to its file and tells the driver how far it got.
class DownloadReceiver final : public HTTPGet::Receiver {
public:
    using Report = std::function<void(std::uint64_t)>;

    // Keeps a reference to the flag and does not own the descriptor, so the session and the open
    // file must outlive the receiver.
    DownloadReceiver(int descriptor, const std::atomic<bool>& cancelled, Report length, Report data)
        : descriptor_(descriptor), cancelled_(cancelled), length_(std::move(length)), data_(std::move(data)) {
    }

    // A declared length above the limit fails here, before a byte is written. Without a declared
    // length the driver gets no expectedLength call, and the count in receive is what enforces the
    // limit.
    void begin(std::optional<std::uint64_t> length) override {
        if (length && *length > maxDownloadBytes) {
            throw std::runtime_error("the download is larger than any build");
        }
        if (length) {
            length_(*length);
        }
    }

    void receive(std::string_view bytes) override {
        // The new bytes are counted before they are written, so the file never grows past the
        // limit.
        received_ += bytes.size();
        if (received_ > maxDownloadBytes) {
            throw std::runtime_error("the download is larger than any build");
        }
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw std::system_error(errno, std::generic_category(), "cannot store the download");
            }
            // write may take fewer bytes than it was given; the loop goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        if (received_ - reported_ >= reportStep) {
            flush();
        }
    }

    void poll() override {
        if (cancelled_) {
            throw Cancelled{};
        }
    }

    // Reports the bytes since the last report, not the total. With chunks of 100 KiB, a download
    // of 700 KiB reports 300, 300 and, through the final call in download, 100 KiB.
    void flush() {
        if (received_ > reported_) {
            data_(received_ - reported_);
            reported_ = received_;
        }
    }

private:
    int descriptor_;
    const std::atomic<bool>& cancelled_;
    Report length_;
    Report data_;
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
};

// The signature beside the file: 64 raw bytes.
class SignatureReceiver final : public HTTPGet::Receiver {
public:
    explicit SignatureReceiver(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}

    void begin(std::optional<std::uint64_t>) override {}
    void receive(std::string_view bytes) override {
        // More than 64 bytes fail here, which also bounds the memory used. Fewer are let through,
        // and verify turns them down by their size.
        if (signature.size() + bytes.size() > ReleaseSignature::signatureSize) {
            throw std::runtime_error("the update's signature is not an Ed25519 signature");
        }
        signature.insert(signature.end(), bytes.begin(), bytes.end());
    }
    void poll() override {
        if (cancelled_) {
            throw Cancelled{};
        }
    }
    std::vector<unsigned char> signature;

private:
    const std::atomic<bool>& cancelled_;
};

std::vector<unsigned char> fetchSignature(const std::string& fileURL, const std::atomic<bool>& cancelled) {
    SignatureReceiver receiver(cancelled);
    const long status = HTTPGet::get(fileURL + ".sig", {.total = std::chrono::seconds(20)}, receiver);
    if (status != 200) {
        throw std::runtime_error("the update's signature could not be fetched: HTTP " +
                                 std::to_string(status));
    }
    // A member of a local object is not moved from implicitly, so without std::move the vector
    // would be copied.
    return std::move(receiver.signature);
}

// The archive holds one folder, the installation.
std::filesystem::path onlyEntry(const std::filesystem::path& folder) {
    std::filesystem::directory_iterator entries(folder);
    if (entries == std::filesystem::directory_iterator()) {
        throw std::runtime_error("the update holds no installation folder");
    }
    // The path is copied before the iterator advances, because the entry it refers to changes with
    // the increment.
    std::filesystem::path entry = entries->path();
    if (++entries != std::filesystem::directory_iterator()) {
        throw std::runtime_error("the update holds more than one folder");
    }
    return entry;
}

} // namespace

struct Updater::Session {
    // Set on the main thread and polled on the updater's thread, hence atomic. The receivers refer
    // to it while the session is held by the running step.
    std::atomic<bool> cancelled{false};
    // The rest belongs to the updater's thread.
    std::optional<UpdateManifest> update;
    // Empty until download makes the folder; fail and a declined choice use that to tell whether
    // there is anything to remove.
    std::filesystem::path folder;
    std::filesystem::path tree;
};

std::shared_ptr<Updater> Updater::make(Configuration configuration, std::weak_ptr<UpdaterDriver> driver,
                                       PostToMain postToMain, QuitApp quitApp) {
    // The constructor is private, so std::make_shared cannot call it. A shared owner is required,
    // since the callbacks find the updater through weak_from_this.
    return std::shared_ptr<Updater>(
        new Updater(std::move(configuration), std::move(driver), std::move(postToMain), std::move(quitApp)));
}

// The key is parsed from the member configuration_, because the parameter has been moved from by
// then. This relies on configuration_ being declared before key_.
Updater::Updater(Configuration configuration, std::weak_ptr<UpdaterDriver> driver, PostToMain postToMain,
                 QuitApp quitApp)
    : configuration_(std::move(configuration)), key_(ReleaseSignature::publicKey(configuration_.publicKey)),
      driver_(std::move(driver)), postToMain_(std::move(postToMain)), quitApp_(std::move(quitApp)) {}

// A download stops within a second; unpacking runs to its end, and what it leaves is removed at the next
// start.
Updater::~Updater() {
    if (current_) {
        current_->cancelled = true;
    }
}

std::optional<std::string> Updater::start() {
    if (!key_) {
        return "this build carries no key to check updates with";
    }
    if (!configuration_.installation) {
        return "the program does not run from an installation";
    }
    return configuration_.installation->refusal();
}

// A set current_ means that an update is running. It stays set after a successful install, since
// quitting may have to be asked for again, so later checks are ignored then.
void Updater::checkForUpdates() {
    if (current_) {
        return;
    }
    current_ = std::make_shared<Session>();
    const SessionPtr session = current_;
    // Posted before the work starts, so checkStarted is queued ahead of what find reports.
    report(session, [action = cancelAction(session)](UpdaterDriver& driver) { driver.checkStarted(action); });
    // Work on the updater's thread holds it by address: the thread ends, its queue dropped, before the
    // rest of the updater goes.
    worker_.post([this, session] { find(session); });
}

void Updater::find(const SessionPtr& session) {
    const ManifestFetch::Outcome outcome =
        ManifestFetch::fetch(configuration_.manifestURL, &session->cancelled);
    // Checked before the outcome is looked at, so that a fetch cut short by the user is not taken
    // for a failure.
    if (session->cancelled) {
        return;
    }
    if (const auto* failure = std::get_if<ManifestFetch::Failure>(&outcome)) {
        return fail(session, describeFailure(*failure));
    }
    const auto* manifest = std::get_if<UpdateManifest>(&outcome);
    if (manifest == nullptr || !manifest->isNewer(configuration_.build, configuration_.system)) {
        const std::string reason =
            manifest ? "the site offers no newer build for this system" : "the site offers no update";
        return finish(session, [reason](UpdaterDriver& driver) { driver.noUpdateFound(reason); });
    }
    if (!manifest->file) {
        return fail(session, "the update names no file to download");
    }
    // Stored before the report, since the driver's answer leads to download, which reads the
    // file's address from here without testing it again.
    session->update = *manifest;
    report(session, [update = *manifest, choose = choiceThen(session, &Updater::download)](
                        UpdaterDriver& driver) { driver.updateFound(update, choose); });
}

void Updater::download(const SessionPtr& session) {
    try {
        if (!key_ || !configuration_.installation) {
            throw std::runtime_error("the updater has not started");
        }
        session->folder = configuration_.installation->makeUpdateFolder();
        // Opened for reading too, because the signature check and the unpacking use this same
        // descriptor. O_EXCL makes the open fail if the name is already taken.
        const FileHandle file(
            ::open((session->folder / "download").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.descriptor() < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot store the download");
        }
        report(session,
               [action = cancelAction(session)](UpdaterDriver& driver) { driver.downloadStarted(action); });
        DownloadReceiver receiver(
            file.descriptor(), session->cancelled,
            [&](std::uint64_t length) {
                report(session, [length](UpdaterDriver& driver) { driver.expectedLength(length); });
            },
            [&](std::uint64_t bytes) {
                report(session, [bytes](UpdaterDriver& driver) { driver.receivedData(bytes); });
            });
        const std::string& fileURL = *session->update->file;
        const long status = HTTPGet::get(
            fileURL, {.total = std::chrono::seconds(0), .stall = configuration_.stall}, receiver);
        if (status != 200) {
            throw std::runtime_error("the update could not be downloaded: HTTP " + std::to_string(status));
        }
        receiver.flush();
        const std::vector<unsigned char> signature = fetchSignature(fileURL, session->cancelled);
        if (session->cancelled) {
            throw Cancelled{}; // the last moment to cancel: unpacking runs to its end
        }

        report(session, [](UpdaterDriver& driver) { driver.unpackStarted(); });
        // Nothing is unpacked until the signature matches. The driver has been told of unpacking
        // by now, so a mismatch reaches it as a failure after unpackStarted.
        if (!ReleaseSignature::verifyFile(file.descriptor(), signature, *key_)) {
            throw std::runtime_error("the download's signature does not match this build's key");
        }
        // A folder of its own, apart from the download file, so that onlyEntry sees just what the
        // archive held.
        const std::filesystem::path unpacked = session->folder / "tree";
        std::filesystem::create_directory(unpacked);
        double reported = 0;
        ReleaseArchive::unpack(file.descriptor(), unpacked, [&](double fraction) {
            // Progress is passed on in steps of at least one hundredth: after 0.10, 0.105 is
            // skipped and 0.111 is reported. The last step may therefore stay below 1;
            // readyToInstall marks the end.
            if (fraction - reported >= 0.01) {
                reported = fraction;
                report(session, [fraction](UpdaterDriver& driver) { driver.unpackProgress(fraction); });
            }
        });
        session->tree = onlyEntry(unpacked);
        if (const auto problem = Installation::problem(session->tree)) {
            throw std::runtime_error(*problem);
        }
    } catch (const Cancelled&) {
        // Cancelled is not a std::exception and needs this handler of its own. The driver is not
        // told, as it asked for the cancellation or is no longer served.
        std::error_code ignored;
        std::filesystem::remove_all(session->folder, ignored);
        return;
    } catch (const std::exception& error) {
        return fail(session, error.what());
    }
    report(session, [choose = choiceThen(session, &Updater::install)](UpdaterDriver& driver) {
        driver.readyToInstall(choose);
    });
}

void Updater::install(const SessionPtr& session) {
    try {
        configuration_.installation->exchange(session->tree);
    } catch (const std::exception& error) {
        return fail(session, error.what());
    }
    // Armed only once the new tree is in place, so a failed exchange arms nothing, and before the
    // app is asked to quit.
    Relaunch::arm(configuration_.installation->executable());
    postToMain_([weak = weak_from_this(), session] {
        if (const auto self = weak.lock(); self && self->current_ == session) {
            self->quitApp(session);
        }
    });
}

void Updater::quitApp(const SessionPtr& session) {
    const bool terminated = quitApp_();
    // Each retry asks again and hands the driver a fresh retry, so a refused quit can be repeated
    // any number of times while the session is current.
    const UpdaterDriver::Action retry = [weak = weak_from_this(), session] {
        if (const auto self = weak.lock(); self && self->current_ == session) {
            self->quitApp(session);
        }
    };
    if (const auto driver = driver_.lock()) {
        driver->installing(terminated, retry);
    }
}

void Updater::fail(const SessionPtr& session, const std::string& error) {
    // Errors from the removal are dropped, so that the driver hears of the failure that ended the
    // update.
    std::error_code ignored;
    if (!session->folder.empty()) {
        std::filesystem::remove_all(session->folder, ignored);
    }
    finish(session, [error](UpdaterDriver& driver) { driver.failed(error); });
}

// The weak pointer keeps queued calls from prolonging the updater's life. The tests run on the
// main thread when the call comes up, not when it is posted, so a cancellation in between still
// takes effect.
void Updater::report(const SessionPtr& session, std::function<void(UpdaterDriver&)> call) {
    postToMain_([weak = weak_from_this(), session, call = std::move(call)] {
        const auto self = weak.lock();
        if (!self || self->current_ != session) {
            return; // cancelled, or the updater is gone
        }
        if (const auto driver = self->driver_.lock()) {
            call(*driver);
        }
    });
}

void Updater::finish(const SessionPtr& session, std::function<void(UpdaterDriver&)> call) {
    // The session ends before the driver hears of it, so that the driver may start another at once.
    postToMain_([weak = weak_from_this(), session, call = std::move(call)] {
        const auto self = weak.lock();
        // A late end of a cancelled session must not clear its successor: if A is cancelled and B
        // started, A's call finds B in current_ and stops here.
        if (!self || self->current_ != session) {
            return;
        }
        self->current_.reset();
        if (const auto driver = self->driver_.lock()) {
            call(*driver);
        }
    });
}

UpdaterDriver::Action Updater::cancelAction(const SessionPtr& session) {
    return [weak = weak_from_this(), session] {
        // The flag is set even when the updater is gone or another session is current; current_ is
        // cleared only if it still belongs to this session.
        session->cancelled = true;
        if (const auto self = weak.lock(); self && self->current_ == session) {
            self->current_.reset();
        }
    };
}

UpdaterDriver::Choice Updater::choiceThen(const SessionPtr& session,
                                          void (Updater::*next)(const SessionPtr&)) {
    return [weak = weak_from_this(), session, next](bool install) {
        const auto self = weak.lock();
        if (!self || self->current_ != session) {
            return;
        }
        if (!install) {
            session->cancelled = true;
            self->current_.reset();
            // The folder is the updater's thread's to touch, so the removal is posted there. After
            // a declined updateFound there is no folder yet.
            self->worker_.post([session] {
                std::error_code ignored;
                if (!session->folder.empty()) {
                    std::filesystem::remove_all(session->folder, ignored);
                }
            });
            return;
        }
        // Passes a plain pointer, not self: a shared pointer held by the work could be the last
        // one and would destroy the updater on its own thread.
        self->worker_.post([updater = self.get(), session, next] { (updater->*next)(session); });
    };
}

} // namespace ostrel
