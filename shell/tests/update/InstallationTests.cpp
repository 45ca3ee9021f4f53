/*
 * Checks how an installation is found, classified, judged fit for replacement, exchanged with a
 * new tree and cleaned up after. Every test works in a temporary folder of its own, mostly on
 * trees from writeInstallation that are then damaged in one respect. Tables of cases pair such a
 * change with the expected verdict, and snapshots show that an exchange moved whole trees. Where
 * another user's files are needed the outcome depends on running as root, and the tests allow for
 * both.
 */
#include "support/ReleaseFixtures.hpp"
#include "support/TemporaryFolder.hpp"
#include "update/Installation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Gives a file to a user that no file of the test belongs to; only root can.
bool giveToAnotherUser(const std::filesystem::path& path) {
    // lchown changes a link itself and not its target, and a group of -1 leaves the group alone.
    // Callers must use the result, since without the privilege the path keeps its owner.
    return ::lchown(path.c_str(), 4242, static_cast<gid_t>(-1)) == 0;
}

} // namespace

TEST(Installation, OfExecutable) {
    TemporaryFolder folder;
    const auto root = folder.path() / "apps/ostrel-code";
    writeInstallation(root, 1);
    std::filesystem::create_symlink(root / "bin/ostrel-code", folder.path() / "launcher");
    // The file has to exist: the lookup below must fail because of where it lies, not because it
    // is missing.
    std::ofstream(root / "lib/ostrel-code/ostrel-code");

    EXPECT_EQ(Installation::ofExecutable(root / "bin/ostrel-code")->root(), root);
    EXPECT_EQ(Installation::ofExecutable(folder.path() / "launcher")->root(), root) << "links are followed";
    EXPECT_EQ(Installation::ofExecutable(root / "lib/ostrel-code/ostrel-code"), std::nullopt);
    EXPECT_EQ(Installation::ofExecutable(root / "bin/missing"), std::nullopt);
    // std::filesystem compares "x/" and "x" as different paths, so this holds only if the trailing
    // slash is dropped.
    EXPECT_EQ(Installation(root.string() + "/").root(), root);
}

// The stage and the prefix both lack the marker and differ in one thing, a CMakeCache.txt in the
// parent folder. That alone separates a development build from an unknown installation. /usr/local
// lies under /usr but must not be taken for a system package.
TEST(Installation, KindOf) {
    TemporaryFolder folder;
    writeInstallation(folder.path() / "apps/ostrel-code", 1);
    writeInstallation(folder.path() / "build/stage", 1);
    std::filesystem::remove(folder.path() / "build/stage" / Installation::marker);
    std::ofstream(folder.path() / "build/CMakeCache.txt");
    writeInstallation(folder.path() / "prefix", 1);
    std::filesystem::remove(folder.path() / "prefix" / Installation::marker);
    struct Case {
        std::optional<Installation> installation;
        InstallationKind expected;
    };
    const Case cases[] = {
        {Installation(folder.path() / "apps/ostrel-code"), InstallationKind::direct},
        {Installation("/usr"), InstallationKind::systemPackage},
        {Installation("/usr/local"), InstallationKind::other},
        {Installation(folder.path() / "build/stage"), InstallationKind::developmentBuild},
        {Installation(folder.path() / "prefix"), InstallationKind::other},
        {std::nullopt, InstallationKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installation ? c.installation->root().string() : "no installation");
        EXPECT_EQ(Installation::kindOf(c.installation), c.expected);
    }
}

