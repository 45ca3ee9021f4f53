/*
 * Checks the review form from its setters to the stored result, with a fake site in place of the
 * network. A test fills the form, calls send() and then has site_.deliver() hand over the answer,
 * so the state of a request on its way can be looked at in between. The result shows in the
 * message, the form's fields, the callback counters and the reviewSent key of a settings store in
 * a temporary folder. That store outlives the Review object, so a test can drop the object and see
 * what a later run would find.
 */
#include "FakeSite.hpp"
#include "app/distribution/Review.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

const std::string install = "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b";
const std::string goodText = "Fast, and it keeps out of my way.";

// The order of the members matters: store_ needs the path of folder_, and settings_ needs store_.
// review_ comes after all three, so it is destroyed before the things it was built on.
class ReviewTest : public ::testing::Test {
protected:
    // Builds the object on first use and keeps it until a test resets review_. The next call then
    // makes a new one with an empty form on the same store, so a sent flag written earlier still
    // counts. The two counters belong to the fixture and carry on across such a reset.
    Review& review() {
        if (!review_) {
            review_ = Review::make(app_, {site_.client, settings_, [] { return install; }});
            review_->setOnSentChange([this] { ++changes_; });
            review_->setOnChange([this] { ++redraws_; });
        }
        return *review_;
    }
    // A form that may be sent.
    Review& filled() {
        // The stray blanks and line breaks matter to the tests: the getters must give them back as
        // typed, while the request must carry "Ada Lovelace" and goodText without them.
        review().setRating(4);
        review().setName("  Ada \n Lovelace ");
        review().setText("\n" + goodText + "  ");
        return review();
    }

    // These values come back in the request body as version 1.4.2, os 12.8.1 and lang de.
    Review::App app_{"1.4.2", {12, 8, 1}, "de"};
    FakeSite site_;
    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    std::shared_ptr<Review> review_;
    int changes_ = 0;
    int redraws_ = 0;
    CapturedStandardError log_;
};

TEST_F(ReviewTest, SendsTheCleanedFormToTheSite) {
    filled().send();
    site_.deliver();
    ASSERT_EQ(site_.requests.size(), 1u);
    const auto& request = site_.requests[0];
    EXPECT_EQ(request.url, ReviewForm::endpoint());
    EXPECT_EQ(request.headers,
              (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(20));
    // Parsing first makes key order and spacing irrelevant, but a missing or additional key still
    // fails the comparison.
    EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json({{"install", install},
                                                                   {"lang", "de"},
                                                                   {"name", "Ada Lovelace"},
                                                                   {"os", "12.8.1"},
                                                                   {"platform", "linux"},
                                                                   {"product", "code"},
                                                                   {"rating", 4},
                                                                   {"text", goodText},
                                                                   {"version", "1.4.2"}}));
}

