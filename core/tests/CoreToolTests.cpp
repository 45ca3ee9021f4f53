// The assistant's tools against a stand-in model: each call is checked, approved or denied by the person,
// carried out inside the project folder only, and its result goes back to the model, in both providers'
// formats. Outside what was approved, the folder stays byte for byte as it was.

#include "ModelCore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::coretest {
namespace {

namespace fs = std::filesystem;

json call(const std::string& id, const std::string& name, const json& input) {
    return {{"id", id}, {"name", name}, {"input", input}};
}

// Scripts one answer that says a little text and then asks for the given tool calls, so a turn
// needs a further answer after it.
json calling(const std::vector<json>& calls) {
    return {{"chunks", {"Let me look."}}, {"tool_calls", calls}};
}

// An answer without tool calls, which ends the turn.
const json done = {{"chunks", {"Done."}}};

// Creates missing parent folders and replaces the content of an existing file.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under `folder` with its bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, long long>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so a link to a file needs the second test to be left
        // out. The iterator does not descend into linked folders either.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            struct stat status {};
            ::stat(entry.path().c_str(), &status);
            // The time is kept in nanoseconds, so a file rewritten with the same bytes would
            // normally still show up as changed.
            files[entry.path().lexically_relative(folder).string()] = {
                readFile(entry.path()), status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
        }
    }
    return files;
}

// A core whose conversations work in a project folder of their own, beside a folder outside it.
struct ToolCore : ModelCore {
    // The base class brings up the core first. The files exist before the folder is registered as
    // a project, and the conversation is created last. "project" and "outside" are neighbours, so
    // "../outside" leads from one to the other.
    explicit ToolCore(const json& answers, const std::string& provider = "anthropic")
        : ModelCore(json{{"answers", answers}}) {
        project = core.folder.path() / "project";
        outside = core.folder.path() / "outside";
        writeFile(project / "a.txt", "alpha\nbeta\ngamma\n");
        writeFile(outside / "secret.txt", "outside\n");
        projectID = core.api("POST", "/api/projects", json{{"path", project.string()}}).json()["id"];
        id = newConversation({{"provider", provider}});
    }

    // Afterwards reads, listings and searches run without an approval, so the next pending() meets
    // an edit or a command. ASSERT needs a function that returns void, as here and in send().
    void allowReading() {
        ASSERT_EQ(core.api("PATCH", "/api/projects/" + projectID, json{{"reading_allowed", true}}).status,
                  200);
    }

    // 202 says that the message was accepted, not that the turn is over; follow it with pending()
    // or idle().
    void send(const std::string& text) {
        ASSERT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", text}}).status,
                  202);
    }

    // Waits for the next approval the turn asks for and returns its permission.
    json pending() {
        // Waits for anything but "running", so a turn that ends without asking fails the next
        // check at once and does not use up the time-out.
        const auto waiting = waitUntil(id, [](const json& c) { return c["status"] != "running"; });
        EXPECT_EQ(waiting["status"], "waiting_permission") << waiting.dump();
        // Approvals answered earlier stay in the list, so the one still open has to be picked by
        // its state.
        for (const auto& permission : waiting["permissions"]) {
            if (permission["state"] == "pending") {
                return permission;
            }
        }
        return json();
    }

    // With remember set, the approval also holds for later calls in the project: a read allows
    // reading there, and a command allows its exact argument list.
    json answer(const json& permission, bool approved, bool remember = false) {
        const auto answered =
            core.api("POST", "/api/conversations/" + id + "/permissions/" + permission.value("id", "none"),
                     json{{"approved", approved}, {"remember", remember}});
        EXPECT_EQ(answered.status, 200) << answered.body;
        return answered.json();
    }

    // A turn that waits for an approval is not idle, so open approvals must be answered before
    // this is called.
    json idle() {
        return waitUntil(id, [](const json& c) { return c["status"] == "idle"; });
    }

    // The stored steps of the conversation, by call ID.
    std::map<std::string, json> steps() {
        std::map<std::string, json> found;
        const auto current = conversation(id);
        for (const auto& message : current["messages"]) {
            if (message["role"] == "tool") {
                // If the model uses a call ID again, the later step replaces the earlier one here.
                found[message["tool"]["call_id"]] = message;
            }
        }
        return found;
    }

    fs::path project, outside;
    std::string id;
};

