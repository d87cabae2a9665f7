// m1FyrSend [-u URI] <command> [arguments]: one "M1Fyr" command, its reply on
// standard output. Exit codes: 0 with a reply, 1 with an error reply, a
// refusal or no answer (the reply then on standard error), 2 for a command
// line it does not understand.
#include "bex/bexException.hpp"
#include "bex/uri.hpp"
#include "bex/telvar/m1Fyr.hpp"
#include "m1/fyrctr/config/constants.hpp"

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ERROR_REPLY = 1;
constexpr int USAGE = 2;

// Every id or type a command takes, as the controller names them, so that
// the usage says what an "Unknown ... type" reply means.
std::string Ids(std::initializer_list<const std::string*> ids) {
    std::string text;
    // Joins the names with ", " and puts nothing before the first one, so {a, b, c} gives "a, b,
    // c".
    for (const std::string* id : ids) text += (text.empty() ? "" : ", ") + *id;
    return text;
}

std::string UsageText() {
    using namespace m1::fyrctr;
    const std::string modulations = Ids({&ID_MODULATION_P, &ID_MODULATION_S, &ID_MODULATION_G, &ID_MODULATION_PACT});
    const std::string sensor_offsets = Ids({&ID_OFFSET_P, &ID_OFFSET_S, &ID_OFFSET_G});
    const std::string offsets = sensor_offsets + ", " + ID_OFFSET_PACT;
    // Built from the controller's id constants, so the ids listed here follow them. It is printed
    // for -h, when no command is given, and after every usage error.
    return "Usage: m1FyrSend [-u URI] COMMAND [ARGUMENT ...]   (URI default yod.rr://127.0.0.1:12081/M1Fyr)\n"
           "  LoadData ID FILE\n"
           "      ID: " + Ids({&ID_SIM_ES_MEAS, &ID_SIM_PACT_MEAS}) + " (simulated samples), " + modulations +
           ",\n          " + offsets + "\n"
           "  SaveData ID NAME               writes NAME-ID.fits (rec-ID.fits, mod-ID.fits when NAME is \"\")\n"
           "      ID: recordings " + Ids({&ID_ES_P_MEAS, &ID_ES_S_MEAS, &ID_ES_G_MEAS, &ID_PACT_REF, &ID_MODES_IN,
                                         &ID_MODES_OUT, &ID_MODES_FDC, &ID_MODES_PDC, &ID_PACT_MEAS}) +
           ",\n          or " + ID_ALL + " of them; tables " + modulations + ",\n          " + offsets + "\n"
           "  StartRec [LOOPBACK] [DECIMATION]   LOOPBACK 1: start again at row 0 when full;\n"
           "                                     DECIMATION N: one sample in N (0: every one)\n"
           "  StopRec\n"
           "  StartMod TYPE [LOOPBACK] [DECIMATION] [RECORD] [REC_LOOPBACK] [REC_DECIMATION]\n"
           "      TYPE: " + modulations + ", " + ID_ALL + "\n"
           "      LOOPBACK 1: play again from row 0 at the end (0: hold the last row);\n"
           "      DECIMATION N: each row for N cycles; RECORD 1: StartRec REC_LOOPBACK REC_DECIMATION too\n"
           "  StopMod TYPE [STOP_REC]\n"
           "      TYPE: " + modulations + ", " + ID_ALL + "\n"
           "  SetFigRef TYPE FEED_FORWARD INDEX:VALUE[,INDEX:VALUE ...]\n"
           "      TYPE: " + ID_FIG_REF + " (mode values), " + ID_FIG_REF_EXT + " (values in the external basis);\n"
           "      INDEX: a mode, 0 to 2393\n"
           "  ResetFigRef [TEXT]                 every mode's reference to 0 (the text is not used)\n"
           "  SetFigOffset TYPE INDEX:VALUE[,INDEX:VALUE ...]\n"
           "      TYPE: " + sensor_offsets + " (INDEX: an edge sensor, 0 to 4787),\n"
           "            " + ID_OFFSET_PACT + " (INDEX: an actuator, 0 to 2393)\n"
           "Flags (LOOPBACK, RECORD, FEED_FORWARD, STOP_REC) are 0/1 or false/true, absent ones 0; an index\n"
           "-1 given alone sets every index.\n";
}

