#pragma once

#include "base/URL.hpp"

#include <optional>

// A mailto: address as the shell hands it to the mail program: the recipients and the fields a person
// writes (to, cc, bcc, subject, body), nothing else. Mail programs act on other fields as well
// ("attach=" and "attachment=" name local files to send along), and a page must not be able to ask for
// those.
namespace ostrel::MailtoLink {

// The address with only those fields, in their order and as written; the fragment goes too. Field
// names count in any case and percent-encoded. Nothing for an address that is not a mailto: one.
std::optional<URL> kept(const URL& url);

} // namespace ostrel::MailtoLink
