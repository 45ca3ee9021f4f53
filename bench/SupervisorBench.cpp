// Measures the supervisor with the real shell log:
//   1. throughput of core output lines, as a ratio to a minimal read-split-write loop over the same pipe,
//      and the shell's peak resident memory;
//   2. how long stop() takes for a core that exits at the end of its input;
//   3. the shell's CPU time and wake-ups while a running core is quiet.
// Standard error goes to /dev/null while lines flow, as the figures are about the shell, not a terminal.
#include "app/runtime/ShellLog.hpp"
#include "supervision/CoreSupervisor.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long lineCount = 1'000'000;
constexpr int lineBytes = 100; // with its line feed

std::filesystem::path writeCore(const std::filesystem::path& folder, const std::string& name,
                                const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// 99 characters and a line feed, a million times, after the ready line; then waits for end of input.
std::string floodingCore() {
    return "IFS= read -r boot\n"
           "printf '{\"t\":\"ready\",\"port\":%s}\\n' \"$2\"\n"
           "yes " +
           std::string(lineBytes - 1, 'x') + " | head -n " + std::to_string(lineCount) +
           "\n"
           "while IFS= read -r _; do :; done\n";
}

std::string quietCore() {
    return "IFS= read -r boot\n"
           "printf '{\"t\":\"ready\",\"port\":%s}\\n' \"$2\"\n"
           "while IFS= read -r _; do :; done\n";
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Sends standard error to /dev/null while it lives.
class QuietStandardError {
public:
    QuietStandardError() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStandardError() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

struct Supervised {
    std::shared_ptr<CoreSupervisor> supervisor;
    std::future<void> running;
};

Supervised startSupervised(const std::filesystem::path& core, CoreSupervisor::LogHandler onLog) {
    SupervisorConfig config(CoreSource{CoreSource::Binary{core, "/nonexistent"}}, {{"PATH", "/usr/bin:/bin"}},
                            [] { return ProviderKeys{}; });
    auto supervisor = CoreSupervisor::make(config);
    auto running = std::make_shared<std::promise<void>>();
    auto future = running->get_future();
    supervisor->setHandlers(
        [running](const CoreState& state) {
            if (std::holds_alternative<CoreState::Running>(state.value)) {
                running->set_value();
            }
        },
        std::move(onLog), nullptr);
    supervisor->start();
    return {supervisor, std::move(future)};
}

// Lines per second through the supervisor, from the ready report to the last line in the shell log.
double supervisorThroughput(const std::filesystem::path& core) {
    std::atomic<long> lines{0};
    std::promise<Clock::time_point> done;
    auto finished = done.get_future();
    QuietStandardError quiet;
    auto supervised = startSupervised(core, [&](const std::string& line) {
        ShellLog::coreLine(line);
        // The supervisor's own "started the core" line is not part of the flood.
        if (line.size() == lineBytes - 1 && lines.fetch_add(1) + 1 == lineCount) {
            done.set_value(Clock::now());
        }
    });
    supervised.running.wait();
    const auto started = Clock::now();
    const auto ended = finished.get();
    supervised.supervisor->stop();
    return lineCount / seconds(ended - started);
}

// The same core's output through the least a shell could do: read, split at line feeds, one write each.
double minimalLoopThroughput(const std::filesystem::path& core) {
    const auto process =
        ProcessSpawner::spawn(core, {"--port", "1", "--boot-stdin"}, {{"PATH", "/usr/bin:/bin"}});
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int in = process->stdoutPipe->descriptor();
    write(process->stdinPipe->descriptor(), "{}\n", 3);
    std::string pending;
    std::vector<char> buffer(16384);
    long lines = 0;
    Clock::time_point started;
    bool ready = false;
    while (lines < lineCount) {
        const ssize_t count = read(in, buffer.data(), buffer.size());
        if (count <= 0) {
            break;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(count));
        std::size_t from = 0;
        for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
            if (!ready) {
                ready = true; // the ready line; the clock starts here as it does for the supervisor
                started = Clock::now();
                continue;
            }
            write(null, pending.data() + from, end - from + 1);
            ++lines;
        }
        pending.erase(0, from);
    }
    const auto ended = Clock::now();
    process->stdinPipe->close();
    ProcessSpawner::waitForExit(process->pid);
    close(null);
    return lines / seconds(ended - started);
}

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<double> stopLatencies(const std::filesystem::path& core, int rounds) {
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        auto supervised = startSupervised(core, nullptr);
        supervised.running.wait();
        const auto before = Clock::now();
        supervised.supervisor->stop();
        latencies.push_back(seconds(Clock::now() - before));
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// Context switches of every thread of this process but the calling one.
long otherThreadsContextSwitches() {
    const std::string self = std::to_string(gettid());
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto flooding = writeCore(folder, "flooding-core", floodingCore());
    const auto quiet = writeCore(folder, "quiet-core", quietCore());

    const double baseline = minimalLoopThroughput(flooding);
    const double supervised = supervisorThroughput(flooding);
    std::printf("throughput: %ld lines of %d bytes\n", lineCount, lineBytes);
    std::printf("  minimal loop:        %10.0f lines/s\n", baseline);
    std::printf("  supervisor + log:    %10.0f lines/s\n", supervised);
    std::printf("  ratio:               %10.2f (goal: at least 0.90)\n", supervised / baseline);
    std::printf("  peak resident size:  %10ld KiB\n", peakResidentKilobytes());

    const auto latencies = stopLatencies(quiet, 20);
    std::printf("stop latency (core that exits at end of input, 20 rounds):\n");
    std::printf("  median %.1f ms, max %.1f ms\n", latencies[latencies.size() / 2] * 1e3,
                latencies.back() * 1e3);

    {
        auto running = startSupervised(quiet, nullptr);
        running.running.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let start-up settle
        const double cpuBefore = cpuSeconds();
        const long switchesBefore = otherThreadsContextSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long switches = otherThreadsContextSwitches() - switchesBefore;
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("quiet core for 10 s:\n");
        std::printf("  shell CPU time %.3f ms, context switches of the shell's other threads: %ld\n",
                    cpu * 1e3, switches);
        running.supervisor->stop();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
