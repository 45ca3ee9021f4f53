/*
 * Describes the tools to a model and carries out its calls in two steps. propose() validates the
 * JSON arguments, resolves the path and builds a summary, throwing ToolRefusal for a bad request;
 * perform() then executes that proposal and turns a ToolRefusal into a failed result. Between
 * them, Proposal::details() gives the data to display. The tool names tie the parts together: the
 * definitions, both if-chains and the refusal that lists them must agree.
 */
#include "ToolBox.hpp"

#include "CommandRunner.hpp"
#include "FileTools.hpp"
#include "OutputCap.hpp"

#include <csignal>
#include <cstring>

namespace ostrel::core::ToolBox {

namespace {

using nlohmann::json;

// Counts the program itself as well as its arguments.
constexpr std::size_t longestArgumentList = 256;

// One tool in a form independent of the provider; `parameters` is a JSON Schema object that both
// exports copy unchanged.
struct Definition {
    const char* name;
    const char* description;
    json parameters;
};

// Built once, on first use, and shared by both exports and the name check in propose(). A tool
// added here also needs its own branches in propose() and perform(), because their last branch
// treats what is left as run_command.
const std::vector<Definition>& definitions() {
    static const std::vector<Definition> list{
        {"list_folder",
         "List a folder of the project (paths are relative to the project folder; \".\" is the project "
         "itself), down to `depth` levels (1 to 6). Folders end in \"/\", symbolic links in \"@\". .git and "
         "what .gitignore leaves out are not listed.",
         {{"type", "object"},
          {"properties",
           {{"path", {{"type", "string"}, {"description", "the folder, relative to the project"}}},
            {"depth", {{"type", "integer"}, {"description", "how many levels to list, 1 by default"}}}}}}},
        {"read_file",
         "Read a text file of the project, from `start_line` (1 by default) for `line_count` lines (up to "
         "2000 and 64 KiB). A longer file says how to read on. Read a file before editing it.",
         {{"type", "object"},
          {"properties",
           {{"path", {{"type", "string"}}},
            {"start_line", {{"type", "integer"}}},
            {"line_count", {{"type", "integer"}}}}},
          {"required", {"path"}}}},
        {"search",
         "Search the text files under a folder of the project (the whole project by default) for lines "
         "matching an extended regular expression (POSIX). Honours .gitignore; matches and bytes are capped.",
         {{"type", "object"},
          {"properties", {{"pattern", {{"type", "string"}}}, {"path", {{"type", "string"}}}}},
          {"required", {"pattern"}}}},
        {"edit_file",
         "Edit a file of the project: `old_text`, which must occur exactly once in the file as you last read "
         "it, is replaced by `new_text`. With an empty `old_text` a new file holding `new_text` is created. "
         "The person approves each edit and can revert it.",
         {{"type", "object"},
          {"properties",
           {{"path", {{"type", "string"}}},
            {"old_text", {{"type", "string"}}},
            {"new_text", {{"type", "string"}}}}},
          {"required", {"path", "old_text", "new_text"}}}},
        {"run_command",
         "Run a program in the project folder with exactly the arguments in `argv`, without a shell (for "
         "shell syntax use [\"sh\", \"-c\", \"...\"]). Standard input is closed; standard output and error "
         "come back together, their start and end when long. The person approves each command, and the "
         "command ends after the time-out the person has set.",
         {{"type", "object"},
          {"properties", {{"argv", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
          {"required", {"argv"}}}},
    };
    return list;
}

// A missing member and an explicit null are treated alike: a refusal when required, otherwise an
// empty string. A string that is present but empty passes even when required, so callers for which
// that matters must check it themselves.
std::string text(const json& input, const char* name, bool required) {
    const auto member = input.find(name);
    if (member == input.end() || member->is_null()) {
        if (required) {
            throw ToolRefusal(std::string("The argument “") + name + "” is missing.");
        }
        return {};
    }
    if (!member->is_string()) {
        throw ToolRefusal(std::string("The argument “") + name + "” must be a string.");
    }
    return member->get<std::string>();
}

// Missing or null gives `fallback`. The test is on the JSON type, so 2.0 and "2" are refused
// although both look like whole numbers. The range is not checked here.
long number(const json& input, const char* name, long fallback) {
    const auto member = input.find(name);
    if (member == input.end() || member->is_null()) {
        return fallback;
    }
    if (!member->is_number_integer()) {
        throw ToolRefusal(std::string("The argument “") + name + "” must be a whole number.");
    }
    return member->get<long>();
}

// resolve() returns an empty string for the project folder, which would leave a gap in a summary.
std::string shown(const std::string& path) {
    return path.empty() ? "the project folder" : path;
}

// The order picks the cause over its effect: a command that was stopped or timed out may also
// carry a signal, and then the person or the time-out is named, not the signal. The exit status is
// reported only when none of the others applies.
std::string ended(const CommandOutcome& outcome, std::chrono::seconds timeout) {
    if (outcome.stopped) {
        return "The command was stopped by the person.";
    }
    if (outcome.timedOut) {
        return "The command was ended after " + std::to_string(timeout.count()) +
               " s, the time-out set in Settings.";
    }
    if (outcome.signal) {
        return std::string("The command was ended by signal ") + ::sigabbrev_np(outcome.signal) + ".";
    }
    return "The command exited with status " + std::to_string(outcome.exitCode) + ".";
}

} // namespace

// This format puts the schema under "input_schema" directly beside the name.
json anthropicTools() {
    json tools = json::array();
    for (const auto& tool : definitions()) {
        tools.push_back(
            {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
    }
    return tools;
}

// Same definitions, but wrapped in a "function" object with the schema under "parameters".
json openAiTools() {
    json tools = json::array();
    for (const auto& tool : definitions()) {
        tools.push_back(
            {{"type", "function"},
             {"function",
              {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
    }
    return tools;
}

json Proposal::details(const ProjectFolder& project) const {
    json details{{"kind", kind}};
    // An edit is recognised by its plan, not by `kind`, so the diff is there whenever a plan is. A
    // command shows the folder it will run in; the remaining tools show just their path.
    if (edit) {
        details["path"] = edit->path;
        details["diff"] = edit->diff;
    } else if (kind == "command") {
        details["argv"] = argv;
        details["folder"] = project.root().string();
    } else {
        details["path"] = path;
    }
    return details;
}

// `name`, `input` and the path come from the model, so everything is checked before a Proposal is
// returned. The raw input is kept in it because perform() reads some arguments from there again.
Proposal propose(const ProjectFolder& project, const std::string& name, const json& input,
                 const ReadHashes& readHashes) {
    // Must come first: the final else below relies on run_command being the only name left.
    if (std::ranges::find(definitions(), name, &Definition::name) == definitions().end()) {
        throw ToolRefusal("There is no tool “" + name +
                          "”; the tools are list_folder, read_file, search, edit_file and run_command.");
    }
    if (!input.is_object()) {
        throw ToolRefusal("The arguments of " + name + " must be a JSON object.");
    }
    // Starts as a "read" without an edit plan; only the edit and command branches change the kind.
    Proposal proposal{name, input, {}, "read", {}, {}, std::nullopt};
    if (name == "list_folder") {
        proposal.path = project.resolve(text(input, "path", false));
        const long depth = number(input, "depth", 1);
        // Depth 3 on the root gives "List the project folder (3 levels)"; a depth of 1 or less is
        // not mentioned.
        proposal.summary =
            "List " + shown(proposal.path) + (depth > 1 ? " (" + std::to_string(depth) + " levels)" : "");
    } else if (name == "read_file") {
        proposal.path = project.resolve(text(input, "path", true));
        const long first = number(input, "start_line", 1);
        proposal.summary = "Read " + proposal.path + (first > 1 ? " from line " + std::to_string(first) : "");
    } else if (name == "search") {
        const std::string pattern = text(input, "pattern", true);
        proposal.path = project.resolve(text(input, "path", false));
        proposal.summary = "Search " + shown(proposal.path) + " for /" + pattern + "/";
    } else if (name == "edit_file") {
        proposal.kind = "edit";
        proposal.path = project.resolve(text(input, "path", true));
        // The hash is looked up by the resolved path, the same form perform() reports in
        // "file_hash", so different spellings of one path lead to the same entry. An absent
        // `old_text` counts as empty here, although the schema lists it as required.
        proposal.edit = FileEdit::plan(project, proposal.path, text(input, "old_text", false),
                                       text(input, "new_text", true), readHashes(proposal.path));
        proposal.summary = (proposal.edit->created ? "Create " : "Edit ") + proposal.path;
    } else {
        proposal.kind = "command";
        const auto argv = input.find("argv");
        if (argv == input.end() || !argv->is_array() || argv->empty() || argv->size() > longestArgumentList) {
            throw ToolRefusal("“argv” must be a list of 1 to " + std::to_string(longestArgumentList) +
                              " strings: the program and its arguments.");
        }
        for (const auto& argument : *argv) {
            // The type test must stay first, since get_ref() throws on a value that is not a
            // string. NUL is refused because program arguments are C strings and would end there.
            if (!argument.is_string() ||
                argument.get_ref<const std::string&>().find('\0') != std::string::npos) {
                throw ToolRefusal("Every argument in “argv” must be a string without NUL characters.");
            }
            proposal.argv.push_back(argument.get<std::string>());
        }
        // Only the program name has to be non-empty; later arguments may be empty strings.
        if (proposal.argv.front().empty()) {
            throw ToolRefusal("The program to run (the first entry of “argv”) is empty.");
        }
        proposal.summary = "Run " + CommandRunner::shellQuoted(proposal.argv);
    }
    return proposal;
}

// Expects a proposal made by propose(), whose path is already resolved and whose argv is not
// empty. Only ToolRefusal becomes a result; other exceptions reach the caller.
Result perform(const ProjectFolder& project, const Proposal& proposal, const Context& context) {
    try {
        if (proposal.name == "list_folder") {
            return {FileTools::listFolder(project, proposal.path,
                                          static_cast<int>(number(proposal.input, "depth", 1)),
                                          context.cancelled)};
        }
        if (proposal.name == "read_file") {
            const auto reading =
                FileTools::readFile(project, proposal.path, number(proposal.input, "start_line", 1),
                                    number(proposal.input, "line_count", 0));
            // The hash travels beside the text as separate data, keyed by path, so that a later
            // edit can be tied to this reading.
            return {reading.text, false, {{"file_hash", {{"path", proposal.path}, {"hash", reading.hash}}}}};
        }
        if (proposal.name == "search") {
            return {FileTools::search(project, proposal.path, text(proposal.input, "pattern", true),
                                      context.cancelled)};
        }
        if (proposal.name == "edit_file") {
            // propose() fills `edit` for each edit_file proposal, so the optional is dereferenced
            // without a test.
            const auto& plan = *proposal.edit;
            // The returned hash is reported twice: as "file_hash", like a reading's, so that a
            // further edit can build on this one, and as "after_hash" in the record of the edit
            // under its id.
            const auto hash = FileEdit::apply(project, plan, context.backups, context.editID);
            return {(plan.created ? "Created " : "Edited ") + plan.path + ".",
                    false,
                    {{"file_hash", {{"path", plan.path}, {"hash", hash}}},
                     {"edit",
                      {{"id", context.editID},
                       {"path", plan.path},
                       {"created", plan.created},
                       {"after_hash", hash},
                       {"reverted", false}}}}};
        }
        const auto outcome = CommandRunner::run(proposal.argv, project.root().string(),
                                                context.commandTimeout, context.cancelled);
        // A program that could not be started has no output or exit status, so it returns early
        // with the start problem alone.
        if (!outcome.started) {
            return {"“" + proposal.argv.front() + "” could not be started: " + outcome.startProblem + ".",
                    true};
        }
        std::string output = outcome.output.empty() ? "(no output)\n" : outcome.output;
        // Ends the output with a line break so that the closing sentence from ended() stands on
        // its own line.
        if (!output.ends_with('\n')) {
            output += '\n';
        }
        const bool failed = outcome.stopped || outcome.timedOut || outcome.exitCode != 0;
        // "exit" is null when the exit code is negative, so a reader of this data must allow for
        // both null and a number.
        return {output + ended(outcome, context.commandTimeout),
                failed,
                {{"exit", outcome.started && outcome.exitCode >= 0 ? json(outcome.exitCode) : json()},
                 {"bytes_left_out", outcome.bytesLeftOut}}};
    } catch (const ToolRefusal& refusal) {
        return {refusal.what(), true};
    }
}

} // namespace ostrel::core::ToolBox
