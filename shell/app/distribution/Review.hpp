#pragma once

#include "app/distribution/SiteClient.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "base/OperatingSystemVersion.hpp"
#include "site/ReviewForm.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The one public review this installation may send to the maker's site: what the user has typed, the
// send, and the site's answer, with every text the review window shows of them. Main thread only; the
// request runs in the background.
class Review : public std::enable_shared_from_this<Review> {
public:
    struct App {
        std::string version;
        OperatingSystemVersion system;
        // The user's interface language, sent along when there is one.
        std::optional<std::string> language;
    };

    struct Services {
        SiteClient& site;
        SettingsWriter& settings;
        // The installation number (InstallCount::install).
        std::function<std::string()> install;
    };

    static std::shared_ptr<Review> make(App app, Services services);

    // Called when reviewSent changes.
    void setOnSentChange(std::function<void()> onSentChange) { onSentChange_ = std::move(onSentChange); }
    // For the one view that shows the model: called after every change.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // No star chosen is 0.
    int rating() const { return rating_; }
    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }
    bool isSending() const { return isSending_; }
    // The answer to the last send; an earlier one stays while the next is on its way.
    const std::optional<ReviewForm::Outcome>& outcome() const { return outcome_; }

    void setRating(int rating);
    void setName(std::string name);
    void setText(std::string text);

    // The "reviewSent" setting: this installation's review was accepted, or the site had one already.
    bool reviewSent() const;
    // The first field that is not acceptable yet.
    std::optional<ReviewForm::Field> problem() const;
    // Whether Send Review is enabled: not sent yet, not on its way, nothing to correct.
    bool canSend() const;
    // Sends the review when canSend(). After an accepted review (or one the site had already) the form
    // is emptied; after any other answer everything typed stays, so that the user can try again.
    void send();

    // What the form shows.
    // The message for the last answer, if it has one.
    std::optional<std::string> message() const;
    // "At least 20 characters" while the cleaned text is shorter.
    std::optional<std::string> lengthHint() const;
    // The cleaned text's length against the upper limit, "12 / 800".
    std::string counter() const;
    bool isTooLong() const;
    // What the done view says: after an accepted review, or when the site had one already.
    std::string doneHeading() const;
    std::string doneDetail() const;

    // The message for an answer; sent and already sent have none.
    static std::optional<std::string> message(const ReviewForm::Outcome& outcome);

private:
    Review(App app, Services services);
    void changed();
    void answered(const std::optional<SitePost::Answer>& answer);

    const App app_;
    const Services services_;
    std::function<void()> onChange_;
    std::function<void()> onSentChange_;
    int rating_ = 0;
    std::string name_;
    std::string text_;
    bool isSending_ = false;
    std::optional<ReviewForm::Outcome> outcome_;
};

} // namespace ostrel
