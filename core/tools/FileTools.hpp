#pragma once

#include "ProjectFolder.hpp"

#include <functional>
#include <string>

namespace ostrel::core::FileTools {

using Cancelled = std::function<bool()>;

// The entries of a folder of the project and, down to `depth`, of the folders in it; folders end in "/",
// symbolic links in "@" (never followed). ".git" and what .gitignore files leave out are not listed.
std::string listFolder(const ProjectFolder& project, const std::string& relative, int depth,
                       const Cancelled& cancelled);

struct Reading {
    std::string text; // what the model sees: the lines asked for, with a line that says how to read on
    std::string hash; // of the whole file, for an edit that builds on this reading
};
// Lines `firstLine` (from 1) onwards of a text file, at most `lineCount` and a fixed number of bytes.
// Binary files are refused. Throws ToolRefusal.
Reading readFile(const ProjectFolder& project, const std::string& relative, long firstLine, long lineCount);

// The lines that match the extended regular expression `pattern` in the text files under `relative`,
// honouring .gitignore files; capped in matches, bytes and files visited, each cap said when reached.
// Throws ToolRefusal for a pattern that does not compile.
std::string search(const ProjectFolder& project, const std::string& relative, const std::string& pattern,
                   const Cancelled& cancelled);

// The most a tool reads of one file.
constexpr std::size_t largestFile = 64 << 20;

// Whether `bytes` look like a binary file: a NUL byte early on, as version control tools judge.
bool looksBinary(std::string_view bytes);

} // namespace ostrel::core::FileTools
