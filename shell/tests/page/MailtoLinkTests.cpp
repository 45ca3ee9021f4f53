/*
 * Feeds addresses to MailtoLink::kept and compares the text that is left. Recipients and the
 * fields to, cc, bcc, subject and body stay in their original spelling, other fields and the
 * fragment are dropped, and an address with another scheme gives no result.
 */
#include "page/MailtoLink.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(MailtoLink, KeepsTheRecipientsSubjectAndBodyAndNothingElse) {
    struct Case {
        const char* address;
        const char* kept; // nullptr: not a mailto: address
    };
    // A name is decoded only for the comparison: "%61ttach" spells attach and goes, "%73ubject"
    // spells subject and stays as written. A name with a broken escape or a field without "=" goes
    // too, and when no field is left the "?" goes with them.
    const Case cases[] = {
        {"mailto:help@example.com", "mailto:help@example.com"},
        {"MAILTO:help@example.com", "MAILTO:help@example.com"},
        {"mailto:a@example.com?subject=Hi%20there&body=Line%0Aline",
         "mailto:a@example.com?subject=Hi%20there&body=Line%0Aline"},
        {"mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com",
         "mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com"},
        {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=x&attachment=file:///home/u/.ssh/id_ed25519&body=y",
         "mailto:a@example.com?subject=x&body=y"},
        {"mailto:a@example.com?attach=%2Fetc%2Fpasswd&subject=x", "mailto:a@example.com?subject=x"},
        // Names in any case and percent-encoded count as what they spell.
        {"mailto:a@example.com?SUBJECT=x&Attach=/etc/passwd", "mailto:a@example.com?SUBJECT=x"},
        {"mailto:a@example.com?%61ttach=/etc/passwd&%73ubject=x", "mailto:a@example.com?%73ubject=x"},
        {"mailto:a@example.com?%zzbody=x&subject", "mailto:a@example.com"},
        {"mailto:a@example.com?&&subject=x&", "mailto:a@example.com?subject=x"},
        {"mailto:a@example.com?in-reply-to=%3Cid%3E&X-Mailer=page", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=x#attach=/etc/passwd", "mailto:a@example.com?subject=x"},
        {"https://example.com/?attach=x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto kept = MailtoLink::kept(URL::mustParse(c.address));
        if (c.kept == nullptr) {
            EXPECT_FALSE(kept);
        } else {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->text(), c.kept);
        }
    }
}
