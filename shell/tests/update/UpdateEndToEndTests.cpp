// The whole update as a user meets it: a temporary installation whose bin/ostrel-code is a stand-in for
// the app (UpdateHost.cpp) updates itself from a site on the loopback host, through the real updater,
// the release scripts' archive and signature, and the app's relaunch, and the new version starts.
#include "support/RawHTTPServer.hpp"
#include "support/ReleaseFixtures.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

using namespace ostrel;
using namespace ostrel::testing;

namespace {

const std::filesystem::path host = OSTREL_UPDATE_HOST;
const std::filesystem::path scripts = OSTREL_SOURCE_DIR "/scripts";

// A staged tree of the stand-in app with a build number and, for an installed one, the marker.
void stage(const std::filesystem::path& root, int build, const std::string& extraFile = "") {
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib/ostrel-code");
    // copy_file throws when the target exists, so root must not already hold a staged tree.
    std::filesystem::copy_file(host, root / "bin/ostrel-code");
    std::ofstream(root / "lib/ostrel-code/build") << build;
    if (!extraFile.empty()) {
        std::ofstream(root / "lib/ostrel-code/data", std::ios::binary) << extraFile;
    }
}

// Runs a shell command and returns what it printed on standard output, without trailing newlines.
// When there is nothing but newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and the
// result is empty.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    // pclose returns the command's wait status, so a non-zero exit and a death by signal both end
    // in the exception.
    if (!pipe || ::pclose(pipe) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return output.substr(0, output.find_last_not_of('\n') + 1);
}

// How a launched program ended: code is its exit status, or the signal's number when killed is
// true.
struct Exit {
    bool killed = false;
    int code = 0;
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    UpdateEndToEnd() {
        stage(installation(), 1);
        // The marker is an empty file; its presence is what counts. release() does not stage one,
        // yet an updated installation is expected to have it.
        std::ofstream(installation() / "lib/ostrel-code/direct-install");
        key_.writePrivateKey(folder_.path() / "release-key.pem");
    }

    std::filesystem::path installation() const { return folder_.path() / "apps/ostrel-code"; }
    std::filesystem::path apps() const { return folder_.path() / "apps"; }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

    // Packs and signs a build with the release scripts, as the maker does; returns the archive's bytes.
    std::string release(int build, const std::string& extraFile = "") {
        const auto stageFolder = folder_.path() / ("stage-" + std::to_string(build));
        // A test may release the same build twice, and stage() needs an empty place to copy into.
        std::filesystem::remove_all(stageFolder);
        stage(stageFolder, build, extraFile);
        // pack-release prints the archive's path, which run() hands back with the newline removed;
        // the signing step and the reads below depend on that path.
        const std::string archive =
            run(scripts.string() + "/pack-release --stage " + stageFolder.string() + " --version " +
                std::to_string(build) + ".0 --out " + (folder_.path() / "release").string());
        run(scripts.string() + "/sign-release --key " + (folder_.path() / "release-key.pem").string() + " " +
            archive + " 2>/dev/null");
        // sign-release leaves the signature beside the archive under the same name plus .sig.
        publish(readWhole(archive), readWhole(archive + ".sig"), build);
        return readWhole(archive);
    }

    // No signature leaves the site without one; a stalled archive sends half its bytes and then nothing.
    void publish(const std::string& archive, const std::optional<std::string>& signature, int build = 2,
                 bool stallArchive = false) {
        // The server's handler takes the same lock, so no request is answered from a half-made
        // change.
        const std::lock_guard lock(mutex_);
        files_["/updates/code-linux.json"] =
            R"({"version": ")" + std::to_string(build) + R"(.0", "build": )" + std::to_string(build) +
            R"(, "download": ")" + root() + R"(download", "file": ")" + root() + R"(code.tar.gz"})";
        files_["/code.tar.gz"] = archive;
        // A signature from an earlier publish must not linger: without an entry here the handler
        // answers 404, which is what the case with no signature relies on.
        files_.erase("/code.tar.gz.sig");
        if (signature) {
            files_["/code.tar.gz.sig"] = *signature;
        }
        stallArchive_ = stallArchive;
    }

