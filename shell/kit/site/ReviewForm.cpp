/*
 * Cleans and checks a review, writes it as JSON and turns the site's reply into an Outcome. Run
 * problem before body: body cleans the name and text in the same way but does not check their
 * limits or the rating. When the site refuses a field, outcome maps the field's name back through
 * fieldNames.
 */
#include "site/ReviewForm.hpp"

#include "base/UnicodeText.hpp"
#include "site/FamilySite.hpp"
#include "site/InstallPing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace ostrel::ReviewForm {

namespace {

// Each Field needs an entry, because rawValue uses the search result without testing for the end.
// body spells the same names out again as keys, so a changed name has to change in both places.
constexpr std::array<std::pair<Field, std::string_view>, 9> fieldNames{{
    {Field::install, "install"},
    {Field::product, "product"},
    {Field::platform, "platform"},
    {Field::version, "version"},
    {Field::os, "os"},
    {Field::rating, "rating"},
    {Field::name, "name"},
    {Field::text, "text"},
    {Field::lang, "lang"},
}};

// These three limits count graphemes, unlike those of the name and text, which count scalars.
constexpr std::size_t versionCharacters = 20;
constexpr std::size_t systemCharacters = 40;
constexpr std::size_t languageCharacters = 10;

} // namespace

std::string_view rawValue(Field field) {
    return std::find_if(fieldNames.begin(), fieldNames.end(),
                        [&](const auto& entry) { return entry.first == field; })
        ->second;
}

std::optional<Field> fieldFromRaw(std::string_view raw) {
    const auto found = std::find_if(fieldNames.begin(), fieldNames.end(),
                                    [&](const auto& entry) { return entry.second == raw; });
    return found == fieldNames.end() ? std::nullopt : std::optional(found->first);
}

bool Outcome::isDone() const {
    return std::holds_alternative<Sent>(value) || std::holds_alternative<AlreadySent>(value);
}

std::string endpoint() {
    return FamilySite::root() + "api/v1/reviews";
}

std::string cleanName(std::string_view name) {
    std::u32string words;
    bool inWord = false;
    for (const char32_t scalar : UnicodeText::scalars(name)) {
        if (UnicodeText::isWhiteSpaceOrNewline(scalar)) {
            inWord = false;
            continue;
        }
        // The space is added only when a next word begins, so none is left at either end: " Ada
        // Lovelace " becomes "Ada Lovelace".
        if (!inWord && !words.empty()) {
            words.push_back(U' ');
        }
        inWord = true;
        words.push_back(scalar);
    }
    return UnicodeText::fromScalars(words);
}

std::string cleanText(std::string_view text) {
    return UnicodeText::trimmed(text, UnicodeText::isWhiteSpaceOrNewline);
}

std::size_t length(std::string_view text) {
    return UnicodeText::scalars(text).size();
}

bool isValidName(std::string_view name) {
    const std::u32string cleaned = UnicodeText::scalars(cleanName(name));
    // The cleaned name is what counts: a tab between words is a space by now and passes, while "A
    // " has one scalar left and fails.
    return nameLength.contains(cleaned.size()) &&
           std::none_of(cleaned.begin(), cleaned.end(), UnicodeText::isControlOrFormat);
}

bool isValidText(std::string_view text) {
    return textLength.contains(length(cleanText(text)));
}

std::optional<Field> problem(int rating, std::string_view name, std::string_view text) {
    // The sign is tested first because the cast would turn -1 into a huge value.
    if (rating < 0 || !ratings.contains(static_cast<std::size_t>(rating))) {
        return Field::rating;
    }
    if (!isValidName(name)) {
        return Field::name;
    }
    if (!isValidText(text)) {
        return Field::text;
    }
    return std::nullopt;
}

std::string body(std::string_view install, std::string_view version, const OperatingSystemVersion& os,
                 int rating, std::string_view name, std::string_view text,
                 std::optional<std::string_view> language) {
    try {
        nlohmann::json object{
            {"install", install},
            {"product", FamilySite::product},
            {"platform", FamilySite::platform},
            {"version", UnicodeText::graphemePrefix(version, versionCharacters)},
            {"os", UnicodeText::graphemePrefix(InstallPing::systemVersion(os), systemCharacters)},
            {"rating", rating},
            {"name", cleanName(name)},
            {"text", cleanText(text)},
        };
        // A long tag is left out whole, while version and os are cut to fit; zh-Hant-TW has
        // exactly 10 characters and is still sent.
        if (language && !language->empty() && UnicodeText::graphemeCount(*language) <= languageCharacters) {
            object["lang"] = *language;
        }
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return {}; // text that is not UTF-8
    }
}

Outcome outcome(std::optional<int> status, std::string_view data) {
    if (!status) {
        return {Outcome::Unreachable{}};
    }
    switch (*status) {
    case 200:
    case 201:
        return {Outcome::Sent{}};
    case 400: {
        // With exceptions turned off, a body that does not parse becomes a discarded value, which
        // is no object, so the review counts as refused without a field.
        const auto answer = nlohmann::json::parse(data, nullptr, false);
        if (answer.is_object()) {
            const auto field = answer.find("field");
            if (field != answer.end() && field->is_string()) {
                // A name that is not in fieldNames gives no field either.
                return {Outcome::Invalid{fieldFromRaw(field->get<std::string>())}};
            }
        }
        return {Outcome::Invalid{}};
    }
    case 409:
        return {Outcome::AlreadySent{}};
    case 429:
        return {Outcome::TooMany{}};
    // A redirect or a server error such as 503 is treated like no answer at all.
    default:
        return {Outcome::Unreachable{}};
    }
}

} // namespace ostrel::ReviewForm