TEST(Installation, RefusesWhatItMustNotReplace) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool refused;
    };
    // Each change is applied to a complete installation, so the first case, which changes nothing,
    // proves that the others are refused for their change alone.
    const Case cases[] = {
        {"a directly distributed installation", [](const auto&) {}, false},
        {"no marker, as a system package or a build folder",
         [](const auto& root) { std::filesystem::remove(root / Installation::marker); }, true},
        {"a folder as the marker",
         [](const auto& root) {
             // The name still exists after this, but as a folder, so a check for mere existence
             // would wrongly pass.
             std::filesystem::remove(root / Installation::marker);
             std::filesystem::create_directory(root / Installation::marker);
         },
         true},
        {"missing", [](const auto& root) { std::filesystem::remove_all(root); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name, which keeps the cases apart. It must be unique
        // and contain no slash.
        const auto root = folder.path() / c.name;
        writeInstallation(root, 1);
        c.change(root);
        EXPECT_EQ(Installation(root).refusal().has_value(), c.refused);
    }
}

TEST(Installation, RefusesAnotherUsersInstallation) {
    TemporaryFolder folder;
    const auto root = folder.path() / "ostrel-code";
    writeInstallation(root, 1);
    // Only the top folder changes hands; the files in it still belong to the test's user. Its
    // owner alone has to be enough for a refusal.
    if (!giveToAnotherUser(root)) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    EXPECT_TRUE(Installation(root).refusal());
}

TEST(Installation, ProblemOfANewTree) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool complete;
    };
    const Case cases[] = {
        {"complete", [](const auto&) {}, true},
        {"no program", [](const auto& tree) { std::filesystem::remove(tree / "bin/ostrel-code"); }, false},
        {"program not executable",
         [](const auto& tree) {
             std::filesystem::permissions(tree / "bin/ostrel-code", std::filesystem::perms(0644));
         },
         false},
        {"program is a link",
         [](const auto& tree) {
             // The link leads to a real, executable program, so a check that follows links would
             // find nothing wrong.
             std::filesystem::rename(tree / "bin/ostrel-code", tree / "bin/real");
             std::filesystem::create_symlink("real", tree / "bin/ostrel-code");
         },
         false},
        {"no marker", [](const auto& tree) { std::filesystem::remove(tree / Installation::marker); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = folder.path() / c.name;
        writeInstallation(tree, 2);
        c.change(tree);
        // problem() returns a value when something is wrong, so a complete tree is one without a
        // value.
        EXPECT_EQ(!Installation::problem(tree).has_value(), c.complete);
    }
    // Uses the tree that the case named "complete" left behind. Its target is faultless, so only
    // the link itself can be the problem.
    std::filesystem::create_symlink(folder.path() / "complete", folder.path() / "link");
    EXPECT_TRUE(Installation::problem(folder.path() / "link")) << "a link is not a folder of its own";
}

TEST(Installation, ExchangeSwapsTheTwoTrees) {
    TemporaryFolder folder;
    const Installation installation(folder.path() / "ostrel-code");
    writeInstallation(installation.root(), 1);
    const auto updateFolder = installation.makeUpdateFolder();
    // The update folder is made beside the installation, in the same parent folder.
    EXPECT_EQ(updateFolder.parent_path(), folder.path());
    const auto tree = updateFolder / "tree/ostrel-code";
    writeInstallation(tree, 2);
    // Both records are taken before the exchange; afterwards each must turn up at the other's
    // path.
    const auto newTree = snapshot(tree);
    const auto oldTree = snapshot(installation.root());

    installation.exchange(tree);
    EXPECT_EQ(snapshot(installation.root()), newTree);
    EXPECT_EQ(snapshot(tree), oldTree);

    // The path now holds build 1, the old tree. With it gone there is nothing to exchange with,
    // and the failed call must leave build 2 in place.
    std::filesystem::remove_all(tree);
    EXPECT_THROW(installation.exchange(tree), std::system_error);
    EXPECT_EQ(snapshot(installation.root()), newTree);
}

TEST(Installation, RemovesOnlyItsOwnLeftovers) {
    TemporaryFolder folder;
    const Installation installation(folder.path() / "ostrel-code");
    writeInstallation(installation.root(), 1);
    // Two leftovers to be removed: the first is empty, the second holds a tree, so removal has to
    // be recursive.
    const auto first = installation.makeUpdateFolder();
    const auto second = installation.makeUpdateFolder();
    writeInstallation(second / "tree/ostrel-code", 0);
    std::filesystem::create_directories(folder.path() / "elsewhere");

    // The names that count are ".ostrel-code.update-" plus exactly six characters. "abc" has three
    // and "abcdefg" seven, while "link00" and "file00" have six and are spared only for what they
    // are.
    const std::string kept[] = {
        ".ostrel-code.update-abc", // not mkdtemp's length
        ".ostrel-code.update-abcdefg",
        ".other.update-abcdef", // another installation's
        "ostrel-code.update-abcdef",
        ".ostrel-code.update-link00", // a link, even to a folder
        ".ostrel-code.update-file00", // a file
    };
    for (const auto& name : kept) {
        std::filesystem::create_directory(folder.path() / name);
    }
    // The loop made every name a folder, so these two are removed first and then made again as a
    // link and a file.
    std::filesystem::remove(folder.path() / ".ostrel-code.update-link00");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere",
                                              folder.path() / ".ostrel-code.update-link00");
    std::filesystem::remove(folder.path() / ".ostrel-code.update-file00");
    std::ofstream(folder.path() / ".ostrel-code.update-file00");
    // Name and type both fit here, so only the owner can save this folder.
    const auto othersFolder = folder.path() / ".ostrel-code.update-other0";
    std::filesystem::create_directory(othersFolder);
    const bool othersKept = giveToAnotherUser(othersFolder);

    // Without root the last folder still belongs to the test's user and is removed with the other
    // two, making 3. As root it was given away and stays, making 2.
    EXPECT_EQ(installation.removeLeftovers(), othersKept ? 2u : 3u);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    for (const auto& name : kept) {
        // symlink_status looks at the link itself, so the check does not pass or fail on the
        // link's target.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder.path() / name))) << name;
    }
    EXPECT_EQ(std::filesystem::exists(othersFolder), othersKept);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "elsewhere"));
    // Seven paths below the root plus the entry for the root itself.
    EXPECT_EQ(snapshot(installation.root()).size(), 8u);
    EXPECT_EQ(installation.removeLeftovers(), 0u);
}
