#include "FileEdit.hpp"

#include "../AtomicFile.hpp"
#include "../DataFolder.hpp"
#include "FileTools.hpp"
#include "UnifiedDiff.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::core::FileEdit {

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

Plan plan(const ProjectFolder& project, const std::string& path, const std::string& oldText,
          const std::string& newText, const std::optional<std::string>& readHash) {
    if (path.empty()) {
        throw ToolRefusal("An edit needs the path of a file.");
    }
    const auto file = project.load(path, FileTools::largestFile);
    Plan plan{path, !file.exists, {}, {}, file.exists ? file.mode : mode_t{0644}, {}};
    if (oldText.empty()) {
        if (file.exists) {
            throw ToolRefusal(path + " already exists; give old_text, the exact text to replace.");
        }
        plan.after = newText;
    } else {
        if (!file.exists) {
            throw ToolRefusal(path + " does not exist; to create it, leave old_text empty.");
        }
        if (FileTools::looksBinary(file.bytes)) {
            throw ToolRefusal(path + " is a binary file; only text files can be edited.");
        }
        plan.baseHash = contentHash(file.bytes);
        if (!readHash) {
            throw ToolRefusal("Read " + path + " before editing it.");
        }
        if (*readHash != plan.baseHash) {
            throw ToolRefusal(path + " has changed since you last read it; read it again before editing it.");
        }
        const auto count = occurrences(file.bytes, oldText);
        if (count != 1) {
            throw ToolRefusal(count == 0 ? "old_text was not found in " + path + "; nothing was changed."
                                         : "old_text occurs " + std::to_string(count) + " times in " + path +
                                               "; give more of the text around it so that it occurs once.");
        }
        plan.after = file.bytes;
        plan.after.replace(file.bytes.find(oldText), oldText.size(), newText);
    }
    plan.diff = unifiedDiff(path, file.bytes, plan.after, plan.created);
    return plan;
}

std::string apply(const ProjectFolder& project, const Plan& plan, const std::filesystem::path& backups,
                  const std::string& editID) {
    const auto file = project.load(plan.path, FileTools::largestFile);
    if (plan.created ? file.exists : !file.exists || contentHash(file.bytes) != plan.baseHash) {
        throw ToolRefusal(plan.path + " changed after this edit was proposed, so it was not applied; read it "
                                      "again.");
    }
    const auto backup = backups / editID;
    try {
        if (!plan.created) {
            DataFolder::create(backups);
            writeFileAtomically(backup, file.bytes);
        }
    } catch (const std::exception& error) {
        throw ToolRefusal("The previous bytes of " + plan.path + " could not be kept (" + error.what() +
                          "), so the edit was not applied.");
    }
    try {
        project.replace(plan.path, plan.after, plan.created ? plan.mode : file.mode);
    } catch (...) {
        std::filesystem::remove(backup);
        throw;
    }
    return contentHash(plan.after);
}

void revert(const ProjectFolder& project, const std::string& path, bool created, const std::string& afterHash,
            const std::filesystem::path& backups, const std::string& editID) {
    const auto file = project.load(path, FileTools::largestFile);
    if (!file.exists || contentHash(file.bytes) != afterHash) {
        throw ToolRefusal(path + (file.exists ? " has changed" : " was removed") +
                          " since this edit, so it was left as it is.");
    }
    if (created) {
        project.remove(path);
        return;
    }
    const auto backup = backups / editID;
    std::ifstream input(backup, std::ios::binary);
    if (!input) {
        throw ToolRefusal("The previous bytes of " + path + " are no longer kept, so it was left as it is.");
    }
    std::stringstream previous;
    previous << input.rdbuf();
    project.replace(path, previous.str(), file.mode);
    std::filesystem::remove(backup);
}

} // namespace ostrel::core::FileEdit