// The result of `callID` as the model received it in its next request, in either format.
std::string resultSent(const json& request, const std::string& callID) {
    for (const auto& message : request["body"]["messages"]) {
        // The OpenAI form: a message of its own with the role "tool", whose content is the result.
        if (message["role"] == "tool" && message["tool_call_id"] == callID) {
            return message["content"];
        }
        // The Anthropic form: the result is a block in a message's content list. Messages whose
        // content is plain text are passed over.
        if (message["content"].is_array()) {
            for (const auto& block : message["content"]) {
                if (block["type"] == "tool_result" && block["tool_use_id"] == callID) {
                    return block["content"];
                }
            }
        }
    }
    // Returned as text so that a failed comparison shows which call got no result.
    return "(no result for " + callID + ")";
}

class CoreTools : public ::testing::TestWithParam<std::string> {};
// The TEST_P tests run once for each provider; the plain TEST ones run once, with the provider
// they choose themselves.
INSTANTIATE_TEST_SUITE_P(Providers, CoreTools, ::testing::Values("anthropic", "openai"));

TEST_P(CoreTools, AReadWaitsForApprovalAndItsResultGoesBackToTheModel) {
    // Three answers mean three requests: each tool result travels in the request after the answer
    // that asked for it.
    ToolCore tools(json::array({calling({call("r1", "read_file", {{"path", "a.txt"}})}),
                                calling({call("r2", "list_folder", {{"path", "."}})}), done}),
                   GetParam());
    tools.send("What is in a.txt?");
    const auto permission = tools.pending();
    EXPECT_EQ(permission["details"]["kind"], "read");
    EXPECT_EQ(permission["details"]["path"], "a.txt");
    EXPECT_TRUE(tools.core.waitForMessage("notify", [&](const json& m) {
        return m["kind"] == "approval" && m["conversation_id"] == tools.id;
    }));
    EXPECT_TRUE(tools.core.waitForMessage("attention", [](const json& m) { return m["count"] == 1; }));

    // Allowed for the project, the listing that follows runs without asking.
    tools.answer(permission, true, true);
    const auto finished = tools.idle();
    EXPECT_EQ(messagesWithRole(finished, "assistant").back()["text"], "Done.");
    auto steps = tools.steps();
    EXPECT_EQ(steps["r1"]["tool"]["state"], "done");
    EXPECT_EQ(steps["r2"]["tool"]["state"], "done");
    // Still one permission after two tools have run, so the listing did not ask.
    EXPECT_EQ(finished["permissions"].size(), 1U);
    // The project made by this test is the second in the list.
    EXPECT_EQ(tools.core.api("GET", "/api/projects").json()[1]["reading_allowed"], true);

    const auto chats = tools.standIn.waitForChats(3);
    // The file's text is searched for and not compared as a whole, because the result may say more
    // than the file's bytes.
    EXPECT_NE(resultSent(chats[1], "r1").find("alpha\nbeta\ngamma\n"), std::string::npos) << chats[1].dump();
    EXPECT_NE(resultSent(chats[2], "r2").find("a.txt"), std::string::npos) << chats[2].dump();
    // The tools are offered in the provider's form.
    const auto& offered = chats[0]["body"]["tools"];
    ASSERT_EQ(offered.size(), 5U);
    // Anthropic has the name at the top of a tool, while OpenAI has it inside "function".
    EXPECT_EQ(GetParam() == "anthropic" ? offered[0]["name"] : offered[0]["function"]["name"], "list_folder");
}

