/*
 * Runs the real Updater inside the test process against a loopback site and a temporary
 * installation of build 1. Site serves the manifest, archive and signature that a test sets up;
 * the updater reports to RecordingDriver, which approves each choice and keeps the events in
 * order. Work the updater posts goes to main_ and runs when the test pumps that queue, so a test
 * starts a check, pumps until the event it waits for, and then compares events, installation and
 * leftovers. Replies, driver_ and stall_ must be set before the updater that uses them is made or
 * started.
 */
#include "support/MainQueue.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/ReleaseFixtures.hpp"
#include "support/TemporaryFolder.hpp"
#include "update/Relaunch.hpp"
#include "update/Updater.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Records what the updater reports, answers "install" to every choice, and lets a test act on a report.
class RecordingDriver final : public UpdaterDriver {
public:
    void checkStarted(Action cancelCheck) override {
        record("checkStarted");
        // The download report replaces this action with its own, so cancel belongs to whichever
        // stage was reported last.
        cancel = std::move(cancelCheck);
    }
    void updateFound(const UpdateManifest& update, Choice choose) override {
        record("updateFound " + std::to_string(update.build));
        // The answer is given from inside the report, so the updater has to cope with choose being
        // called before updateFound returns.
        choose(true);
    }
    void noUpdateFound(const std::string&) override { record("noUpdateFound"); }
    void failed(const std::string& reason) override {
        error = reason;
        record("failed");
    }
    void downloadStarted(Action cancelDownload) override {
        record("downloadStarted");
        cancel = std::move(cancelDownload);
    }
    void expectedLength(std::uint64_t bytes) override {
        expected = bytes;
        record("expectedLength");
    }
    void receivedData(std::uint64_t bytes) override {
        // Each report carries the bytes that are new since the last one, not a running total; the
        // sum is compared with the archive's size.
        received += bytes;
        // The number of chunks depends on the network, so a run of them counts as one event and
        // the expected lists stay fixed.
        recordOnce("receivedData");
    }
    void unpackStarted() override { record("unpackStarted"); }
    // Checked but not recorded, so unpacking progress does not appear in the expected event lists.
    void unpackProgress(double fraction) override { EXPECT_LE(fraction, 1.0); }
    void readyToInstall(Choice choose) override {
        record("readyToInstall");
        choose(true);
    }
    void installing(bool applicationTerminated, Action retryQuitting) override {
        record(applicationTerminated ? "installing, quitting" : "installing, waiting to quit");
        retry = std::move(retryQuitting);
    }

    std::string last() const { return events.empty() ? "" : events.back(); }
    // True after an event that closes a session. "installing, waiting to quit" is not one of them,
    // because retry can still lead on from there.
    bool ended() const {
        return last() == "failed" || last() == "noUpdateFound" || last() == "installing, quitting";
    }

    std::vector<std::string> events;
    // Called from within the report, after the event is stored, so a test can act at that exact
    // point, for instance by cancelling.
    std::function<void(const std::string&)> onEvent;
    Action cancel;
    Action retry;
    std::string error;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;

private:
    void record(const std::string& event) {
        events.push_back(event);
        if (onEvent) {
            onEvent(event);
        }
    }
    void recordOnce(const std::string& event) {
        // Drops a repeat only when it directly follows the same event; after a different one it is
        // recorded again.
        if (last() != event) {
            record(event);
        }
    }
};

// The maker's site on the loopback host: the manifest, the file and its signature.
class Site {
public:
    // Replaces a single reply and leaves the rest. Tests call offer() for a sound release and then
    // set() to spoil one part of it.
    void set(const std::string& target, RawHTTPServer::Reply reply) {
        const std::lock_guard lock(mutex_);
        replies_[target] = std::move(reply);
    }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

    // A newer build, its manifest and a signature by key.
    void offer(const std::string& archive, const std::string& signature, int build = 2) {
        set("/updates/code-linux.json",
            RawHTTPServer::answer(200, R"({"version": "2.0", "build": )" + std::to_string(build) +
                                           R"(, "download": ")" + root() + R"(download", "file": ")" +
                                           root() + R"(code.tar.gz"})"));
        set("/code.tar.gz", RawHTTPServer::answer(200, archive));
        set("/code.tar.gz.sig", RawHTTPServer::answer(200, signature));
    }

