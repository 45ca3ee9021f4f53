#include "client/AttentionEvent.hpp"

#include "base/Localized.hpp"

namespace ostrel {

std::string AttentionEvent::title() const {
    return projectName.empty() ? "Ostrel Code" : projectName;
}

std::string AttentionEvent::body() const {
    // Whole sentences, so that each language can place the title and its quotation marks as it needs.
    if (conversationTitle.empty()) {
        return kind == Kind::needsApproval ? localized("A conversation is waiting for your approval.")
                                           : localized("A conversation has finished its turn.");
    }
    return kind == Kind::needsApproval
               ? localized("\u201C%1\u201D is waiting for your approval.", conversationTitle)
               : localized("\u201C%1\u201D has finished its turn.", conversationTitle);
}

} // namespace ostrel
