#include "koprt/assert.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"

#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>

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
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        if (const char* old = std::getenv(kop::Helper::RESOURCE_PATH_ENV)) m_saved = old;
        for (const char* dir : {"a", "b", "b/sub", "dir.txt"}) fs::create_directories(m_root / dir);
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
        {"dir.txt", ""},                         // directories are not files
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kop::Helper::FindFile(c.name), c.found) << c.name;

    unsetenv(kop::Helper::RESOURCE_PATH_ENV);
    EXPECT_EQ(kop::Helper::FindFile("m.txt"), "");
    EXPECT_TRUE(kop::Helper::FileExists(At("a/m.txt")));
    EXPECT_FALSE(kop::Helper::FileExists(At("a")));
    EXPECT_FALSE(kop::Helper::FileExists(""));
}

TEST(Assert, ReturnsConditionAndLogsFailureWithLocation) {
    log4cplus::Logger& logger = kop::GetLogger();
    EXPECT_EQ(logger.getName(), kop::LOGGER_NAME);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    EXPECT_TRUE(kop::Assert(true, "f.cpp", "F", 1));
    EXPECT_FALSE(KOP_ASSERT(1 + 1 == 3));
    kop::testing::CaptureAppender::Detach(logger, capture);
    const auto events = kop::testing::CaptureAppender::Events(capture);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getLogLevel(), log4cplus::ERROR_LOG_LEVEL);
    const std::string& text = events[0].getMessage();
    EXPECT_NE(text.find("platform/kop/test/helper_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("TestBody"), std::string::npos) << text;
}

TEST(Printable, EscapesControlsAndEveryByteThatIsNotWellFormedUtf8) {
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
        EXPECT_EQ(kop::Helper::Printable(c.printable), c.printable) << "escaping twice changes nothing";
    }
}
