#pragma once

#include <string>

namespace ostrel {

// A moment when a conversation needs the user, with the texts of its notification.
struct AttentionEvent {
    enum class Kind { needsApproval, turnEnded };

    Kind kind = Kind::needsApproval;
    std::string conversationID;
    std::string conversationTitle; // may be empty
    std::string projectName;       // empty when the project's name is unknown
    bool operator==(const AttentionEvent&) const = default;

    // The project's name, or the app's.
    std::string title() const;
    // “Title” is waiting for your approval. / A conversation has finished its turn. In the user's language.
    std::string body() const;
};

} // namespace ostrel
