#include "app/runtime/ShellLog.hpp"

#include "base/BundleIdentifier.hpp"
#include "base/PipeWrite.hpp"

#include <signal.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace ostrel::ShellLog {

namespace {

struct Channel {
    std::string_view category;
    int priority;
    std::string_view prefix;
};

constexpr Channel shellInfo{"shell", LOG_INFO, "ostrel-code: "};
constexpr Channel shellError{"shell", LOG_ERR, "ostrel-code: error: "};
constexpr Channel core{"core", LOG_INFO, "core: "};

std::string field(std::string_view name, std::string_view value) {
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    return text;
}

iovec vector(const std::string& text) {
    return {const_cast<char*>(text.data()), text.size()};
}

void sendToJournal(const Channel& channel, std::string_view message) {
    // The fixed fields are built once; the journal takes each field as one vector, so a message with
    // line feeds stays one entry.
    static const std::string identifier = field("SYSLOG_IDENTIFIER", "ostrel-code");
    static const std::string subsystem = field("OSTREL_SUBSYSTEM", bundleIdentifier);
    const std::string messageField = field("MESSAGE", message);
    const std::string priority = field("PRIORITY", std::to_string(channel.priority));
    const std::string category = field("OSTREL_CATEGORY", channel.category);
    std::array<iovec, 5> fields{vector(messageField), vector(priority), vector(identifier), vector(subsystem),
                                vector(category)};
    sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
}

// Set up once, on first use from whichever thread comes first.
struct Outlets {
    // Without a journal socket there is no system log to write to; asking for every line would only cost
    // a failing system call each time.
    bool journal = access("/run/systemd/journal/socket", F_OK) == 0;

    // A standard error that leads to a pipe without a reader (the program that started the app has
    // gone) must not end the app. Ignoring SIGPIPE for the process is the only way that costs nothing per
    // line; children are unaffected, since the spawner resets every signal to its default and the
    // desktop's programs get SIGPIPE's back as they start (GioDesktop).
    Outlets() { signal(SIGPIPE, SIG_IGN); }
};

void write(const Channel& channel, std::string_view message) {
    static const Outlets outlets;
    if (outlets.journal) {
        sendToJournal(channel, message);
    }
    // Most lines fit a buffer on the stack, so that a chatty core's lines cost no allocation each.
    std::array<char, 4096> buffer;
    const std::size_t size = channel.prefix.size() + message.size() + 1;
    std::string longLine;
    char* line = buffer.data();
    if (size > buffer.size()) {
        longLine.resize(size);
        line = longLine.data();
    }
    std::memcpy(line, channel.prefix.data(), channel.prefix.size());
    if (!message.empty()) { // an empty view may have no data at all
        std::memcpy(line + channel.prefix.size(), message.data(), message.size());
    }
    line[size - 1] = '\n';
    // A closed or broken standard error must not stop the app: the result is ignored on purpose.
    PipeWrite::writeAll(STDERR_FILENO, std::string_view(line, size));
}

} // namespace

void info(std::string_view message) {
    write(shellInfo, message);
}

void error(std::string_view message) {
    write(shellError, message);
}

void coreLine(std::string_view line) {
    write(core, line);
}

} // namespace ostrel::ShellLog
