// The core's HTTP side: the token on every API route, each route with its errors, the pages and the
// web UI's files.

#include "RunningCore.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::coretest {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as they are, so two readings can be compared exactly. A file that
// cannot be opened reads as empty.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

// Polls the project's conversations until `matches` holds for the one with `id`.
json waitForConversation(const RunningCore& core, const std::string& projectID, const std::string& id,
                         const std::function<bool(const json&)>& matches) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Keeps the latest state seen, so that a timeout can show how far the conversation got.
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& conversation :
             core.api("GET", "/api/projects/" + projectID + "/conversations").json()) {
            if (conversation["id"] == id) {
                last = conversation;
            }
        }
        if (!last.is_null() && matches(last)) {
            return last;
        }
        std::this_thread::sleep_for(50ms);
    }
    // This records a failure without ending the test: the caller goes on with the last state seen,
    // or with null when the conversation was never listed.
    ADD_FAILURE() << "conversation never reached the state; last: " << last.dump();
    return last;
}

TEST(CoreApi, EveryApiRequestNeedsTheToken) {
    RunningCore core;
    // A route that does not exist is refused in the same way as a real one: the answer has to be
    // 401 and not 404, so the token is checked before the route is looked up.
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/api/health"},
        {"GET", "/api/projects"},
        {"POST", "/api/projects"},
        {"GET", "/api/projects/p-1/conversations"},
        {"PUT", "/api/providers/openai/secret"},
        {"GET", "/api/no-such-route"},
        {"GET", "/api"},
    };
    // Near misses of the right header. The token with one character more or less fails by its
    // length, which TokenCheck::matches counts as a difference even where the shared part agrees.
    // "bearer" fails because the scheme is compared with its case, and the bare token fails for
    // having no scheme.
    const std::optional<std::string> authorizations[] = {
        std::nullopt,
        "Bearer wrong",
        "Bearer " + core.token + "x",
        "Bearer " + core.token.substr(0, core.token.size() - 1),
        "bearer " + core.token,
        core.token,
        "Basic " + core.token,
        "Bearer ",
    };
    for (const auto& [method, path] : routes) {
        for (const auto& authorization : authorizations) {
            SCOPED_TRACE(std::string(method) + " " + path + " with " + authorization.value_or("no header"));
            // One body serves all the routes. It holds a usable folder and a key, so a request
            // that got past the check could really store something, and the checks after the loop
            // would show it.
            HttpRequest request{method, path, "{\"path\":\"/tmp\",\"value\":\"k\"}", {}};
            if (authorization) {
                request.headers["Authorization"] = *authorization;
            }
            const auto response = send(core.port, request);
            // Seven routes with eight headers each make 56 requests, all with the same answer, so
            // the message does not tell a missing token from a wrong one.
            EXPECT_EQ(response.status, 401);
            EXPECT_EQ(response.errorMessage(), "Missing or wrong token.");
        }
    }
    // Nothing was stored and no key went to the shell.
    EXPECT_EQ(core.api("GET", "/api/projects").json(), json::array());
    // "secret" is part of both store_secret and delete_secret, so either message would be found.
    // With a wait of 0 ms the test does not sit out a timeout for a line that must not come.
    EXPECT_FALSE(core.process->waitForOutput(
        [](const std::string& line) { return line.find("secret") != std::string::npos; }, 0ms));
}

