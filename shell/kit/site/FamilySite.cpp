/*
 * Builds the site links from a root that is fixed once per process and a folder picked from the
 * user's language tag. The page functions pass their language to localizedRoot, which asks folder
 * for a match and falls back to the bare root, so an unknown language gives the English address.
 * Links are joined as plain text without escaping, so page names and installation numbers must be
 * fit to stand in a URL as they are.
 */
#include "site/FamilySite.hpp"

#include "BuildConfig.hpp"
#include "base/URL.hpp"
#include "base/UnicodeText.hpp"

#include <algorithm>
#include <set>

namespace ostrel::FamilySite {

namespace {

bool isKnownFolder(std::string_view name) {
    return std::find(languageFolders.begin(), languageFolders.end(), name) != languageFolders.end();
}

// The root followed by the language folder and "/", or by nothing without a folder.
std::string localizedRoot(std::optional<std::string_view> language) {
    const auto found = folder(language);
    return found ? root() + *found + "/" : root();
}

} // namespace

const std::string& root() {
    // The environment is read on the first call only; a later change to the variable has no
    // effect, and coffee keeps a link built from this same value.
    static const std::string value = rootOverride(currentEnvironment()).value_or(buildconfig::siteRoot);
    return value;
}

std::optional<std::string> rootOverride(const Environment& environment) {
    const auto text = setValue(environment, std::string(rootVariable));
    // Links are made by appending to the root: without the final slash, a root ending in :8000
    // would give :8000code/help.
    if (!text || text->back() != '/') {
        return std::nullopt;
    }
    const auto url = URL::parse(*text);
    if (!url || !url->isWebAddress() || url->query() || url->fragment()) {
        return std::nullopt;
    }
    // Only a server on this machine: a variable in the environment must not send the user's update checks,
    // counts and links to another host.
    const std::string& host = url->host();
    if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") {
        return text;
    }
    return std::nullopt;
}

std::string_view siteName() {
    return buildconfig::siteName;
}

std::string_view supportAddress() {
    return buildconfig::supportAddress;
}

std::optional<std::string> folder(std::optional<std::string_view> language) {
    std::string text = UnicodeText::trimmed(language.value_or(""), UnicodeText::isWhiteSpace);
    std::replace(text.begin(), text.end(), '_', '-');
    text = UnicodeText::toLower(text);
    // pt_BR is pt-br by now and matches at once; de-CH is de-ch and goes on to the pieces.
    if (isKnownFolder(text)) {
        return text;
    }
    const auto pieces = UnicodeText::nonEmptyPieces(text, '-');
    if (pieces.empty()) {
        return std::nullopt;
    }
    const std::string_view first = pieces.front();
    if (first == "zh") {
        // zh-TW gives zh-hant by its region and zh-Hant-CN by its script; plain zh leaves this set
        // empty and gives zh-hans.
        const std::set<std::string_view> rest(pieces.begin() + 1, pieces.end());
        if (rest.contains("hant")) {
            return "zh-hant";
        }
        const bool traditionalRegion =
            std::any_of(traditionalChineseRegions.begin(), traditionalChineseRegions.end(),
                        [&](std::string_view region) { return rest.contains(region); });
        return traditionalRegion ? "zh-hant" : "zh-hans";
    }
    // Portuguese has one folder, so pt and pt-PT land there too.
    if (first == "pt") {
        return "pt-br";
    }
    // A piece holds no "-", so only the one-word folders can match here.
    if (isKnownFolder(first)) {
        return std::string(first);
    }
    return std::nullopt;
}

std::string appPage(std::string_view page, std::optional<std::string_view> language) {
    return localizedRoot(language) + std::string(product) + "/" + std::string(page);
}

std::string whatsNew(std::optional<std::string_view> language) {
    return appPage("whats-new", language);
}

std::string help(std::optional<std::string_view> language) {
    return appPage("help", language);
}

std::string support(std::optional<std::string_view> language) {
    return localizedRoot(language) + "support";
}

std::string privacy(std::optional<std::string_view> language) {
    return localizedRoot(language) + "privacy";
}

std::string reviewPage(std::string_view install, std::optional<std::string_view> language) {
    // The installation number follows the #, a part that browsers do not send when they request
    // the page.
    return localizedRoot(language) + std::string(product) + "/review#install=" + std::string(install);
}

std::string idea(std::string_view install, std::optional<std::string_view> language) {
    // The query has to come before the #, or it would become part of the fragment.
    return localizedRoot(language) + "ideas/new?app=" + std::string(product) +
           "#install=" + std::string(install);
}

const std::string& coffee() {
    static const std::string link = root() + "#coffee";
    return link;
}

const std::string& supportMail() {
    static const std::string link = "mailto:" + std::string(supportAddress()) + "?subject=Ostrel%20Code";
    return link;
}

} // namespace ostrel::FamilySite
