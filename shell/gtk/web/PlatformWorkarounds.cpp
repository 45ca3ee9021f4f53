#include "gtk/web/PlatformWorkarounds.hpp"

#include "app/runtime/ShellLog.hpp"

#include <stdlib.h>
#include <unistd.h>

namespace ostrel::PlatformWorkarounds {

Machine Machine::current() {
    return {access("/proc/driver/nvidia/version", F_OK) == 0};
}

Environment rendererVariables(const Environment& environment, const Machine& machine) {
    Environment variables;
    // WebKitGTK's DMA-BUF renderer (2.42 and later) leaves the page blank or garbled with NVIDIA's own
    // driver, whose buffers it cannot import. Remove once the WebKitGTK of the oldest supported
    // distribution renders there (it does not in 2.50).
    if (machine.nvidiaDriver && !environment.contains("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        variables.emplace("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    }
    return variables;
}

void apply(const Environment& environment) {
    for (const auto& [name, value] : rendererVariables(environment, Machine::current())) {
        setenv(name.c_str(), value.c_str(), 0);
        ShellLog::info("set " + name + "=" + value + " for this machine's graphics driver");
    }
}

} // namespace ostrel::PlatformWorkarounds
