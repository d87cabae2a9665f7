/*
 * Tests Helper's resource search, RegularFile opening and bounded reading, Assert's logging, and
 * the Printable and Excerpt text escapes. The FindFile fixture builds a temp tree with m.txt in
 * both a and b, b/sub/deep.txt, and a directory named dir.txt. It saves the resource path variable
 * so TearDown can put it back. The search tests set that variable to a colon-separated directory
 * list and expect each relative name to be found in list order; the tests after the fixture use
 * none.
 */
#include "koprt/assert.hpp"
#include "koprt/exception.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "koprt/regularFile.hpp"

#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A fresh directory tree and a resource path that both disappear afterwards.
class FindFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "helper_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then names the directory it
        // created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // nullopt records that the variable was unset, so TearDown unsets it instead of leaving a
        // test's value behind.
        if (const char* old = std::getenv(kop::Helper::RESOURCE_PATH_ENV)) m_saved = old;
        // dir.txt is made a directory so that a name that looks like a file exists without being
        // one.
        for (const char* dir : {"a", "b", "b/sub", "dir.txt"}) fs::create_directories(m_root / dir);
        // Each file holds the single byte "x", which the RegularFile test reads back.
        Touch("b/m.txt");
        Touch("a/m.txt");
        Touch("b/sub/deep.txt");
    }
    void TearDown() override {
        if (m_saved) {
            setenv(kop::Helper::RESOURCE_PATH_ENV, m_saved->c_str(), 1);
        } else {
            unsetenv(kop::Helper::RESOURCE_PATH_ENV);
        }
        fs::remove_all(m_root);
    }
    void Touch(const std::string& name) { std::ofstream(m_root / name) << "x"; }
    std::string At(const std::string& name) const { return (m_root / name).string(); }

    fs::path m_root;
    std::optional<std::string> m_saved;
};

}  // namespace

TEST_F(FindFile, AsGivenThenEachResourceDirectoryInOrder) {
    // ":<missing>::<b>:<a>", appended piece by piece: GCC 12 at -O3 warns
    // falsely about "literal" + string.
    std::string path = ":";
    // The list starts with an empty entry and holds a missing directory and another empty entry;
    // the results show these are passed over, so "m.txt" resolves to b, which comes before a.
    path += At("missing");
    path += "::";
    path += At("b");
    path += ':';
    path += At("a");
    setenv(kop::Helper::RESOURCE_PATH_ENV, path.c_str(), 1);
    struct Case {
        std::string name;
        std::string found;
    };
    const Case cases[] = {
        {At("a/m.txt"), At("a/m.txt")},         // absolute, as given
        {"m.txt", At("b") + "/m.txt"},           // first directory that holds it
        {"sub/deep.txt", At("b") + "/sub/deep.txt"},
        {At("b/none.txt"), ""},                  // an absolute name is not searched for
        {"none.txt", ""},
        {"dir.txt", ""},
        {At("dir.txt"), At("dir.txt")},          // anything that exists: the reader checks what it is
        {"", ""},
    };
    // An empty expected path means nothing was found; a relative directory name finds nothing,
    // while an absolute one is returned as given.
    for (const Case& c : cases) EXPECT_EQ(kop::Helper::FindFile(c.name), c.found) << c.name;

    // With the variable unset, a relative name finds nothing; FileExists is true only for the
    // regular file, not for a directory or an empty name.
    unsetenv(kop::Helper::RESOURCE_PATH_ENV);
    EXPECT_EQ(kop::Helper::FindFile("m.txt"), "");
    EXPECT_TRUE(kop::Helper::FileExists(At("a/m.txt")));
    EXPECT_FALSE(kop::Helper::FileExists(At("a")));
    EXPECT_FALSE(kop::Helper::FileExists(""));
}

