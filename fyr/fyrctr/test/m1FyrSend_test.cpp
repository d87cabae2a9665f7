// m1FyrSend against a stand-in of the command interface: what reaches
// standard output and standard error, and the exit status.
#include "childProcess.hpp"

#include "bex/bex.hpp"
#include "bex/rr/server.hpp"
#include "bex/telvar/m1Fyr.hpp"
#include "m1/fyrctr/config/constants.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using orv::bex::future;
using namespace std::chrono_literals;

// Path of the built tool under the build tree; every case runs this binary as a separate process
// through /bin/sh.
const std::string SEND_TOOL = std::string(M1_BINARY_DIR) + "/fyr/fyrctr/fyrsend/m1FyrSend";

// StartRec is refused as a state refuses it, SaveData "bad" fails, the rest answers "OK".
class StubM1Fyr : public telvar::AsyncM1Fyr {
    // Ready future holding "OK"; the success cases expect the tool to print it followed by a
    // newline on standard output and exit 0.
    static future<std::string> Ok() { return boost::make_ready_future(std::string("OK")); }

public:
    future<std::string> LoadData(const std::shared_ptr<telvar::DataInfo>&) override { return Ok(); }
    future<std::string> SaveData(const std::shared_ptr<telvar::DataInfo>& info) override {
        // Only the id "bad" fails, as an exceptional future; the "SaveData bad run" case expects
        // exit status 1 and this message on standard error.
        if (info->getId() == "bad") {
            return boost::make_exceptional_future<std::string>(telvar::M1Exception("Unknown data type: bad"));
        }
        return Ok();
    }
    future<std::string> StartRec(const std::shared_ptr<telvar::StartRecInfo>&) override {
        // A normal reply rather than an exception, so the "StartRec 0 0" case shows the tool
        // treating this refusal text as a failure with exit status 1.
        return boost::make_ready_future(std::string("Request rejected in state NotReady"));
    }
    future<std::string> StopRec() override { return Ok(); }
    future<std::string> StartMod(const std::shared_ptr<telvar::StartModInfo>&) override { return Ok(); }
    future<std::string> StopMod(const std::shared_ptr<telvar::StopModInfo>&) override { return Ok(); }
    future<std::string> SetFigRef(const std::shared_ptr<telvar::FigRef>&) override { return Ok(); }
    future<std::string> ResetFigRef(const std::string&) override { return Ok(); }
    future<std::string> SetFigOffset(const std::shared_ptr<telvar::FigOffset>&) override { return Ok(); }
};

// Single quotes keep the shell from splitting or expanding the path, the URI and the arguments;
// the quoted text must itself hold no single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

TEST(M1FyrSend, RefusalsAndErrorsExitOneOnStandardErrorAndWrongArgumentCountsTwo) {
    // Port 0 lets the system choose a free port, which GetPort reads back for the URI below.
    orv::bex::rr::Server server(orv::bex::Uri("yod.rr://127.0.0.1:0/"));
    // The entity name "M1Fyr" must match the last path segment of the URI built on the next line.
    server.RegisterEntity("M1Fyr", std::make_shared<StubM1Fyr>(),
                          orv::bex::BexTypeTraits<telvar::AsyncM1Fyr, false>::typeName, "bexPlatform");
    const std::string uri = "yod.rr://127.0.0.1:" + std::to_string(server.GetPort()) + "/M1Fyr";
    // The process id in the name keeps test processes running at the same time from sharing a log
    // file; it is removed after the loop.
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("m1FyrSend-" + std::to_string(getpid()) + ".log"))
                                .string();
    // out is compared whole, while error only has to appear somewhere in standard error.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;    // standard output
        std::string error;  // found in standard error
    };
    // Status 0 is success, 1 a refusal or a failed call, 2 a wrong argument count or an unknown
    // command; for example "SaveData all run extra" has one argument too many and gets 2 with the
    // usage text.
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
        // Standard error goes to /dev/null here, so out holds standard output alone; the second
        // run does the opposite, so each stream is checked on its own.
        const auto [status, out] =
            m1::fyrctr::testing::RunToEnd("/bin/sh", {"-c", command + " 2>/dev/null"}, log, 30s);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        const auto [again, error] = m1::fyrctr::testing::RunToEnd("/bin/sh", {"-c", command + " >/dev/null"}, log, 30s);
        EXPECT_EQ(again, c.status);
        // find("") returns 0, so an empty expected error passes whatever standard error holds.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::filesystem::remove(log);
}