private:
    std::mutex mutex_;
    std::map<std::string, RawHTTPServer::Reply> replies_;
    // Last member, so it is destroyed before the mutex and the map its handler uses. A target
    // without a reply gets a 404.
    RawHTTPServer server_{[this](const RawHTTPServer::Request& request) {
        const std::lock_guard lock(mutex_);
        const auto found = replies_.find(request.target);
        return found == replies_.end() ? RawHTTPServer::answer(404, "") : found->second;
    }};
};

class UpdaterTest : public ::testing::Test {
protected:
    // Puts build 1 on disk and packs build 2 in memory. Nothing is offered yet, so a test that
    // wants an update calls site_.offer() itself.
    UpdaterTest() {
        writeInstallation(root(), 1);
        TarBuilder archive;
        release_ = addRelease(archive, "ostrel-code", 2).gzip();
    }

    std::filesystem::path root() const { return folder_.path() / "apps/ostrel-code"; }
    std::filesystem::path parent() const { return root().parent_path(); }

    // Takes stall_ and driver_ as they are now, so changing them later does not affect an updater
    // already made. quitAnswer_ is different: the callback reads it at each quit request, so a
    // test can change its mind midway.
    std::shared_ptr<Updater> makeUpdater(std::string publicKey) {
        Updater::Configuration configuration{site_.root() + "updates/code-linux.json",
                                             1,
                                             std::nullopt,
                                             std::move(publicKey),
                                             Installation(root()),
                                             stall_};
        // Tasks are only queued here. They run on the test's own thread once it calls runUntil or
        // drain, so a test can look at the driver between calls without a lock.
        return Updater::make(
            std::move(configuration), driver_,
            [this](std::function<void()> task) { main_.post(std::move(task)); },
            [this] {
                ++quitRequests_;
                return quitAnswer_;
            });
    }

    // Runs one update to its end.
    void update() {
        const auto updater = makeUpdater(key_.publicKey());
        ASSERT_EQ(updater->start(), std::nullopt);
        updater->checkForUpdates();
        ASSERT_TRUE(main_.runUntil([&] { return driver_->ended(); }));
    }

    std::vector<std::string> leftovers() const {
        auto names = namesIn(parent());
        // What remains is whatever the updater put beside the installation: unpacked trees,
        // downloads or the replaced version.
        std::erase(names, "ostrel-code");
        return names;
    }

    TemporaryFolder folder_;
    SigningKey key_;
    std::string release_;
    Site site_;
    MainQueue main_;
    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
    bool quitAnswer_ = true;
    int quitRequests_ = 0;
    std::chrono::seconds stall_{30};
};

} // namespace