// Adds one folder twice under two spellings, then sends a table of bad requests and checks that
// neither the list nor the stored file has changed.
TEST(CoreApi, ProjectsAreAddedOnceAndBadRequestsChangeNothing) {
    RunningCore core;
    const auto projectFolder = core.folder.path() / "my project";
    std::filesystem::create_directories(projectFolder / "sub");
    std::ofstream(core.folder.path() / "a-file") << "x";

    // The path is sent as "my project/sub/.." and has to be stored as "my project". Without that
    // step the plain path sent next would count as another folder.
    const auto added =
        core.api("POST", "/api/projects", json{{"path", (projectFolder / "sub" / "..").string()}});
    ASSERT_EQ(added.status, 201);
    const json project = added.json();
    EXPECT_EQ(project["name"], "my project");
    EXPECT_EQ(project["path"], projectFolder.string());
    EXPECT_TRUE(project["id"].is_string());
    const auto again = core.api("POST", "/api/projects", json{{"path", projectFolder.string()}});
    // 201 means that the project was created and 200 that it was there already; the second answer
    // has to carry the same record, its id included.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json(), project);

    // Taken after the project was added and compared as a whole after the bad requests, so any
    // change to the file's contents would show.
    const auto stored = readFile(core.dataFolder / "library.json");
    struct Case {
        const char* method;
        std::string path;
        std::optional<std::string> body;
        long status;
        std::string message;
    };
    const std::string projectID = project["id"];
    // Some rows differ only in how far the request gets. "OpenAI" is refused as an identifier,
    // while "mistral" is well formed but not a provider the app keeps keys for. A known path with
    // the wrong method, as in DELETE /api/health, is answered with 404 like an unknown path.
    const Case cases[] = {
        {"POST", "/api/projects", "{not json", 400, "The request body is not valid JSON."},
        {"POST", "/api/projects", "[\"/tmp\"]", 400, "The request body must be a JSON object."},
        {"POST", "/api/projects", "{}", 400, "\"path\" must be a string."},
        {"POST", "/api/projects", "{\"path\":7}", 400, "\"path\" must be a string."},
        {"POST", "/api/projects", "{\"path\":\"relative/folder\"}", 400,
         "The path must be an absolute path to a folder."},
        {"POST", "/api/projects", json{{"path", (core.folder.path() / "a-file").string()}}.dump(), 400,
         (core.folder.path() / "a-file").string() + " is not a folder."},
        {"POST", "/api/projects", json{{"path", (core.folder.path() / "missing").string()}}.dump(), 400,
         (core.folder.path() / "missing").string() + " is not a folder."},
        {"GET", "/api/projects/p-unknown/conversations", std::nullopt, 404, "There is no project p-unknown."},
        {"POST", "/api/projects/p-unknown/conversations", "{}", 404, "There is no project p-unknown."},
        {"POST", "/api/projects/" + projectID + "/conversations", "{\"title\":5}", 400,
         "\"title\" must be a string."},
        {"DELETE", "/api/projects/p-unknown", std::nullopt, 404, "There is no project p-unknown."},
        {"GET", "/api/conversations/c-unknown", std::nullopt, 404, "There is no conversation c-unknown."},
        {"POST", "/api/conversations/c-unknown/messages", "{\"text\":\"hi\"}", 404,
         "There is no conversation c-unknown."},
        {"PUT", "/api/providers/OpenAI/secret", "{\"value\":\"k\"}", 400,
         "\"OpenAI\" is not a provider identifier."},
        {"PUT", "/api/providers/mistral/secret", "{\"value\":\"k\"}", 400,
         "The app keeps keys for Anthropic and OpenAI only, not for \"mistral\"."},
        {"PUT", "/api/providers/openai/secret", "{\"value\":\"\"}", 400,
         "The key must be 1 to 8192 characters without control characters."},
        {"PUT", "/api/providers/openai/secret", "{}", 400, "\"value\" must be a string."},
        {"PATCH", "/api/settings", "{\"language\":\"tlh\"}", 400, "\"tlh\" is not a known language."},
        {"PATCH", "/api/settings", "{\"show_columns\":\"yes\"}", 400,
         "\"show_columns\" must be true or false."},
        {"GET", "/api/nothing-here", std::nullopt, 404, "There is no GET /api/nothing-here."},
        {"DELETE", "/api/health", std::nullopt, 404, "There is no DELETE /api/health."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.value_or(""));
        // Each request carries the right token; without it the answer would be 401 and the row's
        // own error would never be reached.
        const auto response =
            send(core.port, {c.method, c.path, c.body, {{"Authorization", "Bearer " + core.token}}});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.errorMessage(), c.message);
    }
    EXPECT_EQ(core.api("GET", "/api/projects").json(), json::array({project}));
    EXPECT_EQ(readFile(core.dataFolder / "library.json"), stored);
    // None of the bad requests may have brought the core down.
    EXPECT_EQ(core.process->running(), true);
}

