#include "client/AttentionEvent.hpp"

namespace ostrel {

std::string AttentionEvent::title() const {
    return projectName.empty() ? "Ostrel Code" : projectName;
}

std::string AttentionEvent::body() const {
    const std::string subject =
        conversationTitle.empty() ? "A conversation" : "\u201C" + conversationTitle + "\u201D";
    const char* predicate =
        kind == Kind::needsApproval ? " is waiting for your approval." : " has finished its turn.";
    return subject + predicate;
}

} // namespace ostrel
