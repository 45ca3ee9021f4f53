#pragma once

#include <filesystem>
#include <optional>

// Starting the new version in place of the old once the app has quit in order. The updater arms it after
// the new tree is in place; the program's entry calls execIfArmed() as its last step, after the main loop
// has ended, the core has stopped and the single-instance name on the session bus is given up, so that
// the new process neither meets the old core nor hands its start to a dying instance.
namespace ostrel::Relaunch {

// Safe from any thread; a later call replaces the program to start.
void arm(const std::filesystem::path& executable);
std::optional<std::filesystem::path> armed();

// Replaces this process with the armed program, with no arguments of its own beyond its path and the
// same environment; descriptors other than standard input, output and error are closed. Returns only when
// nothing is armed or the start failed, and then the errno value (0 when nothing was armed).
int execIfArmed();

} // namespace ostrel::Relaunch