// Follows one turn from idle through running and waiting_permission back to idle, and checks the
// messages that the shell receives on the way.
TEST(CoreApi, ATurnAsksForApprovalAndFinishesOnceApproved) {
    RunningCore core;
    const auto project =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json();
    const std::string projectID = project["id"];
    // Created without a title, so the first message can supply one: "Tidy the build" is expected
    // as the title below.
    const auto created = core.api("POST", "/api/projects/" + projectID + "/conversations", json::object());
    ASSERT_EQ(created.status, 201);
    const std::string id = created.json()["id"];
    EXPECT_EQ(created.json()["status"], "idle");

    const auto posted =
        core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "Tidy the build"}});
    ASSERT_EQ(posted.status, 202);
    EXPECT_EQ(posted.json()["status"], "running");
    EXPECT_EQ(posted.json()["title"], "Tidy the build");
    // The turn stays open until the approval further down, so a second message meets a busy
    // conversation and gets 409.
    EXPECT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "again"}}).status,
              409);
    // Blank text gets 400 although the turn is still open, so the text is judged before the
    // conversation's state.
    EXPECT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "  \n"}}).status, 400);

    const auto waiting = waitForConversation(
        core, projectID, id, [](const json& c) { return c["status"] == "waiting_permission"; });
    // The records as the shell decodes them.
    EXPECT_EQ(waiting["project_id"], projectID);
    EXPECT_EQ(waiting["title"], "Tidy the build");
    // Ends the test unless exactly one permission is pending, because the code below reads the
    // first entry.
    ASSERT_EQ(waiting["pending_permissions"].size(), 1U);
    EXPECT_GT(waiting["last_seq"].get<int>(), 1);
    const std::string permission = waiting["pending_permissions"][0];

    // Matched by kind, since the same turn later sends a "notify" of kind "finished" as well.
    const auto approval =
        core.waitForMessage("notify", [&](const json& m) { return m["kind"] == "approval"; });
    ASSERT_TRUE(approval);
    EXPECT_EQ((*approval)["conversation_id"], id);
    EXPECT_EQ((*approval)["project_id"], projectID);
    // The notification's title is the project's name; the conversation's title appears only in the
    // body.
    EXPECT_EQ((*approval)["title"], project["name"]);
    EXPECT_EQ((*approval)["body"], "“Tidy the build” is waiting for your approval.");
    EXPECT_TRUE(core.waitForMessage("attention", [](const json& m) { return m["count"] == 1; }));

    const auto permissionPath = "/api/conversations/" + id + "/permissions/" + permission;
    // This bad answer and the unknown permission after it must leave the real permission open.
    // Otherwise the approval that follows would get 409 instead of 200.
    EXPECT_EQ(core.api("POST", permissionPath, json{{"approved", "yes"}}).status, 400);
    EXPECT_EQ(
        core.api("POST", "/api/conversations/" + id + "/permissions/perm-none", json{{"approved", true}})
            .status,
        404);
    ASSERT_EQ(core.api("POST", permissionPath, json{{"approved", true}}).status, 200);
    // A permission can be answered only once; repeating the same answer is a conflict.
    EXPECT_EQ(core.api("POST", permissionPath, json{{"approved", true}}).status, 409);

    // The conversation was also idle before its first message, but it has been seen waiting since
    // then, so idle now means that the turn has ended.
    const auto finished =
        waitForConversation(core, projectID, id, [](const json& c) { return c["status"] == "idle"; });
    EXPECT_EQ(finished["pending_permissions"], json::array());
    const auto done = core.waitForMessage("notify", [&](const json& m) { return m["kind"] == "finished"; });
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["conversation_id"], id);
    // The count was 1 while the approval was pending and has to fall back once it is given.
    EXPECT_TRUE(core.waitForMessage("attention", [](const json& m) { return m["count"] == 0; }));
    const auto full = core.api("GET", "/api/conversations/" + id).json();
    EXPECT_NE(full["messages"].back()["text"].get<std::string>().find("data/"), std::string::npos);

    EXPECT_EQ(core.api("DELETE", "/api/conversations/" + id).status, 204);
    EXPECT_EQ(core.api("GET", "/api/projects/" + projectID + "/conversations").json(), json::array());
}

