#pragma once

#include "base/Environment.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// The core to start.
struct CoreSource {
    // A ready-built core executable and the built web UI it is to serve.
    struct Binary {
        std::filesystem::path executable;
        std::filesystem::path webDir;
        bool operator==(const Binary&) const = default;
    };
    // The Deno runtime running the task "start" of a source checkout.
    struct DenoTask {
        std::filesystem::path deno;
        std::filesystem::path repoRoot;
        std::optional<std::filesystem::path> webDir;
        bool operator==(const DenoTask&) const = default;
    };

    std::variant<Binary, DenoTask> value;
    bool operator==(const CoreSource&) const = default;
};

// A failure to find the core; the message is the whole user-visible text.
class CoreLocatorError : public std::exception {
public:
    explicit CoreLocatorError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const CoreLocatorError& other) const { return message_ == other.message_; }

private:
    std::string message_;
};

// The two questions the locator asks of the file system, by plain path text.
struct FileQueries {
    std::function<bool(const std::string& path)> isExecutableFile;
    std::function<bool(const std::string& path)> fileExists;

    // Answers from the real file system for the current user.
    static FileQueries system();
};

namespace CoreLocator {

inline constexpr std::string_view binaryName = "ostrel-code-core";

// The checkout this shell was built from (it holds deno.json and web/dist). Right only for a
// development build run on the machine that built it; nothing checks that it exists.
std::filesystem::path sourceRepoRoot();

// Decides which core to start. Throws CoreLocatorError; never logs, never falls back between modes.
CoreSource locate(const Environment& environment, const std::optional<std::filesystem::path>& bundleResources,
                  const FileQueries& files = FileQueries::system());

} // namespace CoreLocator

} // namespace ostrel
