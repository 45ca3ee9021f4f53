/*
 * Runs a program as a child in its own process group and lets tests talk to it through pipes. The
 * constructor spawns the child and starts two threads, which cut its output and errors into lines
 * and store them under one mutex; the waiting methods scan those lines and sleep on a condition
 * variable until more come or the stream ends. The exit status is collected once and remembered,
 * because a child can be reaped a single time. Destruction follows a strict order: end the group,
 * reap the child, then join the readers. Helpers supply a boot line, a free port and a temporary
 * folder.
 */
#include "CoreProcess.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace ostrel::coretest {

namespace {

// Takes the error number as a return value because posix_spawn reports failure that way and not
// through errno.
void check(int result, const char* what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

// Close-on-exec keeps the raw pipe ends out of the child. If it inherited the write end of its own
// input, closing ours would never give it an end of file.
std::array<int, 2> makePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    return ends;
}

} // namespace

CoreProcess::CoreProcess(Launch launch) {
    // A core that has already ended must fail a write to its input, not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives the
        // name "A" and the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // The changes are applied after the inherited variables, so they win over them.
    for (const auto& [name, value] : launch.environment) {
        if (value) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<std::string> argumentTexts{launch.executable.string()};
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    // The result points into the given strings and ends with the null pointer that argv and envp
    // need. The strings must stay alive and unchanged until the spawn has returned.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) {
            result.push_back(text.data());
        }
        result.push_back(nullptr);
        return result;
    };
    auto argv = pointers(argumentTexts);
    auto envp = pointers(environmentTexts);

    const auto input = makePipe();
    const auto output = makePipe();
    const auto errors = makePipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not have the close-on-exec flag, so the child keeps these three
    // and loses the originals.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    if (launch.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory->c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Group 0 means a new group whose number is the child's own process ID, which is why the
    // destructor can signal -pid_. The empty mask set below keeps signals blocked in the calling
    // thread from staying blocked in the child.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    const int result = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // The child's ends are closed here in either case; a write end left open in this process would
    // keep the readers from seeing the end of the stream. On failure our own ends must go too,
    // since the destructor does not run when a constructor throws.
    if (result != 0) {
        ::close(input[1]);
        ::close(output[0]);
        ::close(errors[0]);
        check(result, "posix_spawn");
    }
    input_ = input[1];
    // Each reader owns its descriptor and closes it. Reading in the background keeps the child
    // from blocking on a full pipe while a test does something else.
    outputReader_ = std::thread([this, descriptor = output[0]] { read(descriptor, output_); });
    errorReader_ = std::thread([this, descriptor = errors[0]] { read(descriptor, errors_); });
}

CoreProcess::~CoreProcess() {
    if (running()) {
        ::kill(-pid_, SIGKILL);
    }
    // Reaps the child before the group is signalled again. The joins come last because a reader
    // returns when the last holder of the pipe's write end is gone, and a process left in the
    // group could still hold it.
    waitForExit();
    ::kill(-pid_, SIGKILL); // whatever the program left behind in its group
    closeInput();
    outputReader_.join();
    errorReader_.join();
}

// A pipe may accept part of the bytes, so the loop goes on from where the last write ended.
void CoreProcess::write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(input_, bytes.data() + written, bytes.size() - written);
        if (count <= 0) {
            throw std::system_error(errno, std::generic_category(), "writing to the core");
        }
        written += static_cast<std::size_t>(count);
    }
}

void CoreProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        // The -1 turns a second call into a no-op, which matters when a test has closed the input
        // before the destructor does.
        input_ = -1;
    }
}

// Reaches the child alone and not its group, unlike the kill in the destructor.
void CoreProcess::signal(int signal) {
    ::kill(pid_, signal);
}

// Reads can end in the middle of a line, so the rest waits in pending: "ab" followed by "c\nd"
// stores "abc" and keeps "d".
void CoreProcess::read(int descriptor, Stream& stream) {
    std::string pending;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // Locked after the blocking read, so waiting tests are not held up while the child is
        // silent.
        std::lock_guard lock(mutex_);
        while ((end = pending.find('\n')) != std::string::npos) {
            stream.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    ::close(descriptor);
    std::lock_guard lock(mutex_);
    // A last line without a line break still counts, and it is stored before the stream is marked
    // as ended.
    if (!pending.empty()) {
        stream.lines.push_back(pending);
    }
    stream.ended = true;
    changed_.notify_all();
}

std::optional<std::string> CoreProcess::waitFor(const Stream& stream,
                                                const std::function<bool(const std::string&)>& matches,
                                                std::chrono::milliseconds timeout) {
    // The lock is held while matches runs, so matches must not call output() or errors(), which
    // take the same mutex. The scan starts at the first line, so a line that came before the call
    // is found too.
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (; seen < stream.lines.size(); ++seen) {
            if (matches(stream.lines[seen])) {
                return stream.lines[seen];
            }
        }
        if (stream.ended || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived between the time-out and getting the lock back, so they are
            // looked at once more before giving up.
            for (; seen < stream.lines.size(); ++seen) {
                if (matches(stream.lines[seen])) {
                    return stream.lines[seen];
                }
            }
            return std::nullopt;
        }
    }
}

std::optional<std::string> CoreProcess::waitForOutput(const std::function<bool(const std::string&)>& matches,
                                                      std::chrono::milliseconds timeout) {
    return waitFor(output_, matches, timeout);
}

std::optional<std::string> CoreProcess::waitForError(const std::function<bool(const std::string&)>& matches,
                                                     std::chrono::milliseconds timeout) {
    return waitFor(errors_, matches, timeout);
}

std::optional<int> CoreProcess::waitForReady(std::chrono::milliseconds timeout) {
    const auto line = waitForOutput(
        [](const std::string& text) {
            // With exceptions off, text that is not JSON parses to a value that is not an object,
            // so ordinary output lines are skipped.
            const auto json = nlohmann::json::parse(text, nullptr, false);
            return json.is_object() && json.value("t", "") == "ready";
        },
        timeout);
    if (!line) {
        return std::nullopt;
    }
    return nlohmann::json::parse(*line).at("port").get<int>();
}

bool CoreProcess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    // waitpid returns 0 while the child runs. Its status can be fetched once, so it is stored and
    // later calls answer from there.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> CoreProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Empty if the time ran out first.
    return status_;
}

std::vector<std::string> CoreProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_.lines;
}

std::vector<std::string> CoreProcess::errors() const {
    std::lock_guard lock(mutex_);
    return errors_.lines;
}

std::filesystem::path coreExecutable() {
    return OSTREL_TEST_CORE_EXECUTABLE;
}

std::string bootLine(const std::string& token, const std::map<std::string, std::string>& secrets) {
    // dump() without an indent writes a single line and escapes line breaks inside strings, so the
    // added one marks the end of the message.
    return nlohmann::json{{"secrets", secrets}, {"token", token}}.dump() + "\n";
}

int freePort() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, which lets the system choose one; getsockname then reads
    // the choice back. The first failing call ends the chain, so errno belongs to it.
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "finding a free port");
    }
    ::close(descriptor);
    return ntohs(address.sin_port);
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and path_ is
    // taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-core-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and without them its content could not be
    // removed. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

} // namespace ostrel::coretest