// Thrown for every command-line fault, so that main can tell these apart from transport or reply
// errors, print the help and exit with USAGE.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a state that does not take the command answers instead of running it.
const std::string REJECTED = "Request rejected in state ";

// Arguments each command takes, at least and at most.
struct Arity {
    const char* command;
    std::size_t least;
    std::size_t most;
};
// Has one entry per command that Send handles. CheckArgumentCount reads it before any client is
// built, so a wrong count or an unknown name fails without contacting the controller.
constexpr Arity ARITIES[] = {
    {"LoadData", 2, 2}, {"SaveData", 2, 2},  {"StartRec", 0, 2},    {"StopRec", 0, 0},      {"StartMod", 1, 6},
    {"StopMod", 1, 2},  {"SetFigRef", 3, 3}, {"ResetFigRef", 0, 1}, {"SetFigOffset", 2, 2},
};

void CheckArgumentCount(const std::string& command, std::size_t count) {
    for (const Arity& arity : ARITIES) {
        if (command != arity.command) continue;
        if (count < arity.least || count > arity.most) {
            // Example: StartMod with 7 arguments gives "StartMod takes 1 to 6 argument(s), got 7",
            // and StopRec with 1 gives "StopRec takes 0 argument(s), got 1".
            const std::string expected = arity.least == arity.most
                                             ? std::to_string(arity.least)
                                             : std::to_string(arity.least) + " to " + std::to_string(arity.most);
            throw UsageError(command + " takes " + expected + " argument(s), got " + std::to_string(count));
        }
        return;
    }
    // Reached when no entry matches the name. Names are compared exactly, so case matters.
    throw UsageError("unknown command <" + command + ">");
}

int ToInt(const std::string& text) {
    std::size_t used = 0;
    int value = 0;
    try {
        // The whole text must be consumed. "12x" stops after 2 of its 3 characters and is refused.
        // Text with no digits, or out of int range, makes stoi throw; that sets used to 0 and
        // leads to the same refusal.
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw UsageError("not a whole number: <" + text + ">");
    return value;
}

bool ToBool(const std::string& text) {
    // Only these four spellings are accepted; "True" or "yes" is a usage error.
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    throw UsageError("not 0/1 or true/false: <" + text + ">");
}

// "3:0.5,-1:0" -> (3, 0.5), (-1, 0)
telvar::IndexValues ToIndexValues(const std::string& text) {
    telvar::IndexValues values;
    std::istringstream items(text);
    // Items are split on commas, and an empty text gives no items, so the list is empty. Each item
    // splits at its first colon into an index and a value.
    for (std::string item; std::getline(items, item, ',');) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) throw UsageError("expected index:value, got <" + item + ">");
        auto entry = std::make_shared<telvar::IndexValue>();
        entry->setIndex(ToInt(item.substr(0, colon)));
        std::size_t used = 0;
        const std::string value = item.substr(colon + 1);
        try {
            // The value gets the same whole-text check as ToInt, so "0.5x" is refused.
            entry->setValue(std::stof(value, &used));
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size()) throw UsageError("not a number: <" + value + ">");
        values.push_back(entry);
    }
    return values;
}

// Argument i, or `fallback` when absent (null fallback: required).
std::string Arg(const std::vector<std::string>& args, std::size_t i, const char* fallback = nullptr) {
    // A given argument always wins. A missing one with no fallback is a usage error, even though
    // CheckArgumentCount has already required each command's minimum.
    if (i < args.size()) return args[i];
    if (fallback == nullptr) throw UsageError("missing argument " + std::to_string(i));
    return fallback;
}

