/*
 * Checks that trimming a context menu drops the engine's own actions and leaves single separators
 * only between entries that stay. The trimmer answers with positions in the menu it was given,
 * which the table test turns back into text and the last test compares directly.
 */
#include "app/windows/ContextMenuTrim.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;

namespace {

using enum ContextMenuEntry;

// Writes a menu as text, one letter an entry, so that a table row shows the whole menu.
std::string written(const std::vector<ContextMenuEntry>& menu, const std::vector<std::size_t>& positions) {
    std::string text;
    for (const auto position : positions) {
        // X marks an engine action that was kept. No expected text contains one, so a leaked
        // action shows in the failure.
        text += menu[position] == separator ? '-' : menu[position] == other ? 'o' : 'X';
    }
    return text;
}

TEST(ContextMenuTrim, RemovesEngineActionsAndTidiesSeparators) {
    struct Case {
        std::vector<ContextMenuEntry> menu;
        std::string kept;
    };
    const Case cases[] = {
        // Copy, Look Up with stray separators.
        {{separator, other, separator, separator, other, separator}, "o-o"},
        {{goBack, goForward, reload, separator, other, separator, inspectElement}, "o"},
        {{openLinkInNewWindow, downloadLinkedFile, separator, openImageInNewWindow, downloadImage, separator,
          other},
         "o"},
        {{other, separator, openFrameInNewWindow, openMediaInNewWindow, downloadMedia, separator, other},
         "o-o"},
        {{other, separator, other, separator, separator, separator, other}, "o-o-o"},
        {{separator, separator}, ""},
        {{reload, inspectElement}, ""},
        {{}, ""},
        {{other}, "o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(written(c.menu, ContextMenuTrim::kept(c.menu)), c.kept);
    }
}

TEST(ContextMenuTrim, KeepsThePositionsOfTheEntriesThatStay) {
    // Positions count in the untrimmed menu. Reload at 2 goes, the separators at 0 and 6 fall at
    // the edges, and of the pair at 3 and 4 the first stays.
    const std::vector<ContextMenuEntry> menu{separator, other, reload,   separator,
                                             separator, other, separator};
    EXPECT_EQ(ContextMenuTrim::kept(menu), (std::vector<std::size_t>{1, 3, 5}));
}

} // namespace
