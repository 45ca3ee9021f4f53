/*
 * Checks the path from a downloaded JSON document to the decision whether it offers a newer build
 * for this system. UpdateManifest::decode either yields a complete manifest or nothing, so one bad
 * field rejects the whole document. isNewer then weighs the manifest's build and minimum system
 * version against the running build and an OperatingSystemVersion, which in turn is parsed from an
 * os-release file. A system without a version is a valid input and must not block an update.
 */
#include "site/FamilySite.hpp"
#include "site/UpdateManifest.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace ostrel;

TEST(UpdateManifest, DecodesAllFields) {
    const auto manifest = UpdateManifest::decode(R"({
        "version": "1.4", "build": 140, "download": "https://ostrel.example/code",
        "file": "https://ostrel.example/code-1.4.tar.zst", "notes": "https://ostrel.example/code/whats-new",
        "minimum_os": "12.1", "critical": true, "extra": [1, 2]
    })");
    // The unknown key "extra" leaves no trace, so a document may gain keys without breaking this
    // decoder.
    const UpdateManifest expected{"1.4",
                                  140,
                                  "https://ostrel.example/code",
                                  "https://ostrel.example/code-1.4.tar.zst",
                                  "https://ostrel.example/code/whats-new",
                                  "12.1",
                                  true};
    EXPECT_EQ(manifest, expected);
    // The direct file address wins over the download page when both are present; the next test
    // covers the fall back to the page.
    EXPECT_EQ(manifest->downloadURL(), "https://ostrel.example/code-1.4.tar.zst");
}

TEST(UpdateManifest, OptionalKeysAbsentOrNull) {
    const char* documents[] = {
        R"({"version": "1.4", "build": 140, "download": "https://ostrel.example/code"})",
        R"({"version": "1.4", "build": 140, "download": "https://ostrel.example/code", "file": null,
            "notes": null, "minimum_os": null, "critical": null})",
    };
    // An explicit null has to behave exactly like a missing key, including "critical", which
    // becomes false.
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const auto manifest = UpdateManifest::decode(document);
        const UpdateManifest expected{
            "1.4", 140, "https://ostrel.example/code", std::nullopt, std::nullopt, std::nullopt, false};
        EXPECT_EQ(manifest, expected);
        EXPECT_EQ(manifest->downloadURL(), "https://ostrel.example/code");
    }
}

TEST(UpdateManifest, InvalidDocuments) {
    const char* documents[] = {
        "",
        "[]",
        "\"text\"",
        R"({"version": "1.4", "build": 140)", // truncated
        R"({"build": 140, "download": "https://o.example/"})",
        R"({"version": "1.4", "download": "https://o.example/"})",
        R"({"version": "1.4", "build": 140})",
        R"({"version": null, "build": 140, "download": "https://o.example/"})",
        R"({"version": 1.4, "build": 140, "download": "https://o.example/"})",
        R"({"version": "1.4", "build": "140", "download": "https://o.example/"})",
        R"({"version": "1.4", "build": 140.5, "download": "https://o.example/"})",
        R"({"version": "1.4", "build": 9007199254740994.0, "download": "https://o.example/"})", // past 2^53
        R"({"version": "1.4", "build": 9223372036854775808, "download": "https://o.example/"})",
        R"({"version": "1.4", "build": 99999999999999999999999, "download": "https://o.example/"})",
        R"({"version": "1.4", "build": 140, "download": "not a url"})",
        R"({"version": "1.4", "build": 140, "download": "file:///etc/passwd"})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example@evil.example/"})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example/", "file": "code.tar"})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example/", "notes": 3})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example/", "minimum_os": 14})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example/", "critical": "yes"})",
        R"({"version": "1.4", "build": 140, "download": "https://o.example/", "critical": 1})",
        "{\"version\": \"1.\xFF\", \"build\": 140, \"download\": \"https://o.example/\"}",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // Failure is reported as an empty optional; an exception escaping from decode would fail
        // the test too.
        EXPECT_EQ(UpdateManifest::decode(document), std::nullopt);
    }
}

