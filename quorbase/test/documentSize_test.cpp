#include "exampleApp.hpp"

#include "bex/ps/qosProfiles.hpp"
#include "koprt/regularFile.hpp"
#include "koprt/smAdapter.hpp"
#include "tav/configng/tavConfigYamlReader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every document a program reads whole (its configuration, state charts, QoS
// profile, log properties) is refused unread when it is larger than a
// document can sensibly be, with the file, its size and the bound named; a
// small one still loads.
TEST(DocumentSize, EveryDocumentReaderRefusesAFileBeyondTheBound) {
    const fs::path dir = fs::temp_directory_path() / ("quor_document_size_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string big = (dir / "big").string();
    std::ofstream(big).close();
    fs::resize_file(big, kop::RegularFile::MAX_DOCUMENT_BYTES + 1);  // sparse: no disk
    const std::string refusal = "File <" + big + "> holds 16777217 bytes; a document takes at most 16777216.";

    example::Config config;
    const struct {
        const char* what;
        std::function<void(const std::string&)> read;
        std::string small;
    } cases[] = {
        {"configuration document", [](const std::string& f) { orv::configng::TavConfigYamlReader::ReadFile(f); },
         "cfg:\n  log_level: INFO\n"},
        {"state chart", [](const std::string& f) { (void)kop::SMAdapter::ReadChart(f); }, "<scxml/>"},
        {"QoS profile", [](const std::string& f) { orv::bex::ps::QosProfiles::Load(f); }, "<qos_profiles/>"},
        {"log properties", [&](const std::string& f) { config.ConfigureLogging(f); }, "# as it is\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read(big);
            ADD_FAILURE() << "read whole";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
        }
        const std::string small = (dir / "small").string();
        std::ofstream(small) << c.small;
        EXPECT_NO_THROW(c.read(small));
    }
    fs::remove_all(dir);
}

}  // namespace