// The ids and types each command takes, as the controller's actions test them.
struct CommandIds {
    std::string command;
    std::vector<std::string> ids;
};

// Commands with an empty id list are still checked: their help line and README row must exist.
std::vector<CommandIds> AcceptedIds() {
    using namespace m1::fyrctr;
    const std::vector<std::string> modulations{ID_MODULATION_P, ID_MODULATION_S, ID_MODULATION_G, ID_MODULATION_PACT};
    const std::vector<std::string> offsets{ID_OFFSET_P, ID_OFFSET_S, ID_OFFSET_G, ID_OFFSET_PACT};
    // a is taken by value, so each join returns a new vector and leaves its arguments untouched.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {
        {"LoadData", join(join({ID_SIM_ES_MEAS, ID_SIM_PACT_MEAS}, modulations), offsets)},
        {"SaveData", join(join({ID_ALL, ID_ES_P_MEAS, ID_ES_S_MEAS, ID_ES_G_MEAS, ID_PACT_REF, ID_MODES_IN,
                                ID_MODES_OUT, ID_MODES_FDC, ID_MODES_PDC, ID_PACT_MEAS},
                               modulations),
                          offsets)},
        {"StartMod", join(modulations, {ID_ALL})},
        {"StopMod", join(modulations, {ID_ALL})},
        {"SetFigRef", {ID_FIG_REF, ID_FIG_REF_EXT}},
        {"SetFigOffset", offsets},
        {"StartRec", {}},
        {"StopRec", {}},
        {"ResetFigRef", {}},
    };
}

// The lines of `text` from the one that starts with `head` (a whole word)
// up to the next line `ends` says ends the entry.
template <class Ends>
std::string Entry(const std::string& text, const std::string& head, Ends ends) {
    std::istringstream lines(text);
    std::string entry;
    for (std::string line; std::getline(lines, line);) {
        // Until the head is found, entry stays empty; afterwards it always ends in a newline, so
        // it never becomes empty again.
        if (entry.empty()) {
            // Matches only whole words: head "  StopRec" takes the line "  StopRec" or "  StopRec
            // x" but not "  StopRecord".
            const bool word = line.rfind(head, 0) == 0 && (line.size() == head.size() || line[head.size()] == ' ');
            if (word) entry = line + "\n";
        } else if (ends(line)) {
            break;
        } else {
            entry += line + "\n";
        }
    }
    return entry;
}

TEST(M1FyrSend, HelpAndReadmeListEveryIdEachCommandTakes) {
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("m1FyrSend-help-" + std::to_string(getpid()) + ".log"))
                                .string();
    // --help needs no server, so the tool runs directly without a shell or URI.
    const auto [status, help] = m1::fyrctr::testing::RunToEnd(SEND_TOOL, {"--help"}, log, 30s);
    std::filesystem::remove(log);
    EXPECT_EQ(status, 0);
    // An unreadable README leaves readme empty, and the ASSERT on the README row then fails for
    // the first command.
    std::ifstream readme_file(std::string(M1_SOURCE_DIR) + "/README.md");
    std::stringstream readme;
    readme << readme_file.rdbuf();
    for (const CommandIds& entry : AcceptedIds()) {
        SCOPED_TRACE(entry.command);
        // Help: the command's line and the indented lines below it, up to
        // the next command's; README: its row of the command table.
        const std::string in_help = Entry(help, "  " + entry.command, [](const std::string& line) {
            // Any line not indented by six spaces ends the command's help entry, the next
            // command's line among them.
            return line.rfind("      ", 0) != 0;
        });
        const std::string in_readme = Entry(readme.str(), "| `" + entry.command + "`", [](const std::string&) {
            // Every line after the row ends it, so the README entry is that one table row.
            return true;
        });
        ASSERT_FALSE(in_help.empty()) << help;
        ASSERT_FALSE(in_readme.empty()) << "no row of " << entry.command << " in the README's command table";
        for (const std::string& id : entry.ids) {
            EXPECT_NE(in_help.find(id), std::string::npos) << id << " not in\n" << in_help;
            // The README must show each id in backticks, while the help only has to contain it as
            // plain text.
            EXPECT_NE(in_readme.find("`" + id + "`"), std::string::npos) << id << " not in\n" << in_readme;
        }
    }
}

}  // namespace