std::string Send(telvar::M1FyrSync& client, const std::string& command, const std::vector<std::string>& args) {
    // Each command builds its request from positional arguments and returns the controller's reply
    // text. Absent optional flags and numbers default to "0". Parse errors are raised here, after
    // the client exists but before its call is made.
    if (command == "LoadData" || command == "SaveData") {
        auto info = std::make_shared<telvar::DataInfo>();
        info->setId(Arg(args, 0));
        info->setFilename(Arg(args, 1));
        return command == "LoadData" ? client.LoadData(info) : client.SaveData(info);
    }
    if (command == "StartRec") {
        auto info = std::make_shared<telvar::StartRecInfo>();
        info->setLoopback(ToBool(Arg(args, 0, "0")));
        info->setDecimation(ToInt(Arg(args, 1, "0")));
        return client.StartRec(info);
    }
    if (command == "StopRec") return client.StopRec();
    if (command == "StartMod") {
        auto info = std::make_shared<telvar::StartModInfo>();
        info->setType(Arg(args, 0));
        info->setLoopback(ToBool(Arg(args, 1, "0")));
        info->setDecimation(ToInt(Arg(args, 2, "0")));
        info->setRecord(ToBool(Arg(args, 3, "0")));
        info->setRec_loopback(ToBool(Arg(args, 4, "0")));
        info->setRec_decimation(ToInt(Arg(args, 5, "0")));
        return client.StartMod(info);
    }
    if (command == "StopMod") {
        auto info = std::make_shared<telvar::StopModInfo>();
        info->setType(Arg(args, 0));
        info->setStop_rec(ToBool(Arg(args, 1, "0")));
        return client.StopMod(info);
    }
    if (command == "SetFigRef") {
        auto ref = std::make_shared<telvar::FigRef>();
        ref->setType(Arg(args, 0));
        // Unlike the other flags, feed-forward has no fallback.
        ref->setFeed_forward(ToBool(Arg(args, 1)));
        ref->setValues(ToIndexValues(Arg(args, 2)));
        return client.SetFigRef(ref);
    }
    // A missing text is sent as an empty string.
    if (command == "ResetFigRef") return client.ResetFigRef(Arg(args, 0, ""));
    if (command == "SetFigOffset") {
        auto offset = std::make_shared<telvar::FigOffset>();
        offset->setType(Arg(args, 0));
        offset->setValues(ToIndexValues(Arg(args, 1)));
        return client.SetFigOffset(offset);
    }
    throw UsageError("unknown command <" + command + ">");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string uri = "yod.rr://127.0.0.1:12081/M1Fyr";
    // -u counts only as the first argument and only when a value follows it. A lone -u becomes the
    // command and is refused as unknown.
    if (args.size() >= 2 && args[0] == "-u") {
        uri = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::cout << UsageText();
        // Giving no command at all is a usage fault and exits with 2; asking for help exits with
        // 0.
        return args.empty() ? USAGE : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        CheckArgumentCount(command, args.size());
        telvar::M1FyrSync client{orv::bex::Uri(uri), orv::bex::rr::qos::QoS::DEFAULT};
        const std::string reply = Send(client, command, args);
        // rfind at position 0 tests for the prefix. A state that refuses the command still answers
        // normally, and that answer goes to standard error with exit 1.
        if (reply.rfind(REJECTED, 0) == 0) {
            std::cerr << reply << std::endl;
            return ERROR_REPLY;
        }
        std::cout << reply << std::endl;
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "m1FyrSend: " << e.what() << "\n" << UsageText();
        return USAGE;
    } catch (const telvar::M1Exception& e) {
        // This is the controller's error reply, as distinct from a refusal. Like the generic
        // failure below, it falls through to exit 1.
        std::cerr << "Error reply: " << e.GetDescription() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "m1FyrSend: " << e.what() << std::endl;
    }
    return ERROR_REPLY;
}
