// The README's configuration examples are documents the controller takes as
// they stand: every key they name is one of its keys.
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/config/logger.hpp"

#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace m1::fyrctr {
namespace {

// The text of every ```yaml block of the file.
std::vector<std::string> YamlBlocks(const std::string& file) {
    // A missing README yields no blocks, and the test's non-empty check fails.
    std::ifstream in(file);
    std::vector<std::string> blocks;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Only a fence line that is exactly "```yaml" opens a block, and only exactly "```" closes
        // it; a block left open at the end keeps its text.
        if (!inside && line == "```yaml") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

TEST(ReadmeExamples, EveryYamlBlockLoadsWithoutUnknownKeys) {
    const std::vector<std::string> blocks = YamlBlocks(std::string(M1_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(blocks.empty());
    // One temporary file is rewritten for each block and removed at the end.
    const std::string file = ::testing::TempDir() + "readme_example.yaml";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("yaml block " + std::to_string(i + 1) + ":\n" + blocks[i]);
        std::ofstream(file) << blocks[i];
        Config config;
        log4cplus::Logger logger = GetLogger();
        // The capture is attached around LoadConfig alone, so only messages from loading this
        // block are checked.
        log4cplus::SharedAppenderPtr capture = kop::testing::CaptureAppender::Attach(logger);
        EXPECT_NO_THROW(config.LoadConfig(file));
        kop::testing::CaptureAppender::Detach(logger, capture);
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            // Any warning or worse fails the block, including those logged for keys the controller
            // does not know.
            EXPECT_LT(event.getLogLevel(), log4cplus::WARN_LOG_LEVEL) << event.getMessage();
        }
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace m1::fyrctr