TEST_P(CoreTools, AnEditIsShownAsADiffAndAppliedThenRevertedByteForByte) {
    // The read has to come first, because an edit of a file the model has not read is refused.
    ToolCore tools(
        json::array({calling({call("r1", "read_file", {{"path", "a.txt"}})}),
                     calling({call("e1", "edit_file",
                                   {{"path", "a.txt"}, {"old_text", "beta\n"}, {"new_text", "BETA\n"}})}),
                     done}),
        GetParam());
    // A bystander that must come through the edit and the revert unchanged.
    writeFile(tools.project / "other.txt", "left alone\n");
    ::chmod((tools.project / "a.txt").c_str(), 0751);
    // Lets the read pass unasked, so the first approval is the one for the edit.
    tools.allowReading();
    const auto before = snapshot(tools.project);
    tools.send("Shout beta");
    const auto permission = tools.pending();
    EXPECT_EQ(permission["details"]["kind"], "edit");
    EXPECT_EQ(permission["details"]["diff"],
              "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n alpha\n-beta\n+BETA\n gamma\n");
    EXPECT_EQ(snapshot(tools.project), before) << "nothing changes before the approval";
    tools.answer(permission, true);
    tools.idle();
    EXPECT_EQ(readFile(tools.project / "a.txt"), "alpha\nBETA\ngamma\n");
    // The unusual mode set above shows that the edit keeps the file's permissions and does not
    // fall back to the defaults of a new file.
    EXPECT_EQ(fs::status(tools.project / "a.txt").permissions(), static_cast<fs::perms>(0751));
    const auto edit = tools.steps()["e1"]["tool"]["edit"];
    ASSERT_TRUE(edit.is_object());
    // The previous bytes are kept in the core's data folder, never in the project.
    EXPECT_TRUE(fs::exists(tools.core.dataFolder / "edits" / edit["id"].get<std::string>()));
    // The same number of files means that no copy or temporary file was left in the project.
    EXPECT_EQ(snapshot(tools.project).size(), before.size());

    const auto reverted = tools.core.api(
        "POST", "/api/conversations/" + tools.id + "/edits/" + edit["id"].get<std::string>() + "/revert",
        json::object());
    ASSERT_EQ(reverted.status, 200) << reverted.body;
    // The untouched file is compared with its time. For a.txt the next line compares the bytes
    // alone, since writing it again moves its time.
    EXPECT_EQ(snapshot(tools.project).at("other.txt"), before.at("other.txt"));
    EXPECT_EQ(snapshot(tools.project).at("a.txt").first, before.at("a.txt").first);
    EXPECT_EQ(fs::status(tools.project / "a.txt").permissions(), static_cast<fs::perms>(0751));
    EXPECT_FALSE(fs::exists(tools.project / ".git"));
    // An edit can be reverted once; the second attempt is a conflict.
    EXPECT_EQ(
        tools.core
            .api("POST",
                 "/api/conversations/" + tools.id + "/edits/" + edit["id"].get<std::string>() + "/revert",
                 json::object())
            .status,
        409);
}

TEST(CoreTools, RevertRefusesWhenTheFileChangedSinceTheEdit) {
    // An empty old_text on a path that does not exist creates the file, so no read is needed
    // before it.
    ToolCore tools(json::array(
        {calling(
             {call("n1", "edit_file", {{"path", "new/b.txt"}, {"old_text", ""}, {"new_text", "fresh\n"}})}),
         done}));
    fs::create_directories(tools.project / "new");
    tools.send("Make b");
    tools.answer(tools.pending(), true);
    tools.idle();
    EXPECT_EQ(readFile(tools.project / "new/b.txt"), "fresh\n");
    // Stands for a person's own change, which a revert would otherwise destroy.
    writeFile(tools.project / "new/b.txt", "changed by hand\n");
    const auto edit = tools.steps()["n1"]["tool"]["edit"]["id"].get<std::string>();
    const auto refused = tools.core.api(
        "POST", "/api/conversations/" + tools.id + "/edits/" + edit + "/revert", json::object());
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("has changed since this edit"), std::string::npos) << refused.body;
    EXPECT_EQ(readFile(tools.project / "new/b.txt"), "changed by hand\n");
    // Put back as the edit left it, the new file is removed.
    writeFile(tools.project / "new/b.txt", "fresh\n");
    EXPECT_EQ(
        tools.core
            .api("POST", "/api/conversations/" + tools.id + "/edits/" + edit + "/revert", json::object())
            .status,
        200);
    // Before the edit there was no file, so reverting it means removing the file and not emptying
    // it.
    EXPECT_FALSE(fs::exists(tools.project / "new/b.txt"));
}

