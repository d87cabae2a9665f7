// m1FyrSend against a stand-in of the command interface: what reaches
// standard output and standard error, and the exit status.
#include "childProcess.hpp"

#include "bex/bex.hpp"
#include "bex/rr/server.hpp"
#include "bex/telvar/m1Fyr.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using orv::bex::future;
using namespace std::chrono_literals;

const std::string SEND_TOOL = std::string(M1_BINARY_DIR) + "/fyr/fyrctr/fyrsend/m1FyrSend";

// StartRec is refused as a state refuses it, SaveData "bad" fails, the rest answers "OK".
class StubM1Fyr : public telvar::AsyncM1Fyr {
    static future<std::string> Ok() { return boost::make_ready_future(std::string("OK")); }

public:
    future<std::string> LoadData(const std::shared_ptr<telvar::DataInfo>&) override { return Ok(); }
    future<std::string> SaveData(const std::shared_ptr<telvar::DataInfo>& info) override {
        if (info->getId() == "bad") {
            return boost::make_exceptional_future<std::string>(telvar::M1Exception("Unknown data type: bad"));
        }
        return Ok();
    }
    future<std::string> StartRec(const std::shared_ptr<telvar::StartRecInfo>&) override {
        return boost::make_ready_future(std::string("Request rejected in state NotReady"));
    }
    future<std::string> StopRec() override { return Ok(); }
    future<std::string> StartMod(const std::shared_ptr<telvar::StartModInfo>&) override { return Ok(); }
    future<std::string> StopMod(const std::shared_ptr<telvar::StopModInfo>&) override { return Ok(); }
    future<std::string> SetFigRef(const std::shared_ptr<telvar::FigRef>&) override { return Ok(); }
    future<std::string> ResetFigRef(const std::string&) override { return Ok(); }
    future<std::string> SetFigOffset(const std::shared_ptr<telvar::FigOffset>&) override { return Ok(); }
};

std::string Quote(const std::string& text) { return "'" + text + "'"; }

TEST(M1FyrSend, RefusalsAndErrorsExitOneOnStandardErrorAndWrongArgumentCountsTwo) {
    orv::bex::rr::Server server(orv::bex::Uri("yod.rr://127.0.0.1:0/"));
    server.RegisterEntity("M1Fyr", std::make_shared<StubM1Fyr>(),
                          orv::bex::BexTypeTraits<telvar::AsyncM1Fyr, false>::typeName, "bexPlatform");
    const std::string uri = "yod.rr://127.0.0.1:" + std::to_string(server.GetPort()) + "/M1Fyr";
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("m1FyrSend-" + std::to_string(getpid()) + ".log"))
                                .string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;    // standard output
        std::string error;  // found in standard error
    };
    const Case cases[] = {
        {{"StopRec"}, 0, "OK\n", ""},
        {{"SaveData", "all", "run"}, 0, "OK\n", ""},
        {{"StartRec", "0", "0"}, 1, "", "Request rejected in state NotReady"},
        {{"SaveData", "bad", "run"}, 1, "", "Unknown data type: bad"},
        {{"SaveData", "all", "run", "extra"}, 2, "", "Usage: m1FyrSend"},
        {{"SaveData", "all"}, 2, "", "Usage: m1FyrSend"},
        {{"StopRec", "now"}, 2, "", "Usage: m1FyrSend"},
        {{"StartRec", "0", "0", "0"}, 2, "", "Usage: m1FyrSend"},
        {{"SetFigOffset", "offset-p", "1:0", "2:0"}, 2, "", "Usage: m1FyrSend"},
        {{"Nonsense"}, 2, "", "unknown command <Nonsense>"},
    };
    for (const Case& c : cases) {
        std::string command = Quote(SEND_TOOL) + " -u " + Quote(uri);
        for (const auto& arg : c.args) command += " " + Quote(arg);
        SCOPED_TRACE(command);
        const auto [status, out] =
            m1::fyrctr::testing::RunToEnd("/bin/sh", {"-c", command + " 2>/dev/null"}, log, 30s);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        const auto [again, error] = m1::fyrctr::testing::RunToEnd("/bin/sh", {"-c", command + " >/dev/null"}, log, 30s);
        EXPECT_EQ(again, c.status);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::filesystem::remove(log);
}

}  // namespace
