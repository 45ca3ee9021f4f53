#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ostrel::core {

// The core's standard output, read by the shell: each message is one JSON line; nothing else goes there
// except on purpose. Log text goes to standard error. Safe to use from any thread; a line is never
// interleaved with another.
class ShellChannel {
public:
    enum class NotifyKind { approval, finished, failed };

    void ready(int port);
    void storeSecret(const std::string& provider, const std::string& value);
    void deleteSecret(const std::string& provider);
    void notify(NotifyKind kind, const std::string& title, const std::string& body,
                const std::optional<std::string>& projectID,
                const std::optional<std::string>& conversationID);
    // Sent only when the count differs from the last one sent.
    void attention(int count);
    void language(const std::string& code);

    // A plain line on standard output (not a message); only the fault injection uses it.
    void plainOutput(const std::string& text);
    // One line of log text on standard error.
    void log(const std::string& text);

private:
    void writeLine(int descriptor, const std::string& line);

    std::mutex mutex_;
    std::optional<int> lastAttention_;
};

} // namespace ostrel::core
