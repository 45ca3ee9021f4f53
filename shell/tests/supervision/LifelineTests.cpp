#include "supervision/CoreSupervisor.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// A core that notes each SIGTERM with its time and otherwise runs until SIGKILL; it prints "ready" (or a
// ready message, with the shell boot) once its trap is in place. Its output then goes nowhere: once the
// shell is gone, a write to its pipes (dash reports the job that SIGTERM ended) would end it with SIGPIPE.
std::string stubbornCore(const TemporaryFolder& folder, bool readsBootLine) {
    return "D='" + folder.path().string() + "'\n" + R"sh(trap 'date +%s%N >> "$D/term"' TERM
)sh" +
           (readsBootLine ? R"sh(IFS= read -r boot
printf '{"t":"ready","port":%s}\n' "$2"
)sh"
                          : "echo ready\n") +
           R"sh(exec >/dev/null 2>&1
while :; do sleep 1000 & wait $!; done
)sh";
}

std::string readLine(int descriptor) {
    std::string line;
    char byte = 0;
    while (read(descriptor, &byte, 1) == 1 && byte != '\n') {
        line.push_back(byte);
    }
    return line;
}

long long firstTermTime(const TemporaryFolder& folder) {
    const auto term = readFile(folder.path() / "term");
    return term ? std::stoll(*term) : 0;
}

constexpr long long second = 1'000'000'000;

TEST(Lifeline, EndsTheGroupWithSigtermAndThenSigkillOnceItsInputCloses) {
    becomeSubreaper();
    TemporaryFolder folder;
    const auto core = ProcessSpawner::spawn(writeScript(folder.path() / "core", stubbornCore(folder, false)),
                                            {}, {{"PATH", "/usr/bin:/bin"}});
    const GroupCleanup cleanup(core->pid);
    ASSERT_EQ(readLine(core->stdoutPipe->descriptor()), "ready");

    const auto lifeline = CoreSupervisor::spawnLifeline(core->pid, 1);
    ASSERT_TRUE(lifeline);
    const long long closed = wallClockNanoseconds();
    lifeline->stdinPipe->close();

    ASSERT_TRUE(waitForGroupToEnd(core->pid)) << "the lifeline left the group running";
    const long long gone = wallClockNanoseconds();
    const long long term = firstTermTime(folder);
    EXPECT_GE(term - closed, second * 9 / 10) << "SIGTERM came before the grace was over";
    EXPECT_GE(gone - term, second * 3 / 2) << "SIGKILL came too early after SIGTERM";
}

TEST(Lifeline, EndsTheCoreGroupWhenTheShellIsKilled) {
    becomeSubreaper();
    TemporaryFolder folder;
    const auto core = writeScript(folder.path() / "core", stubbornCore(folder, true));
    SpawnOptions options;
    options.stdinFromNull = true;
    const auto host =
        ProcessSpawner::spawn(OSTREL_SUPERVISOR_HOST, {core.string()}, {{"PATH", "/usr/bin:/bin"}}, options);
    const pid_t corePid = std::stoi(readLine(host->stdoutPipe->descriptor()));
    ASSERT_GT(corePid, 0);
    const GroupCleanup cleanup(corePid);

    ASSERT_EQ(kill(host->pid, SIGKILL), 0);
    ProcessSpawner::waitForExit(host->pid);
    const long long killed = wallClockNanoseconds();

    ASSERT_TRUE(waitForGroupToEnd(corePid, std::chrono::seconds(40))) << "the core outlived the shell";
    const long long gone = wallClockNanoseconds();
    const long long term = firstTermTime(folder);
    EXPECT_GE(term - killed, second * 5) << "SIGTERM came before the shell core's grace was over";
    EXPECT_GE(gone - term, second * 3 / 2) << "SIGKILL came too early after SIGTERM";
    // The lifeline, orphaned by the host, has become this process's child.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

} // namespace
