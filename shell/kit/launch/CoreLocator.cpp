/*
 * Decides how the core is started from environment variables, an optional resources folder and the
 * two file checks the caller passes in. locate reads the web folder override first, then takes one
 * of two branches: development gives a Deno task in a checkout, shipped gives a binary with its
 * web folder. Both branches throw CoreLocatorError when a check fails, so the executable in a
 * returned CoreSource passed its check at that moment. Web folders are passed on unchecked.
 */
#include "launch/CoreLocator.hpp"

#include "BuildConfig.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace ostrel {

namespace {

// A path the way the user meant it: a relative value resolved against the current directory, without
// "." or ".." components or a trailing separator, so that messages quote a clean absolute path.
std::filesystem::path absolutePath(const std::string& value) {
    std::error_code error;
    auto path = std::filesystem::absolute(value, error);
    if (error) {
        // Without a usable current directory the value is kept as given, so the result can still
        // be relative.
        path = value;
    }
    path = path.lexically_normal();
    // Normalizing works on the text alone and keeps a trailing separator: "/a/b/../c/" becomes
    // "/a/c/", whose file name is empty, and parent_path then gives "/a/c". The root "/" has no
    // relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

CoreSource locateShipped(const Environment& environment,
                         const std::optional<std::filesystem::path>& bundleResources,
                         const std::optional<std::filesystem::path>& webOverride, const FileQueries& files) {
    // This variable wins over the bundle, so the resources folder may be absent here. A bad value
    // throws instead of trying the bundle.
    if (const auto coreBin = setValue(environment, "OSTREL_CODE_CORE_BIN")) {
        if (!files.isExecutableFile(*coreBin)) {
            throw CoreLocatorError("OSTREL_CODE_CORE_BIN is not an executable file: " + *coreBin);
        }
        return {CoreSource::Binary{absolutePath(*coreBin),
                                   webOverride.value_or(CoreLocator::sourceRepoRoot() / "web" / "dist")}};
    }
    if (!bundleResources) {
        throw CoreLocatorError("The app has no resources folder.");
    }
    const auto candidate = *bundleResources / CoreLocator::binaryName;
    if (!files.isExecutableFile(candidate.string())) {
        throw CoreLocatorError("The core is missing from the app (" + std::string(CoreLocator::binaryName) +
                               "). Build the app with scripts/build.sh, or set OSTREL_CODE_CORE_BIN or "
                               "OSTREL_CODE_DEV=1 for development.");
    }
    return {CoreSource::Binary{candidate, webOverride.value_or(*bundleResources / "web")}};
}

CoreSource locateDevelopment(const Environment& environment,
                             const std::optional<std::filesystem::path>& webOverride,
                             const FileQueries& files) {
    const auto repoValue = setValue(environment, "OSTREL_CODE_REPO");
    const auto repoRoot = repoValue ? absolutePath(*repoValue) : CoreLocator::sourceRepoRoot();
    if (!files.fileExists((repoRoot / "deno.json").string())) {
        throw CoreLocatorError("No deno.json in " + repoRoot.string() +
                               ". Set OSTREL_CODE_REPO to the repository folder.");
    }

    std::vector<std::string> candidates;
    // The order is the priority. Unlike OSTREL_CODE_CORE_BIN, a value here that is not executable
    // is passed over and the next candidate is tried.
    if (const auto deno = setValue(environment, "OSTREL_CODE_DENO")) {
        candidates.push_back(*deno);
    }
    candidates.emplace_back("/opt/homebrew/bin/deno");
    candidates.emplace_back("/usr/local/bin/deno");
    if (const auto home = setValue(environment, "HOME")) {
        candidates.push_back(*home + "/.deno/bin/deno");
    }
    for (const auto& candidate : candidates) {
        if (files.isExecutableFile(candidate)) {
            return {CoreSource::DenoTask{absolutePath(candidate), repoRoot, webOverride}};
        }
    }
    throw CoreLocatorError("Deno was not found. Install it or set OSTREL_CODE_DENO.");
}

} // namespace

FileQueries FileQueries::system() {
    return {
        [](const std::string& path) {
            struct stat status {};
            // For a directory, X_OK means it may be searched, so access alone would accept one;
            // S_ISREG rules that out. stat follows symbolic links, so a link to an executable file
            // counts.
            return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                   ::access(path.c_str(), X_OK) == 0;
        },
        [](const std::string& path) {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0;
        },
    };
}

namespace CoreLocator {

std::filesystem::path sourceRepoRoot() {
    return std::filesystem::path(buildconfig::sourceRoot);
}

CoreSource locate(const Environment& environment, const std::optional<std::filesystem::path>& bundleResources,
                  const FileQueries& files) {
    std::optional<std::filesystem::path> webOverride;
    if (const auto webDir = setValue(environment, "OSTREL_CODE_WEB_DIR")) {
        webOverride = absolutePath(*webDir);
    }
    // The text must be exactly "1": an unset variable, "0" and "true" all lead to the shipped
    // branch.
    if (setValue(environment, "OSTREL_CODE_DEV") == "1") {
        return locateDevelopment(environment, webOverride, files);
    }
    return locateShipped(environment, bundleResources, webOverride, files);
}

} // namespace CoreLocator

} // namespace ostrel
