/*
 * Checks how the environment, the resources folder and the files on disk decide which core is
 * launched, or which error message the user gets instead. Most cases run against FakeFiles, which
 * answers the locator's file queries from two sets and logs the executables it was asked for, so
 * no real installation matters. The local locate helper folds a result and a thrown error into one
 * Outcome, which lets a single table hold both. The last two tests use real files in the temporary
 * folder, to check the system queries and the handling of a folder in the core's place.
 */
#include "launch/CoreLocator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// A file system of named executables and files; remembers which paths were asked about.
struct FakeFiles {
    std::set<std::string> executables;
    std::set<std::string> files;
    // Filled in the order of the questions; fileExists queries are not logged.
    std::vector<std::string> askedExecutable;

    // The returned functions hold a pointer to this object, so it must outlive them and stay where
    // it is. The first answers isExecutableFile, the second fileExists; an executable also counts
    // as an existing file, so a row need not list it twice.
    FileQueries queries() {
        return {
            [this](const std::string& path) {
                askedExecutable.push_back(path);
                return executables.contains(path);
            },
            [this](const std::string& path) { return files.contains(path) || executables.contains(path); }};
    }
};

using Outcome = std::variant<CoreSource, std::string>;

// Takes the fake by reference, so that the log of asked paths is still there for the caller after
// the locator is done. Exceptions other than CoreLocatorError pass through and fail the test.
Outcome locate(const Environment& environment, const std::optional<fs::path>& resources, FakeFiles& files) {
    try {
        return CoreLocator::locate(environment, resources, files.queries());
    } catch (const CoreLocatorError& error) {
        return error.message();
    }
}

CoreSource binary(fs::path executable, fs::path webDir) {
    return {CoreSource::Binary{executable, webDir}};
}

CoreSource denoTask(fs::path deno, fs::path repo, std::optional<fs::path> webDir = std::nullopt) {
    return {CoreSource::DenoTask{deno, repo, webDir}};
}

const std::string coreMissing = "The core is missing from the app (ostrel-code-core). Build the app with "
                                "scripts/build.sh, or set OSTREL_CODE_CORE_BIN or OSTREL_CODE_DEV=1 for "
                                "development.";
const std::string denoMissing = "Deno was not found. Install it or set OSTREL_CODE_DENO.";

} // namespace