// The counterpart of the title taken from the first message: the same text is posted here, but a
// title that was given must win.
TEST(CoreApi, ATitleGivenOnCreationIsKept) {
    RunningCore core;
    const std::string projectID =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json()["id"];
    const std::string id = core.api("POST", "/api/projects/" + projectID + "/conversations",
                                    json{{"title", "Release checklist"}})
                               .json()["id"];
    const auto posted =
        core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "Tidy the build"}});
    ASSERT_EQ(posted.status, 202);
    EXPECT_EQ(posted.json()["title"], "Release checklist");
    // Asks again with a separate request, so that the title is known to be kept and not merely
    // repeated in the answer to the post.
    EXPECT_EQ(core.api("GET", "/api/conversations/" + id).json()["title"], "Release checklist");
}

// Sends keys on both sides of each limit, then counts how many of them were handed to the shell.
TEST(CoreApi, AKeyIsOneTo8192CharactersWithoutControlCharacters) {
    RunningCore core;
    std::string accentedKey;
    for (int i = 0; i < 8192; ++i) {
        // Each round adds one character of two UTF-8 bytes, 16384 bytes in the end. The key is
        // still accepted, which shows that the limit of 8192 counts characters and not bytes.
        accentedKey += "\u00e9";
    }
    // Control characters are more than those below U+0020: U+007F, U+0085 and U+009F are refused
    // too, while the letter U+00FC is fine. The key with a zero byte is built with an explicit
    // length of 4, since a plain literal would end at that byte.
    const std::pair<std::string, long> cases[] = {
        {"sk-\u00fc-1", 204},
        {accentedKey, 204},
        {std::string(8193, 'a'), 400},
        {"sk-\u007f", 400},
        {"sk-\u0085", 400},
        {"sk-\u009f", 400},
        {std::string("sk-\0", 4), 400},
        {"sk-\t", 400},
        {"", 400},
    };
    int stored = 0;
    for (const auto& [key, status] : cases) {
        SCOPED_TRACE(key.substr(0, 20));
        const auto response = core.api("PUT", "/api/providers/openai/secret", json{{"value", key}});
        EXPECT_EQ(response.status, status);
        // Adds one for each row that expects 204. Two rows do, so two store_secret messages are
        // expected at the end.
        stored += status == 204;
    }
    // The end of its input makes the core stop. Waiting for the exit means that no further message
    // can arrive while the lines are counted.
    core.process->closeInput();
    ASSERT_TRUE(core.process->waitForExit());
    // An exact count covers both directions: a refused key must not reach the shell, and an
    // accepted one must reach it once.
    EXPECT_EQ(std::ranges::count_if(
                  core.process->output(),
                  [](const std::string& line) { return line.find("store_secret") != std::string::npos; }),
              stored);
}