TEST(UpdateManifest, WholeBuildWithAFraction) {
    struct Case {
        const char* build;
        std::int64_t expected;
    };
    // A number written with a fraction or an exponent is accepted if its value is whole, so 1e3
    // gives 1000. 2^53 is still accepted here, while 2^53 + 2 in this notation is refused above:
    // beyond 2^53 a double no longer holds every integer.
    const Case cases[] = {
        {"120.0", 120}, {"-3.0", -3}, {"1e3", 1000}, {"0.0", 0}, {"9007199254740992.0", 1LL << 53}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        // The number is pasted into the document as text, because its spelling is what is being
        // tested.
        const auto manifest = UpdateManifest::decode(
            std::string(R"({"version": "x", "download": "https://o.example/", "build": )") + c.build + "}");
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->build, c.expected);
    }
}

TEST(UpdateManifest, BuildLimits) {
    const auto manifest = UpdateManifest::decode(
        R"({"version": "x", "build": 9223372036854775807, "download": "https://o.example/"})");
    ASSERT_TRUE(manifest);
    // A build written as a plain integer may use the full 64-bit range. This value lies far beyond
    // 2^53, so passing it through a double would change it.
    EXPECT_EQ(manifest->build, INT64_MAX);
    const auto negative =
        UpdateManifest::decode(R"({"version": "x", "build": -3, "download": "https://o.example/"})");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->build, -3);
}

TEST(UpdateManifest, IsNewer) {
    struct Case {
        std::int64_t build;
        std::optional<std::string> minimumOS;
        std::int64_t running;
        std::optional<OperatingSystemVersion> system;
        bool expected;
    };
    // An update needs a strictly higher build and a system at or above the minimum. Versions
    // compare number by number, so "22.04" means 22.4 and "22.10" is later than 22.4. In "12.x.4"
    // the 4 still counts after the piece that is no number, which is why 12.0.3 is too old. An
    // unknown system passes any minimum, but the build must still be higher.
    const Case cases[] = {
        {141, std::nullopt, 140, OperatingSystemVersion{12, 0, 0}, true},
        {140, std::nullopt, 140, OperatingSystemVersion{12, 0, 0}, false}, // the same build
        {139, std::nullopt, 140, OperatingSystemVersion{12, 0, 0}, false},
        {141, "14", 140, OperatingSystemVersion{14, 0, 0}, true},
        {141, "14", 140, OperatingSystemVersion{13, 6, 1}, false},
        {141, "14.2.1.5", 140, OperatingSystemVersion{14, 2, 1}, true}, // only three numbers count
        {141, "14.2.1.5", 140, OperatingSystemVersion{14, 2, 0}, false},
        {141, "abc", 140, OperatingSystemVersion{0, 0, 0}, true},    // counts as 0.0.0
        {141, "12..4", 140, OperatingSystemVersion{12, 4, 0}, true}, // empty pieces are dropped
        {141, "12.x.4", 140, OperatingSystemVersion{12, 0, 3}, false},
        {141, "99999999999999999999", 140, OperatingSystemVersion{1, 0, 0},
         true}, // too large is not a number
        {141, "", 140, OperatingSystemVersion{0, 0, 0}, true},
        {141, "22.04", 140, OperatingSystemVersion{22, 4, 0}, true},
        {141, "22.10", 140, OperatingSystemVersion{22, 4, 0}, false},
        {141, "22.10", 140, std::nullopt, true}, // a rolling distribution has no release to compare
        {140, "1", 140, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minimumOS.value_or("(none)") + " build " + std::to_string(c.build));
        UpdateManifest manifest{"1.4",       c.build, "https://o.example/", std::nullopt, std::nullopt,
                                c.minimumOS, false};
        EXPECT_EQ(manifest.isNewer(c.running, c.system), c.expected);
    }
}

TEST(UpdateManifest, LivesUnderTheSiteRootForThisPlatform) {
    // The expected name is the Linux one, so this test holds for Linux builds only.
    EXPECT_EQ(UpdateManifest::url(), FamilySite::root() + "updates/code-linux.json");
}

TEST(OperatingSystemVersion, FromOSRelease) {
    struct Case {
        const char* contents;
        std::optional<OperatingSystemVersion> expected;
    };
    // The key must stand at the very start of a line, so the comment and the indented line do not
    // count, and neither VERSION nor BUILD_ID is taken for it. Quotes of both kinds, a carriage
    // return and a missing final newline are tolerated. Text such as "tumbleweed" gives 0.0.0,
    // while a missing or empty value gives nothing. The difference matters to isNewer: 0.0.0 fails
    // a minimum of 1, and no version passes it.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         OperatingSystemVersion{12, 0, 0}},
        {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\nVERSION=\"22.04.4 LTS\"\n", OperatingSystemVersion{22, 4, 0}},
        {"VERSION_ID=40\n", OperatingSystemVersion{40, 0, 0}},
        {"VERSION_ID='3.19.1'\r\n", OperatingSystemVersion{3, 19, 1}},
        {"VERSION_ID=\"15.5.1.2\"", OperatingSystemVersion{15, 5, 1}},
        {"VERSION_ID=\"tumbleweed\"\n", OperatingSystemVersion{0, 0, 0}},
        {"NAME=Arch\nBUILD_ID=rolling\n", std::nullopt},
        {"# VERSION_ID=9\n VERSION_ID=8\n", std::nullopt},
        {"VERSION_ID=\n", std::nullopt},
        {"VERSION_ID=\"\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(OperatingSystemVersion::fromOSRelease(c.contents), c.expected);
    }
}

TEST(OperatingSystemVersion, ReadsTheFile) {
    TemporaryFolder folder;
    const auto file = folder.path() / "os-release";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file) << "ID=debian\nVERSION_ID=\"12.5\"\n";
    EXPECT_EQ(OperatingSystemVersion::read(file), (OperatingSystemVersion{12, 5, 0}));
    // A file that cannot be found gives the same answer as one without a version, so callers have
    // a single case to handle.
    EXPECT_EQ(OperatingSystemVersion::read(folder.path() / "missing"), std::nullopt);
}