TEST_F(UpdaterTest, InstallsTheNewBuildAndArmsTheRelaunch) {
    site_.offer(release_, key_.sign(release_));
    // Taken before the update, so that the tree set aside can be compared with it afterwards.
    const auto oldTree = snapshot(root());
    update();

    const std::vector<std::string> expected{"checkStarted",   "updateFound 2",       "downloadStarted",
                                            "expectedLength", "receivedData",        "unpackStarted",
                                            "readyToInstall", "installing, quitting"};
    EXPECT_EQ(driver_->events, expected);
    EXPECT_EQ(driver_->expected, release_.size());
    EXPECT_EQ(driver_->received, release_.size());
    EXPECT_EQ(quitRequests_, 1);
    EXPECT_EQ(readWhole(root() / "lib/ostrel-code/build"), "2");
    // The relaunch names the same path as before; the file behind it now belongs to build 2. The
    // test checks that it is armed and does not execute it.
    EXPECT_EQ(Relaunch::armed(), root() / "bin/ostrel-code");

    // The old tree waits beside the installation until the next start removes it.
    const auto left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    // The old version is kept whole under tree/ostrel-code of the one folder left behind.
    EXPECT_EQ(snapshot(parent() / left[0] / "tree/ostrel-code"), oldTree);
    EXPECT_EQ(Installation(root()).removeLeftovers(), 1u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, AsksAgainWhenTheAppDoesNotQuit) {
    site_.offer(release_, key_.sign(release_));
    quitAnswer_ = false;
    const auto updater = makeUpdater(key_.publicKey());
    ASSERT_EQ(updater->start(), std::nullopt);
    updater->checkForUpdates();
    ASSERT_TRUE(main_.runUntil([&] { return driver_->last() == "installing, waiting to quit"; }));
    EXPECT_EQ(quitRequests_, 1);

    // Retry is answered within the call, so the event can be checked without pumping the queue.
    // The first request and the two retries make the three counted at the end.
    driver_->retry();
    EXPECT_EQ(driver_->last(), "installing, waiting to quit");
    quitAnswer_ = true;
    driver_->retry();
    EXPECT_EQ(driver_->last(), "installing, quitting");
    EXPECT_EQ(quitRequests_, 3);
}

TEST_F(UpdaterTest, FailuresLeaveTheInstallationAsItWas) {
    const SigningKey otherKey;
    const std::string goodSignature = key_.sign(release_);
    const std::string manifestPath = "/updates/code-linux.json";
    std::string tampered = release_;
    // Flips one bit, so the tampered archive has the same length as the signed one.
    tampered[tampered.size() / 2] ^= 0x20;
    // Signs whatever the builder holds with the right key. Archives offered this way pass the
    // signature check, so their refusal must come from a later step.
    const auto signedArchive = [&](TarBuilder archive) {
        const std::string bytes = archive.gzip();
        site_.offer(bytes, key_.sign(bytes));
    };
    // arrange sets up the site just before the update runs, and end is the last event the driver
    // must have seen.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* end;
    };
    // A manifest answered with 404, or one that offers the installed build 1, means there is no
    // update. One that arrives but cannot be used is a failure.
    const Case cases[] = {
        {"no manifest", [&] { site_.set(manifestPath, RawHTTPServer::answer(404, "")); }, "noUpdateFound"},
        {"no newer build", [&] { site_.offer(release_, goodSignature, 1); }, "noUpdateFound"},
        {"a manifest that does not decode", [&] { site_.set(manifestPath, RawHTTPServer::answer(200, "{")); },
         "failed"},
        {"a manifest without a file",
         [&] {
             // The build is newer, but there is no "file" to fetch, only a "download" address.
             site_.set(manifestPath,
                       RawHTTPServer::answer(
                           200, R"({"version": "2.0", "build": 2, "download": "https://o.example/"})"));
         },
         "failed"},
        {"the file is missing",
         [&] {
             site_.offer(release_, goodSignature);
             site_.set("/code.tar.gz", RawHTTPServer::answer(404, ""));
         },
         "failed"},
        {"a download cut short",
         [&] {
             site_.offer(release_, goodSignature);
             // Announces the full size, sends half and ends, so the shortfall shows when the
             // connection closes.
             site_.set("/code.tar.gz",
                       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release_.size()) + "\r\n\r\n" +
                        release_.substr(0, release_.size() / 2)});
         },
         "failed"},
        {"a wrong size",
         [&] {
             site_.offer(release_, goodSignature);
             // The header announces one byte fewer than the body that follows.
             site_.set("/code.tar.gz",
                       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release_.size() - 1) +
                        "\r\nConnection: close\r\n\r\n" + release_});
         },
         "failed"},
        {"a download that stalls",
         [&] {
             // Set in arrange because update() makes its updater afterwards; the loop puts back 30
             // seconds for the next case.
             stall_ = std::chrono::seconds(1);
             site_.offer(release_, goodSignature);
             // The same half body as the download cut short, but the final true keeps the
             // connection open and silent, so it is the stall limit that ends it.
             site_.set("/code.tar.gz",
                       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release_.size()) + "\r\n\r\n" +
                            release_.substr(0, release_.size() / 2),
                        true});
         },
         "failed"},
        {"no signature",
         [&] {
             site_.offer(release_, goodSignature);
             site_.set("/code.tar.gz.sig", RawHTTPServer::answer(404, ""));
         },
         "failed"},
        {"another key's signature", [&] { site_.offer(release_, otherKey.sign(release_)); }, "failed"},
        {"a signature too long", [&] { site_.offer(release_, goodSignature + "x"); }, "failed"},
        {"a signature too short", [&] { site_.offer(release_, goodSignature.substr(0, 63)); }, "failed"},
        {"a tampered download", [&] { site_.offer(tampered, goodSignature); }, "failed"},
        {"a signed archive that climbs out",
         [&] {
             TarBuilder archive;
             signedArchive(addRelease(archive, "ostrel-code", 2).file("../escaped", "x"));
         },
         "failed"},
        {"a signed archive with a link out",
         [&] {
             TarBuilder archive;
             signedArchive(addRelease(archive, "ostrel-code", 2).link("ostrel-code/lib/etc", "../../../etc"));
         },
         "failed"},
        {"a signed archive without the marker",
         [&] {
             TarBuilder archive;
             // Built by hand and not with addRelease: the folder and the program are there, the
             // marker is not.
             signedArchive(archive.folder("ostrel-code").file("ostrel-code/bin/ostrel-code", "", 0755));
         },
         "failed"},
        {"a signed archive with two folders",
         [&] {
             TarBuilder archive;
             // Each folder is a complete release by itself; having two at the top of the archive
             // is what must be refused.
             addRelease(archive, "ostrel-code", 2);
             signedArchive(addRelease(archive, "second", 2));
         },
         "failed"},
        {"a signed file that is no archive",
         [&] {
             const std::string bytes = "just text";
             site_.offer(bytes, key_.sign(bytes));
         },
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver starts with no events, so ended() cannot be satisfied by the previous
        // case's last one.
        driver_ = std::make_shared<RecordingDriver>();
        c.arrange();
        const auto before = snapshot(root());
        update();
        EXPECT_EQ(driver_->last(), c.end);
        EXPECT_EQ(snapshot(root()), before);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        // The count is not reset between cases, so zero here means that no case so far has asked
        // the application to quit.
        EXPECT_EQ(quitRequests_, 0);
        stall_ = std::chrono::seconds(30);
    }
}

