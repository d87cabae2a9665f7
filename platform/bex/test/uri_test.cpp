/*
 * Checks how orv::bex::Uri splits valid text into scheme, authority, host, port, path and query,
 * and that string() returns the text unchanged. Malformed text and relative references without a
 * scheme must throw network::uri_syntax_error.
 */
#include "bex/uri.hpp"

#include <gtest/gtest.h>

TEST(Uri, ComponentsOfValidUris) {
    struct Case {
        std::string text, scheme, authority, host, port, path, query;
    };
    const Case cases[] = {
        {"tav.sild:/orv/quor/fyrctr/cfg/x", "tav.sild", "", "", "", "/orv/quor/fyrctr/cfg/x", ""},
        {"tav.config://redis/sild/datapoints/a/b", "tav.config", "redis", "redis", "", "/sild/datapoints/a/b", ""},
        {"yod.rr://127.0.0.1:12081/", "yod.rr", "127.0.0.1:12081", "127.0.0.1", "12081", "/", ""},
        {"dds.ps:///fyr_tv", "dds.ps", "", "", "", "/fyr_tv", ""},
        {"tav.sild:/a/b?x=1#f", "tav.sild", "", "", "", "/a/b", "x=1"},
        {"yod.rr://127.0.0.1:12081/StdCmds", "yod.rr", "127.0.0.1:12081", "127.0.0.1", "12081", "/StdCmds", ""},
        {"file:/tmp/m1/a.fits", "file", "", "", "", "/tmp/m1/a.fits", ""},
        {"tav.sild:", "tav.sild", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each failure is tagged with the case text, so the failing case among many can be found.
        SCOPED_TRACE(c.text);
        const orv::bex::Uri u(c.text);
        EXPECT_EQ(u.string(), c.text);
        EXPECT_EQ(u.scheme(), c.scheme);
        EXPECT_EQ(u.authority(), c.authority);
        EXPECT_EQ(u.host(), c.host);
        EXPECT_EQ(u.port(), c.port);
        EXPECT_EQ(u.path(), c.path);
        EXPECT_EQ(u.query(), c.query);
    }
}

TEST(Uri, MalformedTextIsRefused) {
    // Covers empty text, a space, unescaped brackets in a path, an unclosed IPv6 literal, and a
    // percent sign not followed by two hex digits.
    for (const char* text : {"", "tav.sild:/a b", "tav.sild:/x[1]", "http://[::1", "a:b:%zz"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(orv::bex::Uri{text}, network::uri_syntax_error);
    }
    // What follows a NUL is checked too: it would otherwise reach keys and
    // messages unchecked.
    EXPECT_THROW(orv::bex::Uri(std::string("tav.sild:/a\0\"b c", 16)), network::uri_syntax_error);
}

// A relative reference is well formed but names no scheme: as an address it
// is refused with a syntax error that says so.
TEST(Uri, TextWithoutSchemeIsRefused) {
    // Includes a network-path reference, and "./a:b", where the leading dot segment keeps the
    // colon from being read as a scheme.
    for (const std::string text :
         {"notauri", "/just/a/path", "//127.0.0.1:12081/StdCmds", "StdCmds/GetState", "?q=1", "#f", "./a:b"}) {
        SCOPED_TRACE(text);
        try {
            const orv::bex::Uri u(text);
            ADD_FAILURE() << "accepted, scheme <" << u.scheme() << ">";
        } catch (const network::uri_syntax_error& e) {
            // The message quotes the whole text and ends with ": no scheme". An exception of
            // another type escapes the catch and fails the test.
            EXPECT_EQ(std::string(e.what()), "Invalid URI \"" + text + "\": no scheme");
        }
    }
}