TEST_F(ReviewTest, EachAnswerGivesItsOutcomeMessageAndKeepsOrEmptiesTheForm) {
    const std::string site(FamilySite::siteName());
    struct Case {
        // nullopt means that no answer arrived at all, which must end the same way as a 500.
        std::optional<SitePost::Answer> reply;
        ReviewForm::Outcome outcome;
        std::optional<std::string> message;
        bool done;
        // Null in the rows that are not done. It is read only under c.done, because a std::string
        // must not be compared with a null pointer.
        const char* doneHeading;
    };
    using Outcome = ReviewForm::Outcome;
    using Field = ReviewForm::Field;
    // 200, 201 and 409 finish the review; the other rows keep the form for another try. A 400
    // names the refused field in its JSON body, and an unknown field, a body that is not JSON or
    // an empty one leaves the field unset, shown as "-". The 500 row names a field too, yet stays
    // Unreachable: the body counts only with a 400.
    const Case cases[] = {
        {SitePost::Answer{201, R"({"id":"r1"})"},
         {Outcome::Sent{}},
         std::nullopt,
         true,
         "Thank you for your review"},
        {SitePost::Answer{200, ""}, {Outcome::Sent{}}, std::nullopt, true, "Thank you for your review"},
        {SitePost::Answer{409, ""}, {Outcome::AlreadySent{}}, std::nullopt, true, "Review Sent"},
        {SitePost::Answer{429, ""},
         {Outcome::TooMany{}},
         "Too many reviews were sent from this network. Please try again later; what you wrote stays here.",
         false,
         nullptr},
        {SitePost::Answer{400, R"({"field":"rating"})"},
         {Outcome::Invalid{Field::rating}},
         "Choose 1 to 5 stars.",
         false,
         nullptr},
        {SitePost::Answer{400, R"({"field":"name"})"},
         {Outcome::Invalid{Field::name}},
         "The name to show must be 2 to 60 characters, on one line.",
         false,
         nullptr},
        {SitePost::Answer{400, R"({"field":"text"})"},
         {Outcome::Invalid{Field::text}},
         "The review must be 20 to 800 characters.",
         false,
         nullptr},
        {SitePost::Answer{400, R"({"field":"os"})"},
         {Outcome::Invalid{Field::os}},
         site + " did not accept the review (os). Please try again later.",
         false,
         nullptr},
        {SitePost::Answer{400, R"({"field":"mood"})"},
         {Outcome::Invalid{}},
         site + " did not accept the review (-). Please try again later.",
         false,
         nullptr},
        {SitePost::Answer{400, "Bad Request"},
         {Outcome::Invalid{}},
         site + " did not accept the review (-). Please try again later.",
         false,
         nullptr},
        // A body too large to read arrives empty.
        {SitePost::Answer{400, ""},
         {Outcome::Invalid{}},
         site + " did not accept the review (-). Please try again later.",
         false,
         nullptr},
        {SitePost::Answer{500, R"({"field":"name"})"},
         {Outcome::Unreachable{}},
         site + " could not be reached. Please try again later; what you wrote stays here.",
         false,
         nullptr},
        {std::nullopt,
         {Outcome::Unreachable{}},
         site + " could not be reached. Please try again later; what you wrote stays here.",
         false,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply ? std::to_string(c.reply->status) + " " + c.reply->body : "no answer");
        // A done row leaves its flag in the store, and with it the next row's form could not be
        // sent. Dropping the object as well gives each row a new form without an earlier outcome.
        ASSERT_FALSE(store_->remove(SettingsKey::reviewSent));
        review_.reset();
        changes_ = 0;
        site_.reply = c.reply;
        filled().send();
        EXPECT_TRUE(review().isSending());
        // The form is still acceptable here, so it is the pending request alone that blocks a
        // second send.
        EXPECT_FALSE(review().canSend());
        site_.deliver();

        EXPECT_FALSE(review().isSending());
        EXPECT_EQ(review().outcome(), c.outcome);
        EXPECT_EQ(review().message(), c.message);
        EXPECT_EQ(review().reviewSent(), c.done);
        // After a failed send the key must be absent, as the remove() above left it, and not
        // stored as false.
        EXPECT_EQ(store_->boolean(SettingsKey::reviewSent), c.done ? std::optional(true) : std::nullopt);
        EXPECT_EQ(changes_, c.done ? 1 : 0);
        if (c.done) {
            EXPECT_EQ(review().rating(), 0);
            EXPECT_EQ(review().name(), "");
            EXPECT_EQ(review().text(), "");
            EXPECT_EQ(review().doneHeading(), c.doneHeading);
        } else {
            EXPECT_EQ(review().rating(), 4);
            // The fields keep what was typed, not the cleaned name and text that went into the
            // request.
            EXPECT_EQ(review().name(), "  Ada \n Lovelace ");
            EXPECT_EQ(review().text(), "\n" + goodText + "  ");
            EXPECT_TRUE(review().canSend());
        }
    }
}

TEST_F(ReviewTest, TheDoneViewSaysWhyTheReviewIsDone) {
    const std::string site(FamilySite::siteName());
    filled().send();
    site_.deliver();
    EXPECT_EQ(review().doneDetail(), "It appears on " + site + " once it is checked.");

    // Opened again in a later run: the review was sent before.
    review_.reset();
    // The new object knows only the stored flag, so it shows the heading of the 409 case and not
    // the thanks for a review just sent.
    EXPECT_EQ(review().doneHeading(), "Review Sent");
    EXPECT_EQ(
        review().doneDetail(),
        "You've already reviewed Ostrel Code from this installation. Each installation can send one review.");
}