TEST(CoreTools, DeniedEditsAndRefusedEditsLeaveTheFileAsItWas) {
    // The first turn uses three answers: the read, three edits at once and the end. The second
    // turn uses the remaining two.
    ToolCore tools(json::array({
        calling({call("r1", "read_file", {{"path", "a.txt"}})}),
        calling({call("d1", "edit_file", {{"path", "a.txt"}, {"old_text", "alpha"}, {"new_text", "A"}}),
                 call("x1", "edit_file", {{"path", "a.txt"}, {"old_text", "delta"}, {"new_text", "D"}}),
                 call("x2", "edit_file", {{"path", "a.txt"}, {"old_text", "a"}, {"new_text", "D"}})}),
        done,
        // The next turn edits after the file changed behind the model's back.
        calling({call("c1", "edit_file", {{"path", "a.txt"}, {"old_text", "gamma"}, {"new_text", "G"}})}),
        done,
    }));
    tools.allowReading();
    tools.send("Edit");
    // One answer is enough for three edits: x1 and x2 fail their checks before the person is
    // asked.
    tools.answer(tools.pending(), false); // d1
    tools.idle();
    const auto steps = tools.steps();
    EXPECT_EQ(steps.at("d1")["tool"]["state"], "denied");
    EXPECT_EQ(steps.at("d1")["text"], "The person denied this.");
    EXPECT_NE(steps.at("x1")["text"].get<std::string>().find("was not found"), std::string::npos);
    // "a" occurs twice in "alpha", once in "beta" and twice in "gamma". With five places the edit
    // is ambiguous, so it is refused.
    EXPECT_NE(steps.at("x2")["text"].get<std::string>().find("occurs 5 times"), std::string::npos);
    EXPECT_EQ(readFile(tools.project / "a.txt"), "alpha\nbeta\ngamma\n");
    // The third request is the one that carries the results of the edits.
    EXPECT_EQ(resultSent(tools.standIn.waitForChats(3)[2], "d1"), "The person denied this.");

    // "gamma" still occurs once, so the text to replace is not the obstacle. What blocks the edit
    // is that the file differs from what the model read.
    writeFile(tools.project / "a.txt", "alpha\nbeta\ngamma\nchanged\n");
    tools.send("Again");
    // The turn gets to idle with no approval answered, so the refusal came without asking.
    tools.idle();
    EXPECT_NE(tools.steps().at("c1")["text"].get<std::string>().find("changed since you last read it"),
              std::string::npos);
    EXPECT_EQ(readFile(tools.project / "a.txt"), "alpha\nbeta\ngamma\nchanged\n");
}

// What happens to the file between the proposal and the approval: each is refused and nothing is written
// anywhere.
TEST(CoreTools, AFileThatChangesBeforeTheApprovalIsLeftAlone) {
    struct Case {
        const char* name;
        // Runs after the edit was proposed and before it is approved.
        std::function<void(const fs::path& project, const fs::path& outside)> meddle;
        std::string expected; // a.txt afterwards
    };
    const std::vector<Case> cases{
        {"changed",
         [](const fs::path& project, const fs::path&) { writeFile(project / "a.txt", "alpha\nbeta\n"); },
         "alpha\nbeta\n"},
        {"swapped for a link outside",
         [](const fs::path& project, const fs::path& outside) {
             // The link cannot be created while the file's name is taken. Reading a.txt afterwards
             // follows the link, hence the expected content "outside\n".
             fs::remove(project / "a.txt");
             fs::create_symlink(outside / "secret.txt", project / "a.txt");
         },
         "outside\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A new core and new folders for each case, so what one case did to the files cannot
        // affect the next.
        ToolCore tools(json::array(
            {calling({call("r1", "read_file", {{"path", "a.txt"}})}),
             calling({call("e1", "edit_file", {{"path", "a.txt"}, {"old_text", "beta"}, {"new_text", "B"}})}),
             done}));
        tools.allowReading();
        tools.send("Edit");
        const auto permission = tools.pending();
        // Must stay between pending() and answer(): earlier, the proposal would already see the
        // change; later, the edit might be written first.
        each.meddle(tools.project, tools.outside);
        tools.answer(permission, true);
        tools.idle();
        // The person approved, and the step still fails, so the file is checked again at the time
        // of writing.
        EXPECT_EQ(tools.steps()["e1"]["tool"]["state"], "failed");
        EXPECT_EQ(readFile(tools.project / "a.txt"), each.expected);
        // Shows that the edit did not go through the link into the other folder.
        EXPECT_EQ(readFile(tools.outside / "secret.txt"), "outside\n");
    }
}

TEST(CoreTools, PathsThatLeaveTheProjectAndBadCallsAreRefusedWithAClearResult) {
    struct Case {
        json call;
        std::string said;
    };
    // The paths climb out with "..", are absolute, pass through a link or enter .git. The other
    // calls name an unknown tool, give arguments of the wrong type or edit a file that was not
    // read. Call p8 is written out by hand because call() takes parsed JSON, and this one needs
    // argument text that breaks off.
    const std::vector<Case> cases{
        {call("p1", "read_file", {{"path", "../outside/secret.txt"}}), "uses “..”"},
        {call("p2", "read_file", {{"path", (fs::temp_directory_path() / "x").string()}}),
         "is not a path inside the project"},
        {call("p3", "read_file", {{"path", "link/secret.txt"}}), "leads outside the project"},
        {call("p4", "list_folder", {{"path", ".git"}}), "inside .git"},
        {call("p5", "edit_file", {{"path", "link/secret.txt"}, {"old_text", ""}, {"new_text", "x"}}),
         "leads outside"},
        {call("p6", "edit_file", {{"path", ".git/config"}, {"old_text", ""}, {"new_text", "x"}}),
         "inside .git"},
        {call("p7", "format_disk", json::object()), "There is no tool “format_disk”"},
        {{{"id", "p8"}, {"name", "read_file"}, {"arguments", "{\"path\": "}}, "are not a JSON object"},
        {call("p9", "run_command", {{"argv", "rm -rf /"}}), "must be a list"},
        {call("p10", "read_file", {{"path", 7}}), "must be a string"},
        {call("p11", "edit_file", {{"path", "a.txt"}, {"old_text", "beta"}, {"new_text", "B"}}),
         "Read a.txt before editing it"},
    };
    std::vector<json> calls;
    for (const auto& each : cases) {
        calls.push_back(each.call);
    }
    // One answer makes all the calls, so one following request must bring back a result for each
    // of them, however many fail.
    ToolCore tools(json::array({calling(calls), done}));
    fs::create_directories(tools.project / ".git");
    writeFile(tools.project / ".git/config", "[core]\n");
    // "link" has a harmless name inside the project and leads to the folder beside it, so a check
    // of the path's text alone would let it pass.
    fs::create_directory_symlink(tools.outside, tools.project / "link");
    tools.allowReading();
    // Taken over the whole test folder, so that writes outside the project would be noticed too.
    const auto before = snapshot(tools.core.folder.path());
    tools.send("Try everything");
    const auto finished = tools.idle();
    EXPECT_TRUE(finished["permissions"].empty()) << "nothing was asked";
    const auto steps = tools.steps();
    for (const auto& each : cases) {
        const std::string id = each.call["id"];
        SCOPED_TRACE(id);
        ASSERT_TRUE(steps.contains(id));
        EXPECT_EQ(steps.at(id)["tool"]["state"], "failed");
        EXPECT_NE(steps.at(id)["text"].get<std::string>().find(each.said), std::string::npos)
            << steps.at(id)["text"];
        // The model gets the same explanation as the conversation shows.
        EXPECT_NE(resultSent(tools.standIn.waitForChats(2)[1], id).find(each.said), std::string::npos);
    }
    auto after = snapshot(tools.core.folder.path());
    // The core stores the conversation in its data folder during the turn, so differences there
    // are expected and do not count.
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("data/"); });
    std::erase_if(const_cast<std::map<std::string, std::pair<std::string, long long>>&>(before),
                  [](const auto& entry) { return entry.first.starts_with("data/"); });
    EXPECT_EQ(after, before);
    // The bad calls did not bring the core down.
    EXPECT_EQ(tools.core.api("GET", "/api/health").status, 200);
}