    // Starts the installed program and waits for it, and for whatever it starts in its place, to end.
    Exit launch(std::vector<std::string> extraEnvironment = {}) {
        // The child gets this list in place of the test's own environment, so settings in the
        // developer's shell cannot change the outcome. The relaunched version still needs these
        // variables to find the site, the key and the record.
        std::vector<std::string> environment = {
            "OSTREL_CODE_SITE_ROOT=" + root(),
            "OSTREL_TEST_UPDATE_LOG=" + log().string(),
            "OSTREL_TEST_UPDATE_KEY=" + key_.publicKey(),
            "PATH=/usr/bin:/bin",
        };
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        // envp points into the strings of environment, so that vector must not change between here
        // and the spawn.
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const std::string program = (installation() / "bin/ostrel-code").string();
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start the installed program");
        }
        // A bound against a hang, not a measure.
        for (int waited = 0; waited < 1200; ++waited) {
            // 1200 rounds of 100 ms allow the program about two minutes.
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs. An exec keeps the process id,
            // so this one wait covers both the old version and the new one that takes its place.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return {WIFSIGNALED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the installed program did not end");
    }

    // The host appends to this file on each start, so a test that launches again removes it first
    // if it wants the new run alone.
    std::filesystem::path log() const { return folder_.path() / "record"; }
    std::vector<std::string> record() const {
        std::vector<std::string> lines;
        std::istringstream text(readWhole(log()));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TemporaryFolder folder_;
    SigningKey key_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    bool stallArchive_ = false;
    // Declared last, so it is destroyed first: the handler uses mutex_, files_ and stallArchive_,
    // which must outlive the server.
    RawHTTPServer server_{[this](const RawHTTPServer::Request& request) {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(request.target);
        if (found == files_.end()) {
            return RawHTTPServer::answer(404, "");
        }
        auto reply = RawHTTPServer::answer(200, found->second);
        if (stallArchive_ && request.target == "/code.tar.gz") {
            // Cuts half the body's size off the end of the reply and leaves its headers as they
            // were built for the full body. With a 1000-byte archive, the last 500 bytes go and
            // the connection then stays silent.
            reply.bytes.resize(reply.bytes.size() - found->second.size() / 2);
            reply.stallAfterwards = true;
        }
        return reply;
    }};
};

// The host's record of one update, up to the moment before the new version starts. It writes
// consecutive equal reports once, so receivedData stands here once however many chunks arrive.
// "quit" comes before "installing" because the application is asked to quit before the driver
// hears that it did.
const std::vector<std::string> anUpdate = {
    "started 1",      "checkStarted", "updateFound 2", "downloadStarted",
    "expectedLength", "receivedData", "unpackStarted", "unpackProgress",
    "readyToInstall", "quit",         "installing",
};

} // namespace

TEST_F(UpdateEndToEnd, TheNewVersionReplacesTheOldAndStarts) {
    release(2);
    const Exit exit = launch();
    EXPECT_FALSE(exit.killed);
    EXPECT_EQ(exit.code, 0);

    auto expected = anUpdate;
    // Both versions write to the same record. The new one clears away the old tree, then checks a
    // site that still offers build 2, its own build, and so finds no update.
    expected.insert(expected.end(), {"started 2", "removed leftovers", "checkStarted", "no update"});
    EXPECT_EQ(record(), expected);
    EXPECT_EQ(readWhole(installation() / "lib/ostrel-code/build"), "2");
    EXPECT_TRUE(std::filesystem::is_regular_file(installation() / "lib/ostrel-code/direct-install"));
    EXPECT_EQ(namesIn(apps()), std::vector<std::string>{"ostrel-code"})
        << "the old tree is gone at the new start";
}

TEST_F(UpdateEndToEnd, BadDownloadsLeaveTheInstallationAsItWas) {
    const std::string good = release(2);
    // Read without the lock, as no program has been launched yet that could send a request.
    const std::string goodSignature = files_.at("/code.tar.gz.sig");
    std::string tampered = good;
    // One flipped bit keeps the length the same, so the size cannot give the change away.
    tampered[tampered.size() / 2] ^= 0x01;
    TarBuilder hostile;
    // Two ways out of the unpacking folder: a file name that climbs with "..", and a link that
    // points outside. The case signs these bytes with the right key, so the refusal has to come
    // from unpacking and not from the signature.
    addRelease(hostile, "ostrel-code", 2).file("../escaped", "x").link("ostrel-code/lib/etc", "../../../etc");
    const std::string hostileBytes = hostile.gzip();
    const SigningKey otherKey;

    struct Case {
        const char* name;
        std::string archive;
        std::optional<std::string> signature;
        bool stalls = false;
    };
    const Case cases[] = {
        {"a tampered archive", tampered, goodSignature},
        {"another key's signature", good, otherKey.sign(good)},
        {"a signed archive that reaches out", hostileBytes, key_.sign(hostileBytes)},
        {"no signature", good, std::nullopt},
        {"a short signature", good, goodSignature.substr(0, goodSignature.size() / 2)},
        {"an archive cut off", good.substr(0, good.size() / 2), goodSignature},
        {"a download that stalls", good, goodSignature, true},
    };
    const auto before = snapshot(installation());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log());
        publish(c.archive, c.signature, 2, c.stalls);
        // One second keeps the stalled case short.
        const Exit exit = launch({"OSTREL_TEST_STALL_SECONDS=1"});
        // The host exits with 2 when the updater reports a failure.
        EXPECT_EQ(exit.code, 2);
        const auto lines = record();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "started 1");
        EXPECT_TRUE(lines.back().starts_with("failed: ")) << lines.back();
        EXPECT_EQ(snapshot(installation()), before) << "byte for byte as it was";
        EXPECT_EQ(namesIn(apps()), std::vector<std::string>{"ostrel-code"});
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "escaped"));
    }
}

