/*
 * Runs the secret-tool command for a test, feeds it optional input and returns its standard output
 * with whether it exited with success. A tool that cannot be started or talked to fails the
 * running test here, while one that merely exits with an error is left for the caller to judge.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::testing {

struct ToolResult {
    bool succeeded = false;
    std::string output;
};

// Runs the desktop's own keyring tool, as a user would, with input on its standard input.
inline ToolResult secretTool(std::vector<const char*> arguments, const char* input = nullptr) {
    arguments.insert(arguments.begin(), "secret-tool");
    // g_subprocess_newv finds the end of the arguments by this null pointer.
    arguments.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* tool = g_subprocess_newv(arguments.data(),
                                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                        G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                          &error);
    if (tool == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    char* output = nullptr;
    ToolResult result;
    if (g_subprocess_communicate_utf8(tool, input, nullptr, &output, nullptr, &error)) {
        // communicate returns only after the tool has ended, which g_subprocess_get_successful
        // requires.
        result = {g_subprocess_get_successful(tool) != FALSE, output != nullptr ? output : ""};
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_free(output);
    g_object_unref(tool);
    return result;
}

} // namespace ostrel::testing