// Uses one key from the boot data and one set over HTTP, then searches the log and the data folder
// for traces of them.
TEST(CoreApi, KeysGoToTheShellAndNowhereElse) {
    const std::string bootKey = "sk-boot-secret-1";
    RunningCore core({}, {{"openai", bootKey}});
    const std::string key = "sk-new/secret+2";
    EXPECT_EQ(core.api("PUT", "/api/providers/anthropic/secret", json{{"value", key}}).status, 204);
    const auto stored = core.waitForMessage("store_secret");
    ASSERT_TRUE(stored);
    // The whole message is compared, so an additional field would fail the test as well as a
    // changed value.
    EXPECT_EQ(*stored, (json{{"t", "store_secret"}, {"provider", "anthropic"}, {"value", key}}));

    // Gives false both for a provider listed without a key and for one that is not listed, so the
    // check for "google" holds in either case.
    auto hasKey = [&](const std::string& provider) {
        for (const auto& entry : core.api("GET", "/api/providers").json()) {
            if (entry["id"] == provider) {
                return entry["has_key"].get<bool>();
            }
        }
        return false;
    };
    EXPECT_TRUE(hasKey("anthropic"));
    // No request has set this key; it can only have come from the boot data.
    EXPECT_TRUE(hasKey("openai"));
    EXPECT_FALSE(hasKey("google"));

    EXPECT_EQ(core.api("DELETE", "/api/providers/openai/secret").status, 204);
    EXPECT_EQ(core.waitForMessage("delete_secret"), (json{{"t", "delete_secret"}, {"provider", "openai"}}));
    EXPECT_FALSE(hasKey("openai"));

    // The core has to be gone before the search, so that the log is complete and the files no
    // longer change.
    core.process->closeInput();
    ASSERT_TRUE(core.process->waitForExit());
    for (const auto& line : core.process->errors()) {
        SCOPED_TRACE(line);
        // The launch token is searched for along with the two keys, since it must not appear in
        // the log either.
        for (const auto& secret : {key, bootKey, core.token}) {
            EXPECT_EQ(line.find(secret), std::string::npos);
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(core.dataFolder)) {
        SCOPED_TRACE(entry.path().string());
        // Both keys begin with "sk-", so the prefix finds either of them, even if only its
        // beginning had been written.
        EXPECT_EQ(readFile(entry.path()).find("sk-"), std::string::npos);
    }
}

TEST(CoreApi, ALanguageChangeIsReportedToTheShell) {
    RunningCore core;
    // The code is sent in unusual case on purpose: "PT-br" must come back as "pt-BR" in the
    // answer, in the shell's message and in the settings read later.
    const auto changed = core.api("PATCH", "/api/settings", json{{"language", "PT-br"}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(changed.json()["language"], "pt-BR");
    EXPECT_EQ(core.waitForMessage("language"), (json{{"t", "language"}, {"code", "pt-BR"}}));
    EXPECT_EQ(core.api("GET", "/api/settings").json()["language"], "pt-BR");
    EXPECT_EQ(core.api("PATCH", "/api/settings", json{{"language", ""}}).json()["language"], "");
    // The condition tells this message from the earlier one that carried "pt-BR".
    EXPECT_TRUE(core.waitForMessage("language", [](const json& m) { return m["code"] == ""; }));
}

TEST(CoreApi, AFailedWriteIsAnErrorAndLosesNothing) {
    RunningCore core;
    const auto first = core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}});
    ASSERT_EQ(first.status, 201);
    // A folder in the place of the library makes the next replacement fail, as a full disk would.
    const auto library = core.dataFolder / "library.json";
    const auto kept = readFile(library);
    std::filesystem::remove(library);
    // The folder inside makes the obstacle non-empty, so it can neither be replaced by a file nor
    // removed by a plain delete.
    std::filesystem::create_directories(library / "blocker");

    // The data folder serves as the second project merely because it exists and has not been added
    // yet.
    const auto failed = core.api("POST", "/api/projects", json{{"path", core.dataFolder.string()}});
    EXPECT_EQ(failed.status, 507);
    EXPECT_TRUE(failed.errorMessage() && failed.errorMessage()->starts_with("The change could not be saved"));
    // The core must not show a project that it could not save: the list holds the first one alone,
    // as before the failed request.
    EXPECT_EQ(core.api("GET", "/api/projects").json(), json::array({first.json()}));
    // The one entry allowed is the folder that stands in for library.json. The iterator does not
    // descend, so "blocker" is not counted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(core.dataFolder), {}), 1)
        << "no temporary file is left behind";

    std::filesystem::remove_all(library);
    std::ofstream(library) << kept;
    // The same request succeeds once the file is back. The answer is 201 and not 200, so the
    // failed attempt was not remembered as an existing project.
    EXPECT_EQ(core.api("POST", "/api/projects", json{{"path", core.dataFolder.string()}}).status, 201);
}

