// Stands in for the app in the end-to-end update test: installed as bin/ostrel-code of a temporary
// installation, it records its start and its build, removes an earlier update's leftovers as the app does
// at launch, runs the real updater against the site at OSTREL_CODE_SITE_ROOT, quits when asked, and then
// starts the new version through the same relaunch the app uses. Each line of its record is one step.
//
// OSTREL_TEST_UPDATE_LOG     the record, appended to
// OSTREL_TEST_UPDATE_KEY     the public key the updater checks signatures with
// OSTREL_TEST_FILE_LIMIT     the largest file it may write, in bytes: a full disk
// OSTREL_TEST_CRASH_AT_SWAP  "1": dies by SIGKILL when the update is ready to replace the installation
// OSTREL_TEST_STALL_SECONDS  how long a download may receive nothing before it fails
#include "base/OperatingSystemVersion.hpp"
#include "site/UpdateManifest.hpp"
#include "update/Relaunch.hpp"
#include "update/Updater.hpp"

#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

using namespace ostrel;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void record(const std::string& line) {
    std::ofstream(variable("OSTREL_TEST_UPDATE_LOG"), std::ios::app) << line << "\n";
}

// The main thread's queue: work posted from the updater's thread runs here in order.
class MainLoop {
public:
    void post(std::function<void()> task) {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_.notify_one();
    }
    // Runs posted work until quit().
    int run() {
        while (!exitCode_) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return *exitCode_;
    }
    void quit(int exitCode) { exitCode_ = exitCode; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exitCode_; // main thread
};

class HostDriver final : public UpdaterDriver {
public:
    explicit HostDriver(MainLoop& loop) : loop_(loop) {}

    void checkStarted(Action) override { step("checkStarted"); }
    void updateFound(const UpdateManifest& update, Choice choose) override {
        step("updateFound " + std::to_string(update.build));
        choose(true);
    }
    void noUpdateFound(const std::string&) override {
        step("no update");
        loop_.quit(0);
    }
    void failed(const std::string& error) override {
        step("failed: " + error);
        loop_.quit(2);
    }
    void downloadStarted(Action) override { step("downloadStarted"); }
    void expectedLength(std::uint64_t) override { step("expectedLength"); }
    void receivedData(std::uint64_t) override { step("receivedData"); }
    void unpackStarted() override { step("unpackStarted"); }
    void unpackProgress(double) override { step("unpackProgress"); }
    void readyToInstall(Choice choose) override {
        step("readyToInstall");
        if (variable("OSTREL_TEST_CRASH_AT_SWAP") == "1") {
            std::raise(SIGKILL);
        }
        choose(true);
    }
    void installing(bool applicationTerminated, Action) override {
        step(applicationTerminated ? "installing" : "waiting to quit");
    }

private:
    // Repeated reports (data, unpacking progress) are recorded once.
    void step(const std::string& line) {
        if (line != last_) {
            record(line);
            last_ = line;
        }
    }

    MainLoop& loop_;
    std::string last_;
};

} // namespace

int main() {
    const auto installation = Installation::ofExecutable("/proc/self/exe");
    if (!installation) {
        record("not in an installation");
        return 1;
    }
    std::ifstream buildFile(installation->root() / "lib/ostrel-code/build");
    std::int64_t build = 0;
    buildFile >> build;
    record("started " + std::to_string(build));
    if (installation->removeLeftovers() > 0) {
        record("removed leftovers");
    }
    if (const std::string limit = variable("OSTREL_TEST_FILE_LIMIT"); !limit.empty()) {
        std::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG, as on a full disk
        const rlimit fileSize{std::stoul(limit), std::stoul(limit)};
        setrlimit(RLIMIT_FSIZE, &fileSize);
    }

    MainLoop loop;
    const auto driver = std::make_shared<HostDriver>(loop);
    Updater::Configuration configuration{UpdateManifest::url(), build, OperatingSystemVersion::running(),
                                         variable("OSTREL_TEST_UPDATE_KEY"), *installation};
    if (const std::string stall = variable("OSTREL_TEST_STALL_SECONDS"); !stall.empty()) {
        configuration.stall = std::chrono::seconds(std::stoi(stall));
    }
    const auto updater = Updater::make(
        std::move(configuration), driver, [&](std::function<void()> task) { loop.post(std::move(task)); },
        [&] {
            record("quit");
            loop.quit(0);
            return true;
        });
    if (const auto refusal = updater->start()) {
        record("refused: " + *refusal);
        return 3;
    }
    updater->checkForUpdates();
    const int exitCode = loop.run();
    if (Relaunch::armed()) {
        const int error = Relaunch::execIfArmed();
        record("relaunch failed: " + std::string(std::strerror(error)));
        return 4;
    }
    return exitCode;
}