TEST_F(ReviewTest, AnEarlierMessageStaysWhileTheNextSendIsOnItsWay) {
    site_.reply = SitePost::Answer{429, ""};
    filled().send();
    site_.deliver();
    const auto message = review().message();
    // Without this, two missing messages would compare equal below and the test would prove
    // nothing.
    ASSERT_TRUE(message);
    site_.reply = SitePost::Answer{201, ""};
    review().send();
    EXPECT_EQ(review().message(), message);
    site_.deliver();
    EXPECT_EQ(review().message(), std::nullopt);
}

TEST_F(ReviewTest, SendIsEnabledOnlyForAnAcceptableFormNotSentAndNotOnItsWay) {
    const std::string twenty(20, 'x');
    // Each flag is two scalars of four UTF-8 bytes, so the text has 20 scalars but only 10 visible
    // characters. A count of visible characters would refuse it.
    std::string tenFlags;
    for (int i = 0; i < 10; ++i) {
        tenFlags += "\U0001F1E9\U0001F1EA";
    }
    struct Case {
        const char* name;
        int rating;
        std::string userName;
        std::string text;
        bool enabled;
    };
    // The limits are tested from both sides: 60 and 61 for the name, 19, 20, 800 and 801 for the
    // text. The 19-character row is 22 long with its blanks and line break, so it is refused only
    // if trimming comes before counting.
    const Case cases[] = {
        {"acceptable", 5, "Al", twenty, true},
        {"no star chosen", 0, "Al", twenty, false},
        {"six stars", 6, "Al", twenty, false},
        {"a one-letter name", 5, " A ", twenty, false},
        {"a name of 60", 1, std::string(60, 'n'), twenty, true},
        {"a name of 61", 1, std::string(61, 'n'), twenty, false},
        {"a name with an escape character", 3, "Al\x1b", twenty, false},
        {"19 characters after trimming", 3, "Al", "  " + std::string(19, 'x') + "\n", false},
        {"800 characters", 3, "Al", std::string(800, 'x'), true},
        {"801 characters", 3, "Al", std::string(801, 'x'), false},
        // A flag is two scalars: ten flags are twenty.
        {"ten flags", 3, "Al", tenFlags, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        review().setRating(c.rating);
        review().setName(c.userName);
        review().setText(c.text);
        EXPECT_EQ(review().canSend(), c.enabled);
        const auto before = site_.requests.size();
        review().send(); // does nothing unless enabled
        // A failure answer keeps the review unsent. A success would set the stored flag and
        // disable all the rows after it.
        site_.reply = SitePost::Answer{503, ""};
        site_.deliver();
        EXPECT_EQ(site_.requests.size(), before + (c.enabled ? 1 : 0));
    }
    // The flag is written past the Review object, which is not rebuilt. The form itself is
    // acceptable, so canSend() can be false only because the object notices the store's new value.
    ASSERT_FALSE(store_->set(SettingsKey::reviewSent, true));
    review().setText(twenty);
    EXPECT_FALSE(review().canSend());
}

TEST_F(ReviewTest, LengthHintAndCounter) {
    struct Case {
        std::string text;
        std::optional<std::string> hint;
        std::string counter;
        bool tooLong;
    };
    // The counter shows the trimmed length: the second row has 23 characters and counts 19. The
    // hint covers only texts that are too short; above 800 the counter and isTooLong() tell it
    // instead.
    const Case cases[] = {
        {"", "At least 20 characters", "0 / 800", false},
        {"  " + std::string(19, 'x') + " \n", "At least 20 characters", "19 / 800", false},
        {std::string(20, 'x'), std::nullopt, "20 / 800", false},
        {std::string(800, 'x'), std::nullopt, "800 / 800", false},
        {std::string(801, 'x'), std::nullopt, "801 / 800", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        review().setText(c.text);
        EXPECT_EQ(review().lengthHint(), c.hint);
        EXPECT_EQ(review().counter(), c.counter);
        EXPECT_EQ(review().isTooLong(), c.tooLong);
    }
}

TEST_F(ReviewTest, TheViewIsToldOfEveryChangeButNotOfNone) {
    // The first call changes the empty name and redraws once; the second sets the same value and
    // must add nothing.
    review().setName("Al");
    review().setName("Al");
    EXPECT_EQ(redraws_, 1);
}

} // namespace
