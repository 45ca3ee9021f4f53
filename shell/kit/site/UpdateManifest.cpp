#include "site/UpdateManifest.hpp"

#include "base/JSONValue.hpp"
#include "base/URL.hpp"
#include "site/FamilySite.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ostrel {

namespace {

using nlohmann::json;

// Signals a manifest that does not decode; caught in decode() and never leaves this file.
struct Invalid {};

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string requiredText(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        throw Invalid{};
    }
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    return member(object, key) ? std::optional(requiredText(object, key)) : std::nullopt;
}

std::string checkedURL(std::string text) {
    const auto url = URL::parse(text);
    if (!url || !url->isWebAddress()) {
        throw Invalid{};
    }
    return text;
}

std::optional<std::string> optionalURL(const json& object, const char* key) {
    const auto text = optionalText(object, key);
    return text ? std::optional(checkedURL(*text)) : std::nullopt;
}

// A build written as 120.0 is the integer 120: some tools write every number with a fraction. Beyond
// 2^53 a double no longer holds every integer, so such a number could name another build than written.
std::optional<std::int64_t> wholeNumber(const json& value) {
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    if (!value.is_number_float()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    if (std::trunc(number) != number || std::fabs(number) > exactLimit) {
        return std::nullopt; // also NaN
    }
    return static_cast<std::int64_t>(number);
}

// A fraction, or a number beyond 64 bits, is the wrong type.
std::int64_t requiredBuild(const json& object) {
    const json* value = member(object, "build");
    if (value == nullptr) {
        throw Invalid{};
    }
    const auto build = value->is_number_float() ? wholeNumber(*value) : JSONValue::int64(*value);
    if (!build) {
        throw Invalid{};
    }
    return *build;
}

bool optionalFlag(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        throw Invalid{};
    }
    return value->get<bool>();
}

} // namespace

std::string UpdateManifest::url() {
    return FamilySite::root() + "updates/" + std::string(FamilySite::product) + "-" +
           std::string(FamilySite::platform) + ".json";
}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view text) {
    const json document = json::parse(text, nullptr, false);
    if (!document.is_object()) {
        return std::nullopt; // also a document that does not parse
    }
    try {
        UpdateManifest manifest;
        manifest.version = requiredText(document, "version");
        manifest.build = requiredBuild(document);
        manifest.download = checkedURL(requiredText(document, "download"));
        manifest.file = optionalURL(document, "file");
        manifest.notes = optionalURL(document, "notes");
        manifest.minimumOS = optionalText(document, "minimum_os");
        manifest.critical = optionalFlag(document, "critical");
        return manifest;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

bool UpdateManifest::isNewer(std::int64_t thanBuild, const std::optional<OperatingSystemVersion>& on) const {
    if (build <= thanBuild) {
        return false;
    }
    return !minimumOS || !on || !(*on < OperatingSystemVersion::parse(*minimumOS));
}

const std::string& UpdateManifest::downloadURL() const {
    return file ? *file : download;
}

} // namespace ostrel
