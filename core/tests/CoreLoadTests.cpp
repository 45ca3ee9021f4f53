// The core under a bounded load on 127.0.0.1: 2,000 mixed requests from 50 clients at once, each client on a
// connection it keeps open. Every request is answered, and every write the core acknowledged is there after
// the core is killed and started again.

#include "RunningCore.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace ostrel::coretest {
namespace {

using nlohmann::json;

// 50 clients with 40 requests each make the 2,000 requests.
constexpr int clients = 50;
constexpr int requestsPerClient = 40;

TEST(CoreLoad, EveryRequestIsAnsweredAndEveryAcknowledgedWriteKept) {
    RunningCore core;
    const auto project =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json();
    const std::string projectID = project["id"];
    const std::string firstID =
        core.api("POST", "/api/projects/" + projectID + "/conversations", json::object()).json()["id"];

    // Each thread writes to its own Outcome, so no lock is needed. The main thread reads them
    // after the joins.
    struct Outcome {
        std::vector<std::string> failures;
        std::map<std::string, std::string> created; // id -> title
    };
    // The vector has its full size before the first thread starts. Growing it later would move the
    // elements the threads refer to.
    std::vector<Outcome> outcomes(clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // The client number is captured by value because the loop changes it while the threads
        // run. The rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, client] {
            HttpSession session(core.port);
            Outcome& outcome = outcomes[static_cast<std::size_t>(client)];
            for (int n = 0; n < requestsPerClient; ++n) {
                // Client and round make the title unique, so a title stored under the wrong id
                // shows up in the final comparison.
                const std::string title = "load " + std::to_string(client) + "-" + std::to_string(n);
                struct Step {
                    const char* method;
                    std::string path;
                    std::optional<json> body;
                    long expected;
                };
                // The settings step comes at n = 2, 7, 12 and so on, so its value alternates
                // between true and false. The last step posts a folder that is already a project,
                // which is answered with 200 instead of 201.
                const Step steps[] = {
                    {"POST", "/api/projects/" + projectID + "/conversations", json{{"title", title}}, 201},
                    {"GET", "/api/projects/" + projectID + "/conversations", std::nullopt, 200},
                    {"PATCH", "/api/settings", json{{"show_columns", n % 2 == 0}}, 200},
                    {"GET", "/api/conversations/" + firstID, std::nullopt, 200},
                    {"POST", "/api/projects", json{{"path", project["path"]}}, 200},
                };
                // 40 rounds over five steps give each client eight requests of each kind.
                const Step& step = steps[n % std::size(steps)];
                const auto response = session.send(apiRequest(core.token, step.method, step.path, step.body));
                // Failures are collected as text and reported after the joins, so a client goes on
                // with its remaining requests after one of them fails.
                if (response.status != step.expected) {
                    outcome.failures.push_back(std::string(step.method) + " " + step.path + ": " +
                                               std::to_string(response.status) + " " + response.error +
                                               response.body);
                } else if (step.expected == 201) {
                    outcome.created[response.json()["id"]] = title;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::size_t created = 0;
    for (const auto& outcome : outcomes) {
        for (const auto& failure : outcome.failures) {
            ADD_FAILURE() << failure;
        }
        created += outcome.created.size();
    }
    // One request in five creates a conversation: 2000 / 5 = 400. The map is keyed by id, so an id
    // given out twice to one client would lower the count.
    EXPECT_EQ(created, static_cast<std::size_t>(clients * requestsPerClient / 5));

    // SIGKILL leaves the core no chance to save on the way out, so what the restarted core lists
    // had to be stored before.
    core.process->signal(SIGKILL);
    ASSERT_TRUE(core.process->waitForExit());
    core.restart();
    std::map<std::string, std::string> stored;
    for (const auto& conversation : core.api("GET", "/api/projects/" + projectID + "/conversations").json()) {
        stored[conversation["id"]] = conversation["title"];
    }
    for (const auto& outcome : outcomes) {
        for (const auto& [id, title] : outcome.created) {
            // For a lost conversation stored[id] yields an empty title. That never equals a real
            // one, so a missing entry fails just like a wrong title.
            EXPECT_EQ(stored[id], title) << id;
        }
    }
}

} // namespace
} // namespace ostrel::coretest
