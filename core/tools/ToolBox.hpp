#pragma once

#include "FileEdit.hpp"
#include "ProjectFolder.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::core::ToolBox {

// The tools offered to models, in each API's own form.
nlohmann::json anthropicTools();
nlohmann::json openAiTools();

// What a tool call asks for, checked and resolved inside the project but not yet done.
struct Proposal {
    std::string name;
    nlohmann::json input;
    std::string summary; // one line for the person: "Read src/main.cpp", "Run make test in /home/…"
    std::string kind;    // what approving it means: "read", "edit" or "command"
    std::string path;    // resolved inside the project, for the tools that take one
    std::vector<std::string> argv;
    std::optional<FileEdit::Plan> edit;

    // What the approval card shows: {"kind", "path"?, "diff"?, "argv"?, "folder"?}.
    nlohmann::json details(const ProjectFolder& project) const;
};

using ReadHashes = std::function<std::optional<std::string>(const std::string& path)>;

// Checks a call of `name` with `input` (the model's arguments); an edit is planned against the file as
// it is now, given the file's hash at the model's last reading of it. Throws ToolRefusal for a tool that
// does not exist, arguments that do not fit, or a path that leaves the project.
Proposal propose(const ProjectFolder& project, const std::string& name, const nlohmann::json& input,
                 const ReadHashes& readHashes);

struct Context {
    std::function<bool()> cancelled;
    std::chrono::seconds commandTimeout{300};
    std::filesystem::path backups; // where edits keep the bytes they replace
    std::string editID;
};

struct Result {
    std::string output;                               // what the model is told
    bool failed = false;                              // told as an error
    nlohmann::json record = nlohmann::json::object(); // kept with the step: "file_hash", "edit", "exit"
};

// Carries out an approved proposal. Never throws for what the tool meets: refusals become failed results.
Result perform(const ProjectFolder& project, const Proposal& proposal, const Context& context);

} // namespace ostrel::core::ToolBox
