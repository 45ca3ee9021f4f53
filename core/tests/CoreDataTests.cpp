// The data folder: what the core acknowledged survives a kill, and a damaged file is never overwritten.

#include "RunningCore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>

namespace ostrel::coretest {
namespace {

using nlohmann::json;

TEST(CoreData, AcknowledgedChangesSurviveAKillInTheMiddleOfWork) {
    RunningCore core;
    for (int i = 0; i < 40; ++i) {
        std::filesystem::create_directories(core.folder.path() / "projects" / std::to_string(i));
    }
    // Writers keep changing the library while the core is killed; everything answered with success before
    // the kill must be there afterwards.
    std::mutex mutex;
    // Both writers append under the mutex. After the joins one thread is left, so the later reads
    // need no lock.
    std::vector<json> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    auto writer = [&] {
        while (!stop) {
            // The shared counter hands each folder to one writer, so no path is posted twice and
            // each success is a new project. After 40 the writers run out of work and return.
            const int i = next++;
            if (i >= 40) {
                return;
            }
            const auto path = (core.folder.path() / "projects" / std::to_string(i)).string();
            const auto response = core.api("POST", "/api/projects", json{{"path", path}});
            // A request cut off by the kill has no 201 and is not recorded. Its project may or may
            // not be stored, and the test accepts both.
            if (response.status == 201) {
                std::lock_guard lock(mutex);
                acknowledged.push_back(response.json());
            }
        }
    };
    std::thread first(writer), second(writer);
    // The deadline keeps the test from hanging if the core stops acknowledging. The size is
    // checked again after the joins, since the loop can end either way.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            // Ten of 40 leaves work for the writers, so the kill can fall between or within their
            // writes.
            if (acknowledged.size() >= 10) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    // The kill has to come before stop is set. The other way round, the writers could finish their
    // requests first and the core would die idle.
    core.process->signal(SIGKILL);
    stop = true;
    first.join();
    second.join();
    ASSERT_TRUE(core.process->waitForExit());
    ASSERT_GE(acknowledged.size(), 10U);

    // This reads the file as the killed core left it, before a restart could repair or rewrite it.
    // It must parse as a whole, so a half-written library fails here.
    std::ifstream stored(core.dataFolder / "library.json");
    const auto parsed = json::parse(stored, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());

    core.restart();
    const auto projects = core.api("GET", "/api/projects").json();
    for (const auto& project : acknowledged) {
        SCOPED_TRACE(project.dump());
        // The whole object is compared, not just its id, so a project that came back with a
        // changed field fails too.
        EXPECT_NE(std::ranges::find(projects, project), projects.end());
    }
    for (const auto& entry : std::filesystem::directory_iterator(core.dataFolder)) {
        EXPECT_EQ(entry.path().filename(), "library.json") << "no temporary file survives a restart";
    }
}

TEST(CoreData, ATurnCutShortByAKillIsClosedAtTheNextStart) {
    RunningCore core;
    const auto project =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json();
    const std::string projectID = project["id"];
    const std::string id =
        core.api("POST", "/api/projects/" + projectID + "/conversations", json::object()).json()["id"];
    // 202 means the turn was accepted, not finished. The kill follows at once, so the turn can
    // still be under way.
    ASSERT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "hello"}}).status,
              202);
    core.process->signal(SIGKILL);
    ASSERT_TRUE(core.process->waitForExit());

    core.restart();
    const auto conversation = core.api("GET", "/api/conversations/" + id).json();
    // No core is working on that turn any more. A stored "running" would describe work that nobody
    // will complete.
    EXPECT_NE(conversation["status"], "running");
    EXPECT_EQ(conversation["messages"][0]["text"], "hello");
    // Another state than "idle" is allowed after the restart, but an idle conversation must take a
    // new message.
    if (conversation["status"] == "idle") {
        EXPECT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "again"}}).status,
                  202);
    }
}

TEST(CoreData, ADamagedLibraryIsSetAsideNotOverwritten) {
    TemporaryFolder seed;
    const auto data = seed.path() / "data";
    std::filesystem::create_directories(data);
    // The JSON breaks off in the middle of a project, as a write that was cut short would leave
    // it.
    const std::string damaged = "{\"version\":1,\"projects\":[{\"id\":";
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the core starts.
    std::ofstream(data / "library.json") << damaged;

    // The core is pointed at the prepared folder. That folder is declared first and therefore
    // outlives the core that uses it.
    RunningCore core({{"OSTREL_CODE_DATA_DIR", data.string()}});
    EXPECT_EQ(core.api("GET", "/api/projects").json(), json::array());
    // Adding a project gives the core something to save, which is when damaged data could be
    // overwritten.
    EXPECT_EQ(core.api("POST", "/api/projects", json{{"path", seed.path().string()}}).status, 201);

    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().filename().string().starts_with("library.json.broken-")) {
            std::ifstream input(entry.path());
            // The copy must match byte for byte, so that whatever can still be rescued from it is
            // there.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(input), {}), damaged);
            ++setAside;
        }
    }
    EXPECT_EQ(setAside, 1);
    EXPECT_TRUE(core.process->waitForError([](const std::string& line) {
        return line.find("the stored library could not be read") != std::string::npos;
    }));
}

} // namespace
} // namespace ostrel::coretest
