/*
 * Checks the texts and change notices of StatusModel, and the one-line text form in which
 * WindowFrame keeps a window's size, state and position. Both are plain values here, so no window
 * or fake is needed.
 */
#include "app/windows/StatusModel.hpp"
#include "app/windows/WindowFrame.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(StatusModel, TheRestartDetailHasOneDigitAfterThePoint) {
    // 0.25 lies exactly between two results and goes to the even digit, giving 0.2 and not 0.3.
    const std::pair<double, const char*> cases[] = {
        {0.5, "Trying again in 0.5 seconds."},  {1, "Trying again in 1.0 seconds."},
        {4, "Trying again in 4.0 seconds."},    {8, "Trying again in 8.0 seconds."},
        {0.25, "Trying again in 0.2 seconds."},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(StatusModel::restartDetail(seconds), text);
    }
}

TEST(StatusModel, CopyLogJoinsTheLinesWithoutAFinalLineFeed) {
    EXPECT_EQ(StatusModel::logText({"a", "b", "c"}), "a\nb\nc");
    EXPECT_EQ(StatusModel::logText({"only"}), "only");
    EXPECT_EQ(StatusModel::logText({}), "");
}

TEST(StatusModel, TellsTheViewOnlyOfRealChanges) {
    StatusModel model;
    int redraws = 0;
    model.setOnChange([&] { ++redraws; });
    model.setPhase(StatusModel::Starting{"Starting Code…", std::nullopt});
    EXPECT_EQ(redraws, 0) << "the phase it starts with";
    model.setPhase(StatusModel::Starting{"Restarting Code…", "Trying again in 0.5 seconds."});
    // Equal to the phase already set, so it must not count as a change.
    model.setPhase(StatusModel::Starting{"Restarting Code…", "Trying again in 0.5 seconds."});
    EXPECT_EQ(redraws, 1);
    model.setPhase(StatusModel::Failed{"m", {"a"}});
    // The message is the same but the log has grown, which is a change. With the two calls around
    // it, the count goes from 1 to 4.
    model.setPhase(StatusModel::Failed{"m", {"a", "b"}});
    model.setPhase(StatusModel::Hidden{});
    EXPECT_EQ(redraws, 4);
}

TEST(WindowFrame, ReadsWhatItWritesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<WindowFrame> expected;
    };
    // A size that is too small is raised to 720 by 480, while zero, negative or above 32768 is
    // refused. Spacing and word order must match exactly, and a position may be negative but has a
    // limit too.
    const Case cases[] = {
        {"1280 820", WindowFrame{1280, 820, false}},
        {"1500 900 maximized", WindowFrame{1500, 900, true}},
        {"300 200", WindowFrame{720, 480, false}},
        {"32768 32768", WindowFrame{32768, 32768, false}},
        {"32769 800", std::nullopt},
        {"0 800", std::nullopt},
        {"-5 800", std::nullopt},
        {"1280", std::nullopt},
        {"1280 820 ", std::nullopt},
        {"1280  820", std::nullopt},
        {"1280 820 minimized", std::nullopt},
        {"1280 820 at 100 -80", WindowFrame{1280, 820, false, ScreenPoint{100, -80}}},
        {"1500 900 maximized at 0 0", WindowFrame{1500, 900, true, ScreenPoint{0, 0}}},
        {"1280 820 at 100", std::nullopt},
        {"1280 820 at 100 80 ", std::nullopt},
        {"1280 820 at 40000 80", std::nullopt},
        {"1280 820 at 100 80 maximized", std::nullopt},
        {"1280x820", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = WindowFrame::parse(c.text);
        EXPECT_EQ(parsed, c.expected);
        if (parsed && parsed->width >= WindowFrame::minimumWidth) {
            // Writing a parsed frame and reading it again must lose nothing, the maximized state
            // and position included.
            EXPECT_EQ(WindowFrame::parse(parsed->text()), parsed);
        }
    }
}

} // namespace