// Opened once, checked on the descriptor: anything but a regular file is
// named for what it is, and nothing waits on a FIFO that no one writes.
TEST_F(FindFile, RegularFileRefusesWhatIsNotARegularFile) {
    // A FIFO, a bound Unix socket, a directory, /dev/null and a missing name each need their own
    // message; the FIFO has no writer, so Open must not wait on it.
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = At("socket");
    // sun_path must also hold the terminating NUL, so a temp path that leaves no room for it stops
    // the test here.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    // bind creates the socket file at the path that Open is later pointed at.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string path;
        std::string error;  // empty: opened
    } cases[] = {
        {At("a/m.txt"), ""},
        {At("fifo"), "File <" + At("fifo") + "> is a FIFO, not a regular file."},
        {At("a"), "File <" + At("a") + "> is a directory, not a regular file."},
        {At("socket"), "File <" + At("socket") + "> is a socket, not a regular file."},
        {"/dev/null", "File </dev/null> is a character device, not a regular file."},
        {At("none"), "Not able to read file <" + At("none") + ">: No such file or directory."},
    };
    for (const auto& c : cases) {
        try {
            const kop::RegularFile file = kop::RegularFile::Open(c.path);
            // Only the regular file may get this far; any other case fails here on its non-empty
            // expected error.
            EXPECT_EQ(c.error, "") << c.path;
            EXPECT_EQ(file.ReadAll(), "x");
            char byte = 0;
            EXPECT_TRUE(file.ReadAt(&byte, 1, 0));
            // The file holds one byte, so a read at offset 1 returns false.
            EXPECT_FALSE(file.ReadAt(&byte, 1, 1)) << "past the end";
            EXPECT_EQ(file.Size(), 1u);
        } catch (const kop::Exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    close(listener);
    // With Missing::NONE, a missing file gives an unopened RegularFile instead of an exception.
    EXPECT_FALSE(kop::RegularFile::Open(At("none"), kop::RegularFile::Missing::NONE).IsOpen());

    // The search stops at the first name that exists, whatever it is.
    setenv(kop::Helper::RESOURCE_PATH_ENV, (At("b") + ":" + At("a")).c_str(), 1);
    EXPECT_EQ(kop::RegularFile::Find("m.txt").Path(), At("b") + "/m.txt");
    EXPECT_FALSE(kop::RegularFile::Find("none.txt").IsOpen());
    // b now holds a FIFO named fifo.txt and a holds a regular fifo.txt; Find stops at b's FIFO and
    // throws rather than going on to a.
    std::filesystem::rename(At("fifo"), At("b/fifo.txt"));
    Touch("a/fifo.txt");
    EXPECT_THROW(kop::RegularFile::Find("fifo.txt"), kop::Exception);
}

// A whole read is bounded: a file beyond the limit is refused before a byte
// of it is read, naming the file, its size and the limit; one at the limit is
// read; one that holds more than its size says (/proc) is cut off past it.
TEST_F(FindFile, ReadAllRefusesAFileBeyondItsLimit) {
    // The file is created empty, then resized, so its bytes are never written.
    const auto sparse = [&](const std::string& name, std::uint64_t size) {
        std::ofstream(At(name)).close();
        fs::resize_file(At(name), size);
        return At(name);
    };
    // The expected messages give the limit as 16777216 bytes; beyond is one byte more.
    constexpr std::uint64_t LIMIT = kop::RegularFile::MAX_DOCUMENT_BYTES;
    const std::string beyond = sparse("beyond", LIMIT + 1);
    const std::string at = sparse("at", LIMIT);
    std::ofstream(At("five")) << "12345";
    // /proc/self/status reports a size below its contents, so with a limit of 16 the message reads
    // "more than 16 bytes" instead of giving a size.
    const struct {
        std::string path;
        std::uint64_t limit;
        std::string error;  // empty: read whole
    } cases[] = {
        {beyond, LIMIT, "File <" + beyond + "> holds 16777217 bytes; a document takes at most 16777216."},
        {at, LIMIT, ""},
        {At("five"), 5, ""},
        {At("five"), 4, "File <" + At("five") + "> holds 5 bytes; a document takes at most 4."},
        {"/proc/self/status", 16, "File </proc/self/status> holds more than 16 bytes; a document takes at most 16."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
        const kop::RegularFile file = kop::RegularFile::Open(c.path);
        try {
            // A whole read returns exactly Size() bytes.
            EXPECT_EQ(file.ReadAll(c.limit).size(), file.Size());
            EXPECT_EQ(c.error, "");
        } catch (const kop::Exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    // An explicit limit above the default lets the same file be read whole.
    EXPECT_EQ(kop::RegularFile::Open(beyond).ReadAll(LIMIT + 1).size(), LIMIT + 1);
    try {
        (void)kop::RegularFile::Open(beyond).ReadAll();
        ADD_FAILURE() << "read beyond the default limit";
    } catch (const kop::Exception& e) {
        EXPECT_EQ(e.what(), "File <" + beyond + "> holds 16777217 bytes; a document takes at most 16777216.");
    }
    try {
        (void)kop::RegularFile::Open(At("five")).ReadAll(2, "a [1,1] matrix in text");
        ADD_FAILURE() << "read beyond the limit";
    } catch (const kop::Exception& e) {
        EXPECT_EQ(e.what(), "File <" + At("five") + "> holds 5 bytes; a [1,1] matrix in text takes at most 2.");
    }
}

TEST(Assert, ReturnsConditionAndLogsFailureWithLocation) {
    log4cplus::Logger& logger = kop::GetLogger();
    EXPECT_EQ(logger.getName(), kop::LOGGER_NAME);
    // Records what is logged between Attach and Detach, so the passing Assert must log nothing for
    // exactly one event to remain.
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    EXPECT_TRUE(kop::Assert(true, "f.cpp", "F", 1));
    EXPECT_FALSE(KOP_ASSERT(1 + 1 == 3));
    kop::testing::CaptureAppender::Detach(logger, capture);
    const auto events = kop::testing::CaptureAppender::Events(capture);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getLogLevel(), log4cplus::ERROR_LOG_LEVEL);
    const std::string& text = events[0].getMessage();
    // KOP_ASSERT supplies the file and the enclosing function itself; here that function is the
    // test's TestBody.
    EXPECT_NE(text.find("platform/kop/test/helper_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("TestBody"), std::string::npos) << text;
}

TEST(Printable, EscapesControlsAndEveryByteThatIsNotWellFormedUtf8) {
    // Tab and newline stay as they are; other control bytes and DEL become \xNN; well-formed
    // multi-byte characters stay; stray bytes, cut sequences, overlong forms, surrogates and code
    // points above U+10FFFF are escaped byte by byte; C1 U+009B is escaped while U+00A0 stays. The
    // length 19 is given because the text holds a NUL.
    const struct {
        std::string text;
        std::string printable;
    } cases[] = {
        {"plain text\twith a tab\nand a line", "plain text\twith a tab\nand a line"},
        {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xad", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xad"},
        {"\xff\xfe lone \x80 cut \xe2\x82", "\\xff\\xfe lone \\x80 cut \\xe2\\x82"},
        {"overlong \xc0\xaf \xe0\x80\xaf surrogate \xed\xa0\x80 high \xf4\x90\x80\x80",
         "overlong \\xc0\\xaf \\xe0\\x80\\xaf surrogate \\xed\\xa0\\x80 high \\xf4\\x90\\x80\\x80"},
        {"C1 \xc2\x9b and \xc2\xa0", "C1 \\xc2\\x9b and \xc2\xa0"},
        {"already \\x01 escaped", "already \\x01 escaped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kop::Helper::Printable(c.text), c.printable);
        // The escapes consist only of printable ASCII, so a second pass leaves them unchanged.
        EXPECT_EQ(kop::Helper::Printable(c.printable), c.printable) << "escaping twice changes nothing";
    }
}

// At most `max` bytes of the text, never a UTF-8 sequence cut in two, then
// the full length in bytes; a text of `max` bytes or fewer stays whole. What
// is kept is written as Printable writes it.
TEST(Excerpt, CutsAtTheLimitOnACharacterBoundaryAndGivesTheLength) {
    // For "a\xc3\xa9z" with max 2, the second kept byte would split é, so only "a" is kept and the
    // full 4 bytes are reported; the limit counts raw bytes, not the escaped output.
    const struct {
        const char* what;
        std::string text;
        std::size_t max;
        std::string excerpt;
    } cases[] = {
        {"shorter", "abc", 4, "abc"},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"one byte over", "abcde", 4, "abcd... (5 bytes)"},
        {"empty", "", 0, ""},
        {"nothing kept", "ab", 0, "... (2 bytes)"},
        {"cut after a two-byte character", "a\xc3\xa9z", 3, "a\xc3\xa9... (4 bytes)"},
        {"cut inside a two-byte character", "a\xc3\xa9z", 2, "a... (4 bytes)"},
        {"cut inside a three-byte character", "ab\xe2\x82\xac", 4, "ab... (5 bytes)"},
        {"cut inside a four-byte character", "\xf0\x9f\x94\xad!", 3, "... (5 bytes)"},
        {"multi-byte text of exactly the limit", "\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac\xe2\x82\xac"},
        {"controls escaped in what is kept", "a\x01" "bcdef", 3, "a\\x01b... (7 bytes)"},
        {"a byte that is no UTF-8 kept escaped", "\xff" "abc", 2, "\\xffa... (4 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kop::Helper::Excerpt(c.text, c.max), c.excerpt) << c.what;
    }
    // The default limit.
    const std::string limit(kop::Helper::EXCERPT_LENGTH, 'x');
    // A text of exactly EXCERPT_LENGTH bytes stays whole; one byte more is cut and the length
    // reported.
    EXPECT_EQ(kop::Helper::Excerpt(limit), limit);
    EXPECT_EQ(kop::Helper::Excerpt(limit + "y"), limit + "... (" + std::to_string(limit.size() + 1) + " bytes)");
}