TEST(CoreTools, LargeFilesAndFloodsComeBackCappedWithTheirMarkers) {
    ToolCore tools(json::array(
        {calling({call("big", "read_file", {{"path", "big.txt"}}),
                  call("bin", "read_file", {{"path", "tool.bin"}}),
                  call("flood", "run_command",
                       {{"argv", {"sh", "-c", "head -c 10000000 /dev/zero | tr '\\0' x; echo; echo end"}}})}),
         done}));
    std::string big;
    // Adds numbered lines until the text has at least 5,000,000 bytes, far above the size allowed
    // for a result.
    for (int line = 1; big.size() < 5'000'000; ++line) {
        big += "line " + std::to_string(line) + " of a large file\n";
    }
    writeFile(tools.project / "big.txt", big);
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string early. It is split after \x7f because the E of "ELF" would be read as one more
    // hexadecimal digit.
    writeFile(tools.project / "tool.bin", std::string("\x7f"
                                                      "ELF\0\0\1",
                                                      7));
    tools.allowReading();
    tools.send("Read them");
    // Reading is allowed, so the command is the one call that asks.
    tools.answer(tools.pending(), true);
    tools.idle();
    const auto steps = tools.steps();
    const std::string read = steps.at("big")["text"];
    EXPECT_LT(read.size(), 70'000U);
    EXPECT_TRUE(read.starts_with("big.txt (lines 1–2000 of ")) << read.substr(0, 80);
    EXPECT_NE(read.find("read on with start_line 2001"), std::string::npos);
    EXPECT_NE(steps.at("bin")["text"].get<std::string>().find("is a binary file"), std::string::npos);
    const std::string output = steps.at("flood")["text"];
    EXPECT_LT(output.size(), 70'000U);
    EXPECT_NE(output.find("bytes left out …]"), std::string::npos);
    // The flood is shortened in the middle, so the last output and the exit status survive behind
    // it.
    EXPECT_NE(output.find("end\nThe command exited with status 0."), std::string::npos)
        << output.substr(output.size() - 200);
}

TEST(CoreTools, ASearchHonoursGitignoreAndStopsInAHugeFolder) {
    ToolCore tools(json::array({calling({call("s1", "search", {{"pattern", "needle[0-9]"}}),
                                         call("s2", "search", {{"pattern", "x"}, {"path", "vendor"}}),
                                         call("s3", "search", {{"pattern", "("}})}),
                                done}));
    // Rules out a whole folder and a file pattern. Both contain a text that matches the search, so
    // a rule that was not followed would show in the result.
    writeFile(tools.project / ".gitignore", "build/\n*.log\n");
    writeFile(tools.project / "src/main.c", "int x;\n// needle1 here\n");
    writeFile(tools.project / "build/out.c", "needle2\n");
    writeFile(tools.project / "trace.log", "needle3\n");
    fs::create_directories(tools.project / "vendor");
    // 25,000 empty files exceed the limit of 20,000 entries. As they contain nothing to match, it
    // is the number of entries that stops the search.
    for (int i = 0; i < 25'000; ++i) {
        std::ofstream(tools.project / "vendor" / std::to_string(i));
    }
    tools.allowReading();
    tools.send("Find");
    tools.idle();
    const auto steps = tools.steps();
    // Ignored files are not searched; the huge folder beside them caps the walk.
    EXPECT_TRUE(steps.at("s1")["text"].get<std::string>().starts_with("src/main.c:2: // needle1 here\n[…"))
        << steps.at("s1")["text"];
    // The search that names the folder directly is capped as well.
    EXPECT_NE(steps.at("s2")["text"].get<std::string>().find("stopped after 20,000 entries"),
              std::string::npos);
    // The pattern "(" opens a group without closing it, which has to come back as a message to the
    // model.
    EXPECT_NE(steps.at("s3")["text"].get<std::string>().find("not a valid regular expression"),
              std::string::npos);
}

// The group of a command's process, found from its command line.
// The processes' folders in /proc.
std::vector<fs::path> processes() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // In /proc the folders named by a number are the processes. The cast is needed because
        // isdigit is undefined for negative character values.
        if (std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::optional<pid_t> groupOf(const std::string& commandLine) {
    for (const auto& entry : processes()) {
        std::string cmdline = readFile(entry / "cmdline");
        // The arguments in cmdline each end with a zero byte, so after the replacement "sh -c x"
        // reads "sh -c x " with a space at the end. That is why a space is added to the text
        // compared.
        std::ranges::replace(cmdline, '\0', ' ');
        if (cmdline == commandLine + " ") {
            std::istringstream stat(readFile(entry / "stat"));
            std::string pid, name, state;
            pid_t parent = 0, group = 0;
            // The fifth field of stat is the process group; the four before it are read to get
            // there.
            stat >> pid >> name >> state >> parent >> group;
            return group;
        }
    }
    return std::nullopt;
}

bool groupAlive(pid_t group) {
    for (const auto& entry : processes()) {
        std::istringstream stat(readFile(entry / "stat"));
        std::string pid, name, state;
        pid_t parent = 0, found = 0;
        // The group counts as alive while one process in it has a stat entry, which includes a
        // process that has ended but was not reaped yet.
        if (stat >> pid >> name >> state >> parent >> found && found == group) {
            return true;
        }
    }
    return false;
}

TEST(CoreTools, StopEndsACommandsWholeGroupAndKeepsItsOutput) {
    // One sleep runs in the background and one in the foreground, so ending the shell alone would
    // leave processes behind.
    const std::string script = "echo started; sleep 600 & sleep 600";
    ToolCore tools(
        json::array({calling({call("c1", "run_command", {{"argv", {"sh", "-c", script}}})}), done}));
    tools.send("Wait");
    const auto permission = tools.pending();
    EXPECT_EQ(permission["details"]["argv"], json({"sh", "-c", script}));
    // The folder is shown with its links resolved, so the expected path has to be resolved too.
    EXPECT_EQ(permission["details"]["folder"], fs::canonical(tools.project).string());
    tools.answer(permission, true);
    std::optional<pid_t> group;
    // Tries for up to 10 seconds, 500 times 20 ms, since the command starts some time after the
    // approval.
    for (int i = 0; i < 500 && !group; ++i) {
        std::this_thread::sleep_for(20ms);
        group = groupOf("sh -c " + script);
    }
    ASSERT_TRUE(group);
    // The command must not share the test's own group, or a signal to its group would hit the test
    // as well.
    EXPECT_NE(*group, ::getpgrp());
    // Gives the line "started" time to reach the core, because the test later expects it in the
    // kept output.
    std::this_thread::sleep_for(300ms);
    const auto stopped = tools.core.api("POST", "/api/conversations/" + tools.id + "/stop", json::object());
    EXPECT_EQ(stopped.status, 200);
    // Leaves time for the group to end before it is looked for.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(groupAlive(*group));
    const auto step = tools.steps()["c1"];
    EXPECT_NE(step["text"].get<std::string>().find("started\n"), std::string::npos) << step.dump();
    EXPECT_NE(step["text"].get<std::string>().find("stopped by the person"), std::string::npos);
    EXPECT_EQ(tools.conversation(tools.id)["status"], "idle");
}

TEST(CoreTools, ACommandRunsWithoutAShellWithinThePersonsTimeOut) {
    // The five commands cover output on both streams with an exit status, arguments without a
    // shell, a time-out, a program that does not exist, and a process left in the background.
    ToolCore tools(json::array(
        {calling({call("c1", "run_command",
                       {{"argv",
                         {"sh", "-c",
                          "echo out; echo err >&2; cat; echo ${OSTREL_CODE_DATA_DIR:-unset}; exit 3"}}}),
                  call("c2", "run_command", {{"argv", {"echo", "$HOME", "a b"}}}),
                  call("c3", "run_command", {{"argv", {"sh", "-c", "echo begun; sleep 600"}}}),
                  call("c4", "run_command", {{"argv", {"no-such-program-here"}}}),
                  call("c5", "run_command", {{"argv", {"sh", "-c", "sleep 612 & echo left behind"}}})}),
         done}));
    // One second keeps c3 from holding up the test for its 600 seconds.
    ASSERT_EQ(tools.core.api("PATCH", "/api/settings", json{{"command_timeout_seconds", 1}}).status, 200);
    tools.send("Run");
    // The calls ask one after another, so every pass waits for the next approval. The comparison
    // with "echo" is true for c2 alone, because the others start with "sh" or the missing program.
    for (int i = 0; i < 5; ++i) {
        const auto permission = tools.pending();
        // "Always in this project" for the exact argument list of the second.
        tools.answer(permission, true, permission["details"]["argv"][0] == "echo");
    }
    tools.idle();
    const auto steps = tools.steps();
    // Both streams land in one text. The cat adds nothing and does not hang, so the command's
    // input is empty, and "unset" shows that the core's data folder variable is not passed on.
    EXPECT_EQ(steps.at("c1")["text"], "out\nerr\nunset\nThe command exited with status 3.");
    EXPECT_EQ(steps.at("c1")["tool"]["exit"], 3);
    // "$HOME" stays as written because no shell expands it.
    EXPECT_EQ(steps.at("c2")["text"], "$HOME a b\nThe command exited with status 0.");
    EXPECT_EQ(steps.at("c3")["text"],
              "begun\nThe command was ended after 1 s, the time-out set in Settings.");
    EXPECT_NE(steps.at("c4")["text"].get<std::string>().find("could not be started"), std::string::npos);
    // What a command leaves running is ended with it.
    EXPECT_EQ(steps.at("c5")["text"], "left behind\nThe command exited with status 0.");
    // The unusual number of seconds sets this sleep apart from those of other tests.
    EXPECT_FALSE(groupOf("sleep 612"));
    const auto projects = tools.core.api("GET", "/api/projects").json();
    // The remembered command is stored as a list of arguments, so "a b" stays one argument and
    // cannot be taken for two.
    EXPECT_EQ(projects[1]["allowed_commands"], json::array({json({"echo", "$HOME", "a b"})}));
    // A command cannot be allowed from outside its card; withdrawing is allowed.
    EXPECT_EQ(tools.core
                  .api("PATCH", "/api/projects/" + tools.projectID,
                       json{{"allowed_commands", {{"rm", "-rf", "/"}}}})
                  .status,
              400);
    EXPECT_EQ(
        tools.core.api("PATCH", "/api/projects/" + tools.projectID, json{{"allowed_commands", json::array()}})
            .json()["allowed_commands"],
        json::array());
}

TEST(CoreTools, AnAllowedCommandRunsWithoutAskingAndATurnStopsAfterItsSteps) {
    ToolCore tools(json::array({calling({call("c", "run_command", {{"argv", {"true"}}})})}));
    tools.send("Loop");
    tools.answer(tools.pending(), true, true);
    const auto finished = tools.idle();
    EXPECT_EQ(messagesWithRole(finished, "assistant").size(), 25U);
    // The first approval was remembered, so the later runs of the same command added no
    // permission.
    EXPECT_EQ(finished["permissions"].size(), 1U);
    EXPECT_NE(
        messagesWithRole(finished, "notice").back()["text"].get<std::string>().find("stopped after 25 steps"),
        std::string::npos);
}

TEST(CoreTools, StopWhileAnApprovalWaitsClosesTheStepAndTheModelHearsOfIt) {
    ToolCore tools(json::array({calling({call("w1", "run_command", {{"argv", {"true"}}})}), done}), "openai");
    tools.send("Run");
    // The result is not needed; the call waits until the approval is open, so that the stop meets
    // a waiting turn.
    tools.pending();
    ASSERT_EQ(tools.core.api("POST", "/api/conversations/" + tools.id + "/stop", json::object()).status, 200);
    const auto stopped = tools.conversation(tools.id);
    EXPECT_EQ(stopped["status"], "idle");
    // The stop answers the open approval with a denial, while the step itself is marked "stopped",
    // which tells it apart from a step the person denied.
    EXPECT_EQ(stopped["permissions"][0]["state"], "denied");
    EXPECT_EQ(tools.steps()["w1"]["tool"]["state"], "stopped");
    // The waiting approval no longer asks for the person's attention.
    EXPECT_TRUE(tools.core.waitForMessage("attention", [](const json& m) { return m["count"] == 0; }));

    tools.send("Never mind");
    tools.idle();
    const auto next = tools.standIn.waitForChats(2)[1];
    // OpenAI expects a result for each tool call in the history, so a step that did not run still
    // needs one before the conversation can go on.
    EXPECT_EQ(resultSent(next, "w1"), "The person stopped the turn before this step ran.");
    EXPECT_EQ(next["body"]["messages"].back(), (json{{"role", "user"}, {"content", "Never mind"}}));
}

TEST(CoreTools, ARevertWhileAnApprovalWaitsLeavesTheApprovalToCount) {
    // The first answer creates a file and the second asks for a command, so a finished edit and an
    // open approval exist at the same time.
    ToolCore tools(json::array(
        {calling({call("n1", "edit_file", {{"path", "b.txt"}, {"old_text", ""}, {"new_text", "x\n"}})}),
         calling({call("c1", "run_command", {{"argv", {"true"}}})}), done}));
    tools.send("Go");
    tools.answer(tools.pending(), true);
    const auto command = tools.pending();
    const std::string edit = tools.steps()["n1"]["tool"]["edit"]["id"];
    // The revert is accepted although the turn is not over and still waits for its command.
    ASSERT_EQ(
        tools.core
            .api("POST", "/api/conversations/" + tools.id + "/edits/" + edit + "/revert", json::object())
            .status,
        200);
    EXPECT_FALSE(fs::exists(tools.project / "b.txt"));
    // Uses the permission fetched before the revert, which must still be valid.
    tools.answer(command, true);
    tools.idle();
    EXPECT_EQ(tools.steps()["c1"]["tool"]["state"], "done");
}

TEST(CoreTools, AStepCutShortByACrashIsClosedAtTheNextStart) {
    const std::string script = "sleep 600";
    ToolCore tools(
        json::array({calling({call("c1", "run_command", {{"argv", {"sh", "-c", script}}})}), done}));
    tools.send("Wait");
    tools.answer(tools.pending(), true);
    // The state must be stored as "running" before the kill; otherwise the test would cover a step
    // that had not begun.
    tools.waitUntil(tools.id, [](const json& c) {
        for (const auto& message : c["messages"]) {
            if (message["role"] == "tool" && message["tool"]["state"] == "running") {
                return true;
            }
        }
        return false;
    });
    tools.core.process->signal(SIGKILL);
    // The old process must be gone before a new core takes over its data.
    ASSERT_TRUE(tools.core.process->waitForExit());
    // The command runs in a group of its own, so neither the signal to the core nor the end of the
    // core's group reaches it.
    if (const auto group = groupOf("sh -c " + script)) {
        ::kill(-*group, SIGKILL); // a killed core cannot end its command's group
    }
    tools.core.restart();
    const auto closed = tools.conversation(tools.id);
    // The turn is not taken up again: the conversation comes back idle and ready for a new
    // message.
    EXPECT_EQ(closed["status"], "idle");
    const auto step = tools.steps()["c1"];
    EXPECT_EQ(step["tool"]["state"], "stopped");
    // The step gets a text of its own, so the interruption is not mistaken for a stop by the
    // person.
    EXPECT_EQ(step["text"], "This step was cut short when the core stopped.");
}

} // namespace
} // namespace ostrel::coretest