TEST_F(UpdateEndToEnd, AFullDiskWhileUnpackingLeavesTheInstallationAsItWas) {
    // Zeros pack small and unpack large: the download fits under the limit, the unpacked tree does not.
    const std::size_t limit = release(2).size() + 1024 * 1024;
    // The padding file alone is 4 MiB over the limit, so it cannot be written whole. This second
    // release replaces the first on the site; the first served to measure a normal archive.
    release(2, std::string(limit + 4 * 1024 * 1024, '\0'));
    const auto before = snapshot(installation());
    const Exit exit = launch({"OSTREL_TEST_FILE_LIMIT=" + std::to_string(limit)});
    EXPECT_EQ(exit.code, 2);
    const auto lines = record();
    ASSERT_FALSE(lines.empty());
    // These two checks place the failure: the download and its signature got through, and
    // unpacking did not finish.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "unpackStarted"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "readyToInstall"), lines.end());
    // The host ignores SIGXFSZ, so the write returns EFBIG, and this is the system's text for that
    // error.
    EXPECT_TRUE(lines.back().starts_with("failed: ") && lines.back().ends_with("File too large"))
        << lines.back();
    EXPECT_EQ(snapshot(installation()), before);
    EXPECT_EQ(namesIn(apps()), std::vector<std::string>{"ostrel-code"});
}

TEST_F(UpdateEndToEnd, ACrashBeforeTheSwapIsCleanedUpAtTheNextStart) {
    release(2);
    const auto before = snapshot(installation());
    // The host kills itself inside the readyToInstall report, before it answers, so the swap is
    // never approved. Its last line is already on disk because each line is written through a file
    // opened and closed for it.
    const Exit crashed = launch({"OSTREL_TEST_CRASH_AT_SWAP=1"});
    EXPECT_TRUE(crashed.killed);
    EXPECT_EQ(record().back(), "readyToInstall");
    EXPECT_EQ(snapshot(installation()), before);
    EXPECT_EQ(namesIn(apps()).size(), 2u) << "the unpacked update is left behind";

    std::filesystem::remove(log());
    // Without the crash variable, this start of build 1 removes the leftovers and then updates
    // again. The first two lines therefore come from build 1 and the last from build 2.
    const Exit exit = launch();
    EXPECT_EQ(exit.code, 0);
    const auto lines = record();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "started 1");
    EXPECT_EQ(lines[1], "removed leftovers");
    EXPECT_EQ(lines.back(), "no update");
    EXPECT_EQ(readWhole(installation() / "lib/ostrel-code/build"), "2");
    EXPECT_EQ(namesIn(apps()), std::vector<std::string>{"ostrel-code"});
}