TEST(CoreLocator, DecidesFromEnvironmentResourcesAndFiles) {
    // Rows without OSTREL_CODE_REPO expect this folder as the repository, and it depends on the
    // checkout, so it is asked for here and not written into the table.
    const fs::path root = CoreLocator::sourceRepoRoot();
    // Relative paths in the environment are expected to resolve against the folder the test
    // happens to run in.
    const fs::path cwd = fs::current_path();
    const std::string shippedCore = "/res/ostrel-code-core";
    const std::string rootDenoJSON = (root / "deno.json").string();
    struct Case {
        const char* name;
        Environment environment;
        std::optional<fs::path> resources;
        std::set<std::string> executables;
        std::set<std::string> files;
        Outcome expected;
    };
    // Development mode needs OSTREL_CODE_DEV to be exactly "1"; "true", "0" and an empty value
    // keep the shipped mode even with a deno.json at hand. A named core that cannot run is an
    // error and not a reason to fall back: ./core is refused although the shipped core is
    // executable, and the message repeats the path as it was given. Folders come out normalized,
    // so "/w/" becomes "/w" and "web/./out" becomes web/out under the current directory.
    const Case cases[] = {
        {"shipped core in resources", {}, "/res", {shippedCore}, {}, binary(shippedCore, "/res/web")},
        {"core binary from the environment",
         {{"OSTREL_CODE_CORE_BIN", "/opt/core"}},
         "/res",
         {"/opt/core", shippedCore},
         {},
         binary("/opt/core", root / "web" / "dist")},
        {"web folder override in shipped mode",
         {{"OSTREL_CODE_CORE_BIN", "/opt/core"}, {"OSTREL_CODE_WEB_DIR", "/w/"}},
         std::nullopt,
         {"/opt/core"},
         {},
         binary("/opt/core", "/w")},
        {"relative web folder resolved against the current directory",
         {{"OSTREL_CODE_WEB_DIR", "web/./out"}},
         "/res",
         {shippedCore},
         {},
         binary(shippedCore, cwd / "web" / "out")},
        {"empty core binary counts as unset",
         {{"OSTREL_CODE_CORE_BIN", ""}},
         "/res",
         {shippedCore},
         {},
         binary(shippedCore, "/res/web")},
        {"empty web folder counts as unset",
         {{"OSTREL_CODE_WEB_DIR", ""}},
         "/res",
         {shippedCore},
         {},
         binary(shippedCore, "/res/web")},
        {"dev true is shipped mode",
         {{"OSTREL_CODE_DEV", "true"}},
         "/res",
         {shippedCore},
         {rootDenoJSON},
         binary(shippedCore, "/res/web")},
        {"dev 0 is shipped mode",
         {{"OSTREL_CODE_DEV", "0"}},
         "/res",
         {shippedCore},
         {rootDenoJSON},
         binary(shippedCore, "/res/web")},
        {"empty dev is shipped mode",
         {{"OSTREL_CODE_DEV", ""}},
         "/res",
         {shippedCore},
         {rootDenoJSON},
         binary(shippedCore, "/res/web")},
        {"core binary not executable",
         {{"OSTREL_CODE_CORE_BIN", "./core"}},
         "/res",
         {shippedCore},
         {"./core"},
         std::string("OSTREL_CODE_CORE_BIN is not an executable file: ./core")},
        {"no resources folder", {}, std::nullopt, {}, {}, std::string("The app has no resources folder.")},
        {"shipped core not executable", {}, "/res", {}, {shippedCore}, coreMissing},
        {"dev ignores the core binary",
         {{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_CORE_BIN", "/opt/core"}},
         "/res",
         {"/opt/core", shippedCore, "/usr/local/bin/deno"},
         {rootDenoJSON},
         denoTask("/usr/local/bin/deno", root)},
        {"dev passes a missing deno over",
         {{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "/repo"}, {"OSTREL_CODE_DENO", "/missing/deno"}},
         std::nullopt,
         {"/usr/local/bin/deno", "/home/u/.deno/bin/deno"},
         {"/repo/deno.json"},
         denoTask("/usr/local/bin/deno", "/repo")},
        {"dev prefers the named deno",
         {{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_DENO", "/tools/deno"}},
         std::nullopt,
         {"/tools/deno", "/opt/homebrew/bin/deno"},
         {rootDenoJSON},
         denoTask("/tools/deno", root)},
        {"dev falls back to the deno under HOME",
         {{"OSTREL_CODE_DEV", "1"}, {"HOME", "/home/u"}, {"OSTREL_CODE_WEB_DIR", "/w"}},
         std::nullopt,
         {"/home/u/.deno/bin/deno"},
         {rootDenoJSON},
         denoTask("/home/u/.deno/bin/deno", root, "/w")},
        {"dev with a relative repository",
         {{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "checkout/"}},
         std::nullopt,
         {"/opt/homebrew/bin/deno"},
         {(cwd / "checkout" / "deno.json").string()},
         denoTask("/opt/homebrew/bin/deno", cwd / "checkout")},
        {"dev without deno.json in the named repository",
         {{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "checkout/"}},
         std::nullopt,
         {"/usr/local/bin/deno"},
         {rootDenoJSON},
         "No deno.json in " + (cwd / "checkout").string() +
             ". Set OSTREL_CODE_REPO to the repository folder."},
        {"dev without deno.json in the build's checkout",
         {{"OSTREL_CODE_DEV", "1"}},
         std::nullopt,
         {"/usr/local/bin/deno"},
         {},
         "No deno.json in " + root.string() + ". Set OSTREL_CODE_REPO to the repository folder."},
        {"dev without any deno",
         {{"OSTREL_CODE_DEV", "1"}, {"HOME", "/home/u"}},
         "/res",
         {shippedCore},
         {rootDenoJSON},
         denoMissing},
    };
    // Development rows follow the same idea of no silent fallback: without deno.json the locator
    // stops although a deno is present, and without a deno it stops although the shipped core is.
    // A named deno that is missing is merely passed over, though. In that row the one under
    // /home/u is not expected, since HOME is not set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row, so that neither files nor the log carry over.
        FakeFiles files{c.executables, c.files, {}};
        EXPECT_EQ(locate(c.environment, c.resources, files), c.expected);
    }
}

TEST(CoreLocator, TriesTheDenoCandidatesInOrder) {
    struct Case {
        Environment environment;
        std::vector<std::string> expected;
    };
    // An empty HOME adds no candidate, just like an unset one; otherwise a path such as
    // /.deno/bin/deno would be tried. The named "d" goes first and is asked about as written, not
    // made absolute.
    const Case cases[] = {
        {{{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "/repo"}},
         {"/opt/homebrew/bin/deno", "/usr/local/bin/deno"}},
        {{{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "/repo"}, {"HOME", ""}},
         {"/opt/homebrew/bin/deno", "/usr/local/bin/deno"}},
        {{{"OSTREL_CODE_DEV", "1"}, {"OSTREL_CODE_REPO", "/repo"}, {"OSTREL_CODE_DENO", "d"}, {"HOME", "/h"}},
         {"d", "/opt/homebrew/bin/deno", "/usr/local/bin/deno", "/h/.deno/bin/deno"}},
    };
    for (const auto& c : cases) {
        // deno.json has to exist, or the locator would stop before looking for a deno. No
        // executable exists, so it has to walk through the whole list.
        FakeFiles files{{}, {"/repo/deno.json"}, {}};
        EXPECT_EQ(locate(c.environment, std::nullopt, files), Outcome(denoMissing));
        // Equality of the full log also shows that no candidate is asked about twice and that
        // development mode does not ask for a core binary.
        EXPECT_EQ(files.askedExecutable, c.expected);
    }
}

TEST(CoreLocator, SystemFileQueries) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const auto folder = fs::temp_directory_path() / ("locator-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "tool") << "#!/bin/sh\n";
    std::ofstream(folder / "plain") << "text\n";
    // Permissions are set outright, because a newly written file has no execute bit and its other
    // bits depend on the umask.
    fs::permissions(folder / "tool", fs::perms::owner_all);
    fs::permissions(folder / "plain", fs::perms::owner_read | fs::perms::owner_write);

    const auto files = FileQueries::system();
    struct Case {
        fs::path path;
        bool executable;
        bool exists;
    };
    // The folder itself is the telling row: it exists and carries the execute bit, yet it must not
    // pass as an executable file. A bare check of the access bits would let it through.
    const Case cases[] = {
        {folder / "tool", true, true},
        {folder / "plain", false, true},
        {folder, false, true},
        {folder / "missing", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files.isExecutableFile(c.path.string()), c.executable);
        EXPECT_EQ(files.fileExists(c.path.string()), c.exists);
    }
    fs::remove_all(folder);
}

// A folder has the execute bit but is no program: named by the variable or lying where the shipped core
// belongs, it is refused with the same messages as any other file that cannot run.
TEST(CoreLocator, RefusesAFolderAsTheCore) {
    const auto resources = fs::temp_directory_path() / ("locator-folder-" + std::to_string(::getpid()));
    // Creates a folder under the very name of the shipped core, so both ways to the core, by
    // variable and by resources, lead to it.
    fs::create_directories(resources / CoreLocator::binaryName);
    const auto folder = (resources / CoreLocator::binaryName).string();

    const auto locateOnDisk = [&](const Environment& environment) -> Outcome {
        try {
            // No queries are passed here, so the locator uses its default ones and looks at the
            // real disk.
            return CoreLocator::locate(environment, resources);
        } catch (const CoreLocatorError& error) {
            return error.message();
        }
    };
    EXPECT_EQ(locateOnDisk({{"OSTREL_CODE_CORE_BIN", folder}}),
              Outcome("OSTREL_CODE_CORE_BIN is not an executable file: " + folder));
    EXPECT_EQ(locateOnDisk({}), Outcome(coreMissing));
    fs::remove_all(resources);
}
