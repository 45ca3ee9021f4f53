/*
 * Starts a child process and hands back its id with the parent's ends of three pipes. spawn makes
 * the pipes, records the child's descriptor changes in FileActions and its group and signal state
 * in SpawnAttributes, builds the argument and environment arrays, and then calls posix_spawn.
 * Failures surface as std::system_error, and the two wrapper classes free their C objects even
 * then. Afterwards waitForExit collects the child's status, which describe turns into text.
 */
#include "launch/ProcessSpawner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel {

namespace {

[[noreturn]] void throwError(int error) {
    throw std::system_error(error, std::generic_category());
}

// For the posix_spawn functions, which return their error number instead of setting errno.
void check(int error) {
    if (error != 0) {
        throwError(error);
    }
}

// One pipe, both ends close-on-exec from the start so that a child spawned concurrently by another
// thread never inherits them, and both above 2: dup2 onto the same number would not clear the flag,
// which happens when the shell itself was started with a standard descriptor closed.
struct Pipe {
    std::unique_ptr<FileHandle> read;
    std::unique_ptr<FileHandle> write;
};

std::unique_ptr<FileHandle> aboveStandardDescriptors(std::unique_ptr<FileHandle> handle) {
    if (handle->descriptor() > STDERR_FILENO) {
        return handle;
    }
    // Takes the lowest free number from 3 up, with close-on-exec already set, so there is no
    // moment at which another thread's child could inherit it.
    const int moved = ::fcntl(handle->descriptor(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        throwError(errno);
    }
    return std::make_unique<FileHandle>(moved);
}

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throwError(errno);
    }
    auto read = std::make_unique<FileHandle>(ends[0]);
    auto write = std::make_unique<FileHandle>(ends[1]);
    return {aboveStandardDescriptors(std::move(read)), aboveStandardDescriptors(std::move(write))};
}

// Collects steps that the child carries out in the recorded order before it executes the program.
// Copying is deleted because the C object must be destroyed exactly once.
class FileActions {
public:
    FileActions() { check(::posix_spawn_file_actions_init(&actions_)); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // dup2 leaves the target without close-on-exec, which is how 0, 1 and 2 stay open in the new
    // program although the pipe ends carry the flag.
    void duplicate(int descriptor, int target) {
        check(::posix_spawn_file_actions_adddup2(&actions_, descriptor, target));
    }
    void openNull(int target, int flags) {
        check(::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0));
    }
    void changeDirectory(const std::filesystem::path& directory) {
        check(::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()));
    }
    // glibc has no POSIX_SPAWN_CLOEXEC_DEFAULT; closing everything above 2 gives the same guarantee.
    void closeFromThree() { check(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { check(::posix_spawnattr_init(&attributes_)); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A new process group led by the child, every signal at its default action, nothing blocked.
    void cleanGroupAndSignals() {
        // Each value set below takes effect only if its flag is given here.
        check(::posix_spawnattr_setflags(
            &attributes_,
            static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)));
        // Group 0 means a group numbered like the child's own pid; signalGroup relies on this when
        // it passes pid to killpg.
        check(::posix_spawnattr_setpgroup(&attributes_, 0));
        sigset_t all;
        sigfillset(&all);
        // Ignored signals would otherwise stay ignored in the new program.
        check(::posix_spawnattr_setsigdefault(&attributes_, &all));
        sigset_t none;
        sigemptyset(&none);
        check(::posix_spawnattr_setsigmask(&attributes_, &none));
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Null-terminated vector of C strings that borrows the texts it points into.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    // The texts must outlive this vector and stay unchanged, since the pointers lead straight into
    // them.
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

void SpawnedProcess::signalGroup(int sig) const {
    // Call this before the child is reaped, as the system may give its pid to another process
    // afterwards.
    if (::killpg(pid, sig) != 0) {
        ::kill(pid, sig);
    }
}

namespace ProcessSpawner {

std::shared_ptr<SpawnedProcess> spawn(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment, const SpawnOptions& options) {
    // All three pipes are made even when an option sends a stream to /dev/null. The child then
    // never gets that pipe, and a read of such an output pipe meets end of file at once.
    auto input = makePipe();
    auto output = makePipe();
    auto error = makePipe();

    FileActions actions;
    if (options.stdinFromNull) {
        actions.openNull(STDIN_FILENO, O_RDONLY);
    } else {
        actions.duplicate(input.read->descriptor(), STDIN_FILENO);
    }
    if (options.outputToNull) {
        actions.openNull(STDOUT_FILENO, O_WRONLY);
        actions.openNull(STDERR_FILENO, O_WRONLY);
    } else {
        actions.duplicate(output.write->descriptor(), STDOUT_FILENO);
        actions.duplicate(error.write->descriptor(), STDERR_FILENO);
    }
    if (options.currentDirectory) {
        // The program is executed after this step, so a relative executable path is looked up from
        // the new directory.
        actions.changeDirectory(*options.currentDirectory);
    }
    // Must come after the duplicates, whose source descriptors it closes.
    actions.closeFromThree();

    SpawnAttributes attributes;
    attributes.cleanGroupAndSignals();

    std::vector<std::string> argumentTexts{executable.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts;
    environmentTexts.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    // Pointers are taken only once both vectors are complete, because growth would move the
    // strings.
    const auto argv = pointersTo(argumentTexts);
    const auto envp = pointersTo(environmentTexts);

    pid_t pid = -1;
    const int result =
        ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    // The child's ends belong to the child alone, whatever the result.
    input.read->close();
    // While the shell itself held a write end, reading the output would never reach end of file,
    // even after the child had ended.
    output.write->close();
    error.write->close();
    if (result != 0) {
        throwError(result);
    }

    auto process = std::make_shared<SpawnedProcess>();
    process->pid = pid;
    process->stdinPipe = std::move(input.write);
    process->stdoutPipe = std::move(output.read);
    process->stderrPipe = std::move(error.read);
    return process;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal only interrupts the wait, so it is repeated. Other errors, such as a child
        // already reaped, give -1.
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

std::string describe(int waitStatus) {
    // Comes first because the low bits of -1 would read as signal 127.
    if (waitStatus == -1) {
        return "unknown exit";
    }
    // The low seven bits hold the signal and the second byte the exit code: status 9 gives "signal
    // 9", 256 gives "exit code 1". The core dump bit 0x80 is masked out, so 139 gives "signal 11".
    if ((waitStatus & 0x7F) != 0) {
        return "signal " + std::to_string(waitStatus & 0x7F);
    }
    return "exit code " + std::to_string((waitStatus >> 8) & 0xFF);
}

} // namespace ProcessSpawner

} // namespace ostrel
