#pragma once

#include "client/AttentionEvent.hpp"
#include "client/ConversationInfo.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What changed between two polls of the core's conversations that is worth telling the user. Pure.
namespace ostrel::AttentionDiff {

// Statuses in which a conversation is working or blocked on the user.
inline const std::set<std::string, std::less<>> busy{"running", "waiting_permission"};

// At most one event per conversation of `current`, in its order; none on the first poll (empty previous).
// A conversation listed twice in `previous` is compared with its first entry.
std::vector<AttentionEvent> events(const std::vector<ConversationInfo>& previous,
                                   const std::vector<ConversationInfo>& current,
                                   const std::map<std::string, std::string>& projectNames);

} // namespace ostrel::AttentionDiff