TEST_F(UpdaterTest, CancelStopsTheDownloadAndCleansUp) {
    site_.offer(release_, key_.sign(release_));
    // A download that stalls half-way, until the updater gives up on it.
    site_.set("/code.tar.gz",
              {"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(300000, 'x'), true});
    const auto before = snapshot(root());
    const auto updater = makeUpdater(key_.publicKey());
    ASSERT_EQ(updater->start(), std::nullopt);
    // Cancels from inside the updater's own report, the hardest moment for it: the session ends
    // while one of its callbacks is still running.
    driver_->onEvent = [&](const std::string& event) {
        if (event == "receivedData") {
            driver_->cancel();
        }
    };
    updater->checkForUpdates();
    ASSERT_TRUE(main_.runUntil([&] { return driver_->last() == "receivedData"; }));
    // The download's folder may disappear some time after the cancel, so the queue is pumped until
    // it has.
    ASSERT_TRUE(main_.runUntil([&] { return leftovers().empty(); }));
    // Runs what is still queued, so that a late report would show up in events before they are
    // compared.
    main_.drain();
    const std::vector<std::string> expected{"checkStarted", "updateFound 2", "downloadStarted",
                                            "expectedLength", "receivedData"};
    EXPECT_EQ(driver_->events, expected) << "nothing is reported after the cancel";
    EXPECT_EQ(snapshot(root()), before);

    // The cancelled session is over: the next check runs to its end.
    driver_->onEvent = nullptr;
    // With the hook gone, the new check is not cancelled in its turn, and a complete archive takes
    // the place of the stalled one.
    site_.offer(release_, key_.sign(release_));
    // The same updater is used again without a second start().
    updater->checkForUpdates();
    ASSERT_TRUE(main_.runUntil([&] { return driver_->ended(); }));
    EXPECT_EQ(driver_->last(), "installing, quitting");
}

TEST_F(UpdaterTest, DroppingTheUpdaterStopsTheDownload) {
    site_.offer(release_, key_.sign(release_));
    site_.set("/code.tar.gz",
              {"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(300000, 'x'), true});
    auto updater = makeUpdater(key_.publicKey());
    ASSERT_EQ(updater->start(), std::nullopt);
    updater->checkForUpdates();
    ASSERT_TRUE(main_.runUntil([&] { return driver_->last() == "receivedData"; }));
    // Drops the test's reference. The queue is not pumped afterwards, so the clean-up has to be
    // finished by the time reset() returns.
    updater.reset();
    EXPECT_EQ(leftovers(), std::vector<std::string>{})
        << "the download is stopped and removed before it returns";
}

TEST_F(UpdaterTest, StartRefusesWhatItCannotUpdate) {
    EXPECT_EQ(makeUpdater(key_.publicKey())->start(), std::nullopt);
    // start() returns the reason for a refusal, so a value here means the updater declined and
    // nullopt means it is ready.
    EXPECT_TRUE(makeUpdater("")->start()) << "a build without a key";
    // Must come after the first check, which needs the marker in place; the key is good again
    // below, so the missing marker is the one reason left to refuse.
    std::filesystem::remove(root() / Installation::marker);
    EXPECT_TRUE(makeUpdater(key_.publicKey())->start()) << "a system package";
}
