#include "base/URL.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(URL, Parts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4100/#/c/x", "http", "127.0.0.1", 4100, "/", {}, "/c/x"},
        {"HTTP://Example.COM/P?q=1#F", "http", "example.com", {}, "/P", "q=1", "F"},
        {"http://h:4100", "http", "h", 4100, "/", {}, {}},
        {"http://h/a/../b/./c", "http", "h", {}, "/b/c", {}, {}},
        {"about:blank", "about", "", {}, "blank", {}, {}},
        {"About:Blank#top", "about", "", {}, "Blank", {}, "top"},
        {"mailto:a@b.example?subject=hi", "mailto", "", {}, "a@b.example", "subject=hi", {}},
        {"blob:http://127.0.0.1:4100/uuid", "blob", "", {}, "http://127.0.0.1:4100/uuid", {}, {}},
        {"data:text/plain,a b", "data", "", {}, "text/plain,a b", {}, {}},
        {"file:///tmp/a%20b", "file", "", {}, "/tmp/a%20b", {}, {}},
        // One or three slashes open no authority: there is no host.
        {"https:/example.com", "https", "", {}, "/example.com", {}, {}},
        {"https:///example.com", "https", "", {}, "/example.com", {}, {}},
        {"https:", "https", "", {}, "", {}, {}},
        {"https://", "https", "", {}, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

// The address is handed on (opened, loaded, fetched) exactly as it was given; only the parts are normalised.
TEST(URL, TextKeptAsWritten) {
    for (const char* text : {"HTTPS://EXAMPLE.COM/Path", "http://example.com", "https://example.com/a/../b",
                             "https://example.com/?", "http://127.0.0.1:4100/?token=T#"}) {
        SCOPED_TRACE(text);
        const auto url = URL::parse(text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), text);
    }
}

TEST(URL, Credentials) {
    struct Case {
        const char* text;
        std::optional<std::string> user;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"http://h/", {}, {}},  {"http://u@h/", "u", {}}, {"http://u:p@h/", "u", "p"},
        {"http://@h/", "", {}}, {"http://:@h/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
    }
}

TEST(URL, Refused) {
    for (const char* text :
         {"", "example.com", "/path", "1http://x/", ":x", "http://h/a b", "http://h/a\tb", "mailto:a\nb",
          "about:blank\x7f", "http://h:65536/", "http://h:-1/", "http://\xff/"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(URL::parse(text), std::nullopt);
    }
    // libcurl reads a C string: the text after a NUL must not be lost silently.
    EXPECT_EQ(URL::parse(std::string_view("https://a.example/\0x", 20)), std::nullopt);
}

TEST(URL, WebAddress) {
    struct Case {
        const char* text;
        bool webAddress; // false also when the text does not parse at all
    };
    const Case cases[] = {
        {"https://ostrel.example/download", true},
        {"HTTP://Host.Example:8080/a?b#c", true},
        {"http://127.0.0.1:4100/", true},
        {"https://[::1]:4000/", true},
        {"https://u:p@h.example/", false},
        {"https://u@h.example/", false},
        {"https://@h.example/", false},
        {"https://ostrel.example@evil.example/", false},
        {"", false},
        {"download.tar.zst", false},
        {"/code/download", false},
        {"//ostrel.example/x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://h.example/", false},
        {"mailto:a@h.example", false},
        {"https://", false},
        {"https:/h.example/", false},
        {"https:///h.example/", false},
        {"https://a b/", false},
        {"https://ok.example/\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        EXPECT_EQ(url && url->isWebAddress(), c.webAddress);
    }
}

TEST(URL, FromFilePath) {
    EXPECT_EQ(URL::fromFilePath("/tmp/a b/%?#")->text(), "file:///tmp/a%20b/%25%3f%23");
    EXPECT_EQ(URL::fromFilePath("/tmp/a b")->path(), "/tmp/a%20b");
    EXPECT_EQ(URL::fromFilePath("relative"), std::nullopt);
    EXPECT_EQ(URL::fromFilePath(std::string_view("/a\0b", 4)), std::nullopt);
}
