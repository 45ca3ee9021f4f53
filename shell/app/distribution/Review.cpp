/*
 * Keeps the review form's content, sends it and words the result. Setters announce a change to the
 * view, send() posts the fields, and answered() stores the outcome from which the message and the
 * done texts are derived. Whether the form is acceptable is worked out afresh from the fields on
 * each call, so it cannot lag behind the typing. The sent flag lives in the settings and therefore
 * still blocks a second send after a restart.
 */
#include "app/distribution/Review.hpp"

#include "base/Localized.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"

#include <chrono>

namespace ostrel {

namespace {

constexpr std::chrono::seconds requestTimeout{20};

} // namespace

std::shared_ptr<Review> Review::make(App app, Services services) {
    return std::shared_ptr<Review>(new Review(std::move(app), std::move(services)));
}

Review::Review(App app, Services services) : app_(std::move(app)), services_(std::move(services)) {}

void Review::changed() {
    if (onChange_) {
        onChange_();
    }
}

void Review::setRating(int rating) {
    // Equal values are not announced, here and in the other setters, so a view that writes back
    // the value it was just shown does not set off an endless round of changes.
    if (rating != rating_) {
        rating_ = rating;
        changed();
    }
}

void Review::setName(std::string name) {
    if (name != name_) {
        name_ = std::move(name);
        changed();
    }
}

void Review::setText(std::string text) {
    if (text != text_) {
        text_ = std::move(text);
        changed();
    }
}

bool Review::reviewSent() const {
    // A setting that was never written counts as not sent.
    return services_.settings.boolean(SettingsKey::reviewSent).value_or(false);
}

std::optional<ReviewForm::Field> Review::problem() const {
    return ReviewForm::problem(rating_, name_, text_);
}

bool Review::canSend() const {
    return !reviewSent() && !isSending_ && !problem();
}

void Review::send() {
    if (!canSend()) {
        return;
    }
    // Set and announced before the request goes out: canSend() is false from here on, so a second
    // send() returns at once and the view can show the wait.
    isSending_ = true;
    changed();
    // The body is built from the fields as they are now. The setters still work during the wait,
    // but such edits are not part of this request.
    SitePost::Request request{ReviewForm::endpoint(),
                              ReviewForm::body(services_.install(), app_.version, app_.system, rating_, name_,
                                               text_, app_.language),
                              {"Content-Type: application/json", "Accept: application/json"},
                              requestTimeout};
    services_.site.post(std::move(request),
                        [weak = weak_from_this()](std::optional<SitePost::Answer> answer) {
                            // An answer that comes after the review is gone is dropped, and
                            // nothing is recorded.
                            if (const auto self = weak.lock()) {
                                self->answered(answer);
                            }
                        });
}

void Review::answered(const std::optional<SitePost::Answer>& answer) {
    // No answer at all goes through the same conversion, as an absent status with an empty body,
    // so a failed connection also gives an outcome to show.
    outcome_ = answer ? ReviewForm::outcome(static_cast<int>(answer->status), answer->body)
                      : ReviewForm::outcome(std::nullopt, {});
    if (outcome_->isDone()) {
        // Stored before the callback, whose listener reads reviewSent() to update the menu. At
        // that moment the typed fields are still filled and isSending_ is still true.
        services_.settings.set(SettingsKey::reviewSent, true);
        if (onSentChange_) {
            onSentChange_();
        }
        // Cleared directly and not through the setters, so that the view hears one change at the
        // end, with the form empty and the sending over, and no half-cleared state between.
        rating_ = 0;
        name_.clear();
        text_.clear();
    }
    isSending_ = false;
    changed();
}

std::optional<std::string> Review::message() const {
    // Nothing to say before the first answer of this run.
    return outcome_ ? message(*outcome_) : std::nullopt;
}

std::optional<std::string> Review::message(const ReviewForm::Outcome& outcome) {
    using Outcome = ReviewForm::Outcome;
    using Field = ReviewForm::Field;
    const std::string_view site = FamilySite::siteName();
    // The field is optional. When it is absent, none of the three comparisons below matches, and
    // the general message shows "-" in its place.
    if (const auto* invalid = std::get_if<Outcome::Invalid>(&outcome.value)) {
        if (invalid->field == Field::rating) {
            return localized("Choose 1 to 5 stars.");
        }
        if (invalid->field == Field::name) {
            return localized("The name to show must be 2 to 60 characters, on one line.");
        }
        if (invalid->field == Field::text) {
            return localized("The review must be 20 to 800 characters.");
        }
        // A field the user cannot change: named as the site named it.
        return localized("%1 did not accept the review (%2). Please try again later.", site,
                         invalid->field ? ReviewForm::rawValue(*invalid->field) : "-");
    }
    if (std::holds_alternative<Outcome::TooMany>(outcome.value)) {
        return localized("Too many reviews were sent from this network. Please try again later; what you "
                         "wrote stays here.");
    }
    if (std::holds_alternative<Outcome::Unreachable>(outcome.value)) {
        return localized("%1 could not be reached. Please try again later; what you wrote stays here.", site);
    }
    // What remains are the outcomes shown by the done view, which has its own heading and detail.
    return std::nullopt;
}

std::optional<std::string> Review::lengthHint() const {
    // Measured on the cleaned text, as are the counter and the upper limit, so the three agree:
    // with a minimum of 20, a length of 19 gives the hint and 20 does not.
    if (ReviewForm::length(ReviewForm::cleanText(text_)) >= ReviewForm::textLength.lower) {
        return std::nullopt;
    }
    return localized("At least %1 characters", std::to_string(ReviewForm::textLength.lower));
}

std::string Review::counter() const {
    return std::to_string(ReviewForm::length(ReviewForm::cleanText(text_))) + " / " +
           std::to_string(ReviewForm::textLength.upper);
}

bool Review::isTooLong() const {
    // The limit itself is allowed: with 800 as the upper limit, 800 characters pass and 801 are
    // too long.
    return ReviewForm::length(ReviewForm::cleanText(text_)) > ReviewForm::textLength.upper;
}

std::string Review::doneHeading() const {
    // True only if the last answer of this run accepted the review. After a restart outcome_ is
    // empty although the setting says sent, and the texts for an existing review are used, here
    // and in doneDetail().
    const bool sent = outcome_ && std::holds_alternative<ReviewForm::Outcome::Sent>(outcome_->value);
    return sent ? localized("Thank you for your review") : localized("Review Sent");
}

std::string Review::doneDetail() const {
    const bool sent = outcome_ && std::holds_alternative<ReviewForm::Outcome::Sent>(outcome_->value);
    return sent ? localized("It appears on %1 once it is checked.", FamilySite::siteName())
                : localized("You've already reviewed Ostrel Code from this installation. Each installation "
                            "can send one review.");
}

} // namespace ostrel
