/*
 * Turns each call into one line and writes it straight to a file descriptor, JSON messages and
 * plain output to standard output and log text to standard error. All of it passes through
 * writeLine(), whose mutex keeps lines whole. The same mutex guards the last attention count.
 */
#include "ShellChannel.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>

namespace ostrel::core {

namespace {

const char* rawValue(ShellChannel::NotifyKind kind) {
    switch (kind) {
    case ShellChannel::NotifyKind::approval:
        return "approval";
    case ShellChannel::NotifyKind::finished:
        return "finished";
    case ShellChannel::NotifyKind::failed:
        return "failed";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "failed";
}

} // namespace

void ShellChannel::ready(int port) {
    writeLine(STDOUT_FILENO, nlohmann::json{{"t", "ready"}, {"port", port}}.dump());
}

void ShellChannel::storeSecret(const std::string& provider, const std::string& value) {
    writeLine(STDOUT_FILENO,
              nlohmann::json{{"t", "store_secret"}, {"provider", provider}, {"value", value}}.dump());
}

void ShellChannel::deleteSecret(const std::string& provider) {
    writeLine(STDOUT_FILENO, nlohmann::json{{"t", "delete_secret"}, {"provider", provider}}.dump());
}

void ShellChannel::notify(NotifyKind kind, const std::string& title, const std::string& body,
                          const std::optional<std::string>& projectID,
                          const std::optional<std::string>& conversationID) {
    nlohmann::json message{{"t", "notify"}, {"kind", rawValue(kind)}, {"title", title}, {"body", body}};
    if (projectID) {
        message["project_id"] = *projectID;
    }
    if (conversationID) {
        message["conversation_id"] = *conversationID;
    }
    // With the replace handler, invalid UTF-8 in a title or body becomes U+FFFD. The plain dump()
    // of the other messages throws on it instead.
    writeLine(STDOUT_FILENO, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The optional starts empty and so equals no number, which means the first count is sent even when
// it is 0.
void ShellChannel::attention(int count) {
    {
        // The inner block releases the mutex before writeLine() locks it again; std::mutex isn't
        // recursive, so holding it would deadlock.
        std::lock_guard lock(mutex_);
        if (lastAttention_ == count) {
            return;
        }
        lastAttention_ = count;
    }
    writeLine(STDOUT_FILENO, nlohmann::json{{"t", "attention"}, {"count", count}}.dump());
}

void ShellChannel::language(const std::string& code) {
    writeLine(STDOUT_FILENO, nlohmann::json{{"t", "language"}, {"code", code}}.dump());
}

void ShellChannel::plainOutput(const std::string& text) {
    writeLine(STDOUT_FILENO, text);
}

void ShellChannel::log(const std::string& text) {
    writeLine(STDERR_FILENO, "ostrel-code-core: " + text);
}

void ShellChannel::writeLine(int descriptor, const std::string& line) {
    const std::string bytes = line + "\n";
    // Held for the whole loop because write() may take only part of the line: if 4 of 10 bytes go
    // out, the next round sends the remaining 6 from offset 4, and no other thread's bytes may
    // land between.
    std::lock_guard lock(mutex_);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return; // the reader is gone; there is nobody left to tell
        }
        written += static_cast<std::size_t>(count);
    }
}

} // namespace ostrel::core
