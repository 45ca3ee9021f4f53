/*
 * Runs a table of environments and machines through rendererVariables() and compares the whole
 * returned Environment, so an extra variable fails a case just as a missing one does.
 */
#include "gtk/web/PlatformWorkarounds.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using PlatformWorkarounds::Machine;

namespace {

TEST(PlatformWorkarounds, SetsRendererVariablesOnlyWhereNeededAndNotSetByTheUser) {
    const Environment dmabufOff{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    struct Case {
        const char* name;
        Environment environment;
        Machine machine;
        Environment expected;
    };
    // Being set is what counts, not the value: "0" and "" both leave the result empty, while an
    // unrelated variable does not hold back the DMABUF one.
    const Case cases[] = {
        {"NVIDIA's driver", {}, {true}, dmabufOff},
        {"another driver", {}, {false}, {}},
        {"the user's choice", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {true}, {}},
        {"the user's empty choice", {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {true}, {}},
        {"other variables", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, {true}, dmabufOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformWorkarounds::rendererVariables(c.environment, c.machine), c.expected);
    }
}

} // namespace