TEST(CoreApi, PagesCheckTheTokenAndFilesStayInsideTheWebFolder) {
    // Declared before the core and therefore destroyed after it, so the files remain for as long
    // as the core may serve them.
    TemporaryFolder web;
    std::filesystem::create_directories(web.path() / "web" / "js");
    std::ofstream(web.path() / "web" / "index.html") << "<!doctype html><title>main</title>";
    std::ofstream(web.path() / "web" / "settings.html") << "<!doctype html><title>settings</title>";
    std::ofstream(web.path() / "web" / "js" / "app.js") << "export {};";
    // Lies beside the web folder, one step above its root, where both ".." and the link made next
    // would lead.
    std::ofstream(web.path() / "outside.txt") << "private";
    std::filesystem::create_symlink(web.path() / "outside.txt", web.path() / "web" / "link.txt");
    RunningCore core({{"OSTREL_CODE_WEB_DIR", (web.path() / "web").string()}});

    struct Case {
        std::string path;
        long status;
        std::string bodyStart;
    };
    // A page opens without a token but is refused when the address carries a wrong one. The
    // escaped paths decode to ".." whether the hex digits are small or capital. "/js" exists but
    // is a folder, and only regular files are served.
    const Case cases[] = {
        {"/?token=" + core.token, 200, "<!doctype html><title>main</title>"},
        {"/settings?token=" + core.token, 200, "<!doctype html><title>settings</title>"},
        {"/", 200, "<!doctype html><title>main</title>"},
        {"/?token=wrong", 401, "This address has a wrong or expired token."},
        {"/settings?token=", 401, "This address has a wrong or expired token."},
        {"/js/app.js", 200, "export {};"},
        {"/link.txt", 404, ""},
        {"/../outside.txt", 404, ""},
        {"/js/../../outside.txt", 404, ""},
        {"/%2e%2e/outside.txt", 404, ""},
        {"/js/%2E%2E/%2E%2E/outside.txt", 404, ""},
        {"/js", 404, ""},
        {"/missing.js", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // No Authorization header is sent: unlike the API routes, pages and files answer without
        // one.
        const auto response = send(core.port, {"GET", c.path, std::nullopt, {}});
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.body.starts_with(c.bodyStart)) << response.body;
        // "private" is the content of outside.txt, so a leak would be noticed under whatever
        // status it was sent.
        EXPECT_EQ(response.body.find("private"), std::string::npos);
    }
    const auto page = send(core.port, {"GET", "/?token=" + core.token, std::nullopt, {}});
    // The page's address contains the token. This policy keeps the browser from passing that
    // address on in the Referer header of later requests.
    EXPECT_EQ(page.headers.at("referrer-policy"), "no-referrer");
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");

    // A page of another site whose host name points at 127.0.0.1 gets nothing.
    const auto rebound = send(core.port, {"GET",
                                          "/api/health",
                                          std::nullopt,
                                          {{"Host", "evil.example:" + std::to_string(core.port)},
                                           {"Authorization", "Bearer " + core.token}}});
    // The request has the right token and a real route, so the foreign host name alone is the
    // reason for the refusal, and the status is 403 instead of 401.
    EXPECT_EQ(rebound.status, 403);
}

} // namespace
} // namespace ostrel::coretest
