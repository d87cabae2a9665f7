/*
 * Tests kop::Config against YAML files and in-memory declarations. Keys are declared with typed
 * defaults, each load starts again from those defaults and lays the file over them, and reads
 * convert between int, float, bool and text. Failures are checked by their exact texts and log
 * lines: rules refusing values, bad files leaving the held document in place, and bounds on alias
 * expansion and message length. Error returns a thrown kop::Exception's message, TempDir holds
 * written files, and LogCapture records log events by level.
 */
#include "kop/config.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// M1_TEST_DATA_DIR must be defined at compile time; the first test's expected values come from
// this file.
const std::string SAMPLE = std::string(M1_TEST_DATA_DIR) + "/sample.yaml";

// The message of the kop::Exception f raises, "" if none.
std::string Error(const std::function<void()>& f) {
    // Only kop::Exception is caught, so any other exception escapes Error and fails the test.
    try {
        f();
    } catch (const kop::Exception& e) {
        return e.what();
    }
    return "";
}

// The controller's way: declare the defaults, then load the file over them.
void Declare(kop::Config& config) {
    // 798 and 8 are the defaults that later tests expect back after a failed load or a reload.
    config.AddParam<int>("cfg/segments_num", 798);
    config.AddParam<std::string>("cfg/req_endpoint", "yod.rr://localhost:12081/");
    config.AddParam<int>("cfg/edc/num_workers", 8);
    config.AddParam<float>("cfg/edc/period", 0.001F);
    config.AddParam<bool>("cfg/es_meas/loopback", false);
    config.AddParam<bool>("cfg/pact_meas/loopback", true);
    config.AddParam<std::string>("cfg/log_level", "INFO");
}

kop::Config Declared() {
    kop::Config config;
    Declare(config);
    return config;
}

class TempDir {
public:
    // The process id in the name keeps concurrent test processes apart. Every TempDir in one
    // process uses the same directory, and any destructor removes all of it.
    TempDir() : m_path(std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    // An empty name gives the directory's own path, and the stream to it fails without an error.
    // The bad-file test uses this to load a directory.
    std::string Write(const std::string& name, const std::string& text) const {
        const auto file = m_path / name;
        std::ofstream(file) << text;
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

struct LogCapture {
    LogCapture() : logger(kop::GetLogger()), appender(kop::testing::CaptureAppender::Attach(logger)) {
        // TRACE lets events of every level reach the appender.
        logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }
    ~LogCapture() { kop::testing::CaptureAppender::Detach(logger, appender); }
    // Only events of exactly this level, in logging order.
    std::vector<std::string> Lines(log4cplus::LogLevel level) const {
        std::vector<std::string> lines;
        for (const auto& event : kop::testing::CaptureAppender::Events(appender)) {
            if (event.getLogLevel() == level) lines.push_back(event.getMessage());
        }
        return lines;
    }
    log4cplus::Logger logger;
    log4cplus::SharedAppenderPtr appender;
};

}  // namespace

TEST(KopConfig, FileOverridesDefaultsAndKeepsTheRest) {
    kop::Config config = Declared();
    config.LoadConfig(SAMPLE);
    // The file's 492, 4, 0.002 and true replace Declare's 798, 8, 0.001 and false.
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 492);
    EXPECT_EQ(config.GetParam<std::string>("cfg/req_endpoint"), "yod.rr://127.0.0.1:12081/");
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 4);
    EXPECT_FLOAT_EQ(config.GetParam<float>("cfg/edc/period"), 0.002F);
    EXPECT_TRUE(config.GetParam<bool>("cfg/es_meas/loopback"));
    // Keys the file does not name keep their defaults.
    EXPECT_TRUE(config.GetParam<bool>("cfg/pact_meas/loopback"));
    EXPECT_EQ(config.GetParam<std::string>("cfg/log_level"), "INFO");
    // Booleans read as int are 1 and 0.
    EXPECT_EQ(config.GetParam<int>("cfg/es_meas/loopback"), 1);
    EXPECT_EQ(config.GetParam<int>("cfg/pact_meas/loopback"), 1);
    config.SetParam<bool>("cfg/pact_meas/loopback", false);
    EXPECT_EQ(config.GetParam<int>("cfg/pact_meas/loopback"), 0);
    // Sequences by name[i], binary values as their decoded bytes.
    EXPECT_EQ(config.GetParam<int>("cfg/sync/cpus[0]"), 3);
    EXPECT_EQ(config.GetParam<int>("cfg/sync/cpus[2]"), 7);
    EXPECT_EQ(config.GetParam<std::string>("cfg/secret"), std::string("\x00\x01\xff\x10", 4));
}

TEST(KopConfig, TypedReadsAndDefaults) {
    kop::Config config;
    config.AddParam<int>("cfg/i", -7);
    config.AddParam<float>("cfg/f", 0.1F);
    config.AddParam<bool>("cfg/b", true);
    config.AddParam<std::string>("cfg/s", "12");
    config.AddParam<std::string>("cfg/t", "text");
    config.AddParam<int>("cfg/i", 9);  // a later declaration overwrites
    EXPECT_EQ(config.GetParam<int>("cfg/i"), 9);
    // Reads convert from the stored type: int 9 reads as 9.0 and "9", float 0.1 as "0.1", true as
    // "true", and the text "12" as int 12.
    EXPECT_EQ(config.GetParam<float>("cfg/i"), 9.0F);
    EXPECT_EQ(config.GetParam<std::string>("cfg/i"), "9");
    EXPECT_EQ(config.GetParam<float>("cfg/f"), 0.1F);
    EXPECT_EQ(config.GetParam<std::string>("cfg/f"), "0.1");
    EXPECT_TRUE(config.GetParam<bool>("cfg/b"));
    EXPECT_EQ(config.GetParam<std::string>("cfg/b"), "true");
    EXPECT_EQ(config.GetParam<int>("cfg/s"), 12);
    EXPECT_EQ(config.GetParam<std::string>("cfg/t"), "text");

    config.SetParam<int>("cfg/i", 11);
    EXPECT_EQ(config.GetParam<int>("cfg/i"), 11);
    // Two roots side by side.
    config.AddParam<int>("other/x", 1);
    EXPECT_EQ(config.GetParam<int>("other/x"), 1);
    EXPECT_EQ(config.GetParam<int>("cfg/i"), 11);
}

TEST(KopConfig, ReadErrorTexts) {
    TempDir dir;
    kop::Config config;
    config.LoadConfig(dir.Write("doc.yaml",
                                "cfg:\n"
                                "  n: 4\n"
                                "  name: abc\n"
                                "  big: 3000000000\n"
                                "  pair: [1, 2]\n"
                                "  sub: {a: 1}\n"));
    // Every read failure below is the inner message, prefixed with this text and the key in angle
    // brackets.
    const std::string wrapped = "Reading configuration parameter <";
    struct Case {
        std::function<void()> call;
        std::string expected;
    };
    // A key needs a root and a leaf: "cfg" has none, an empty part as in "cfg/" or "cfg//n" names
    // nothing, and an index must be a plain non-negative number closed by a bracket.
    const Case cases[] = {
        {[&] { config.GetParam<int>("cfg"); }, wrapped + "cfg>: Key cfg has no root/leaf node(s)."},
        {[&] { config.GetParam<int>("cfg/"); }, wrapped + "cfg/>: Configuration parameter cfg/ does not exists."},
        {[&] { config.GetParam<int>("cfg//n"); }, wrapped + "cfg//n>: Configuration parameter cfg//n does not exists."},
        {[&] { config.GetParam<int>("cfg/missing"); },
         wrapped + "cfg/missing>: Configuration parameter cfg/missing does not exists."},
        {[&] { config.GetParam<int>("none/n"); }, wrapped + "none/n>: Instance none not defined in document"},
        {[&] { config.GetParam<float>("cfg/pair"); },
         wrapped + "cfg/pair>: Data type conversion to float for node cfg/pair failed, reason: disallowed by converter"},
        {[&] { config.GetParam<int>("cfg/pair[2]"); },
         wrapped + "cfg/pair[2]>: Element with index 2 not defined in node cfg/pair"},
        {[&] { config.GetParam<int>("cfg/n[0]"); },
         wrapped + "cfg/n[0]>: Member access by index not supported on non sequence nodes"},
        {[&] { config.GetParam<int>("cfg/n/x"); },
         wrapped + "cfg/n/x>: Member existence by name is supported only on MAP nodes"},
        {[&] { config.GetParam<int>("cfg/pair[x]"); }, wrapped + "cfg/pair[x]>: Malformed element index in key part pair[x]"},
        {[&] { config.GetParam<int>("cfg/pair[-1]"); },
         wrapped + "cfg/pair[-1]>: Malformed element index in key part pair[-1]"},
        {[&] { config.GetParam<int>("cfg/pair[0"); }, wrapped + "cfg/pair[0>: Malformed element index in key part pair[0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.call), c.expected);
    // Conversion errors name the file and the line of the value.
    const std::string nameError = Error([&] { config.GetParam<int>("cfg/name"); });
    EXPECT_NE(nameError.find("doc.yaml, line 3) is not an int"), std::string::npos) << nameError;
    const std::string bigError = Error([&] { config.GetParam<int>("cfg/big"); });
    EXPECT_NE(bigError.find("doc.yaml, line 4) is not within the range of an int"), std::string::npos) << bigError;
    // 3000000000 exceeds the int maximum of 2147483647 but still reads as a float.
    EXPECT_EQ(config.GetParam<float>("cfg/big"), 3e9F);
}

TEST(KopConfig, NoDocumentAndAddErrors) {
    kop::Config empty;
    // Without any declaration or load there is no document, so reads and writes fail alike. For
    // "cfg", AddParam's key check fails instead, and the failed call leaves no document behind.
    EXPECT_EQ(Error([&] { empty.GetParam<int>("cfg/a"); }), "No configuration available.");
    EXPECT_EQ(Error([&] { empty.SetParam<int>("cfg/a", 1); }), "No configuration available.");
    EXPECT_EQ(Error([&] { empty.AddParam<int>("cfg", 1); }), "Key cfg has no root/leaf node(s).");
    EXPECT_FALSE(empty.HasDocument());
    try {
        empty.GetParam<int>("cfg/a");
    } catch (const kop::Exception& e) {
        EXPECT_EQ(e.GetFunctionName(), "GetParam");
    }

    kop::Config config;
    config.AddParam<int>("cfg/a", 1);
    EXPECT_EQ(config.GetParam<int>("cfg/a"), 1);
    try {
        config.GetParam<int>("cfg/b");
        FAIL();
    } catch (const kop::Exception& e) {
        // The wrapper carries only the text of what it replaces.
        EXPECT_EQ(e.GetFunctionName(), "GetParam");
        EXPECT_EQ(e.GetExceptionStack(), std::vector<std::string>{"kop::Exception"});
    }
    // Declaring again overwrites, even a value by a map.
    config.AddParam<int>("cfg/a/b", 2);
    EXPECT_EQ(config.GetParam<int>("cfg/a/b"), 2);
}

TEST(KopConfig, AddIntoDocumentWithWarningRaisesButKeepsKey) {
    // A file may not name a key twice; a document merged in may.
    orv::configng::TavConfigNode map(orv::configng::TavConfigNodeKind::MAP);
    map.SetName("cfg");
    for (const int value : {1, 2}) {
        orv::configng::TavConfigNode scalar(orv::configng::TavConfigNodeKind::SCALAR);
        scalar.Assign<int>(value);
        map.GetMembers().emplace_back("a", scalar);
    }
    orv::configng::TavConfigDocument document;
    document.Instances().GetRoots().emplace_back("cfg", map);
    kop::Config config;
    config.MergeConfig(document);
    EXPECT_EQ(config.GetParam<int>("cfg/a"), 1);  // the first of two wins
    // Capture starts only here, so both errors expected below come from AddParam. The document's
    // duplicate is reported when a key is added, then the wrapper's line follows, and the thrown
    // exception does not undo the addition.
    LogCapture log;
    EXPECT_EQ(Error([&] { config.AddParam<int>("cfg/b", 3); }), "Error/warning while adding key cfg/b");
    EXPECT_EQ(config.GetParam<int>("cfg/b"), 3);
    const auto errors = log.Lines(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Config. issue: Member a defined twice in node cfg", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Error/warning while adding key cfg/b");
}

// A value given as text is read as its key's type; one that does not fit is
// refused naming the key and the type, and the key keeps its value.
TEST(KopConfig, SetParamFromTextKeepsTheKeysType) {
    // Each case starts from a fresh Declared config, so a refused value is compared with the
    // default read just before it.
    const struct {
        std::string key;
        std::string text;
        std::string read_back;  // empty: refused, naming this type
        std::string type;
    } cases[] = {
        {"cfg/segments_num", "492", "492", "int"},
        {"cfg/segments_num", "abc", "", "int"},
        {"cfg/segments_num", "1e+20", "", "int"},
        {"cfg/segments_num", "3000000000", "", "int"},
        {"cfg/segments_num", "true", "", "int"},
        {"cfg/edc/period", "0.5", "0.5", "float"},
        {"cfg/edc/period", "1e+40", "", "float"},
        {"cfg/edc/period", "fast", "", "float"},
        {"cfg/es_meas/loopback", "true", "true", "bool"},
        {"cfg/es_meas/loopback", "1", "", "bool"},
        {"cfg/log_level", "42", "42", "text"},
    };
    // The refused cases: 1e+20 and 3000000000 lie outside int, "true" is not an int, 1e+40 exceeds
    // float's largest value near 3.4e38, and "1" is not a bool. A text key takes "42" as it
    // stands.
    for (const auto& c : cases) {
        kop::Config config = Declared();
        // Renders the key in its declared type; the float goes through a stream, so 0.5 prints as
        // "0.5".
        const auto read = [&]() -> std::string {
            if (c.type == "int") return std::to_string(config.GetParam<int>(c.key));
            if (c.type == "float") {
                std::ostringstream text;
                text << config.GetParam<float>(c.key);
                return text.str();
            }
            if (c.type == "bool") return config.GetParam<bool>(c.key) ? "true" : "false";
            return config.GetParam<std::string>(c.key);
        };
        const std::string before = read();
        const std::string error = Error([&] { config.SetParamFromText(c.key, c.text); });
        if (c.read_back.empty()) {
            EXPECT_NE(error.find(c.key + " of type " + c.type), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(read(), before) << c.text;
        } else {
            EXPECT_EQ(error, "") << c.text;
            EXPECT_EQ(read(), c.read_back) << c.text;
        }
    }
    kop::Config config = Declared();
    // cfg/edc is a map rather than a value, and cfg/nothing is undeclared, so both throw.
    EXPECT_NE(Error([&] { config.SetParamFromText("cfg/edc", "1"); }), "");
    EXPECT_NE(Error([&] { config.SetParamFromText("cfg/nothing", "1"); }), "");
}

TEST(KopConfig, LogLinesOfFailures) {
    kop::Config config = Declared();
    {
        LogCapture log;
        // A failed read logs the inner message, then the wrapped one, plus one TRACE line starting
        // with the header path and the function name.
        EXPECT_THROW(config.GetParam<int>("cfg"), kop::Exception);
        const auto errors = log.Lines(log4cplus::ERROR_LOG_LEVEL);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "Key cfg has no root/leaf node(s).");
        EXPECT_EQ(errors[1], "Reading configuration parameter <cfg>: Key cfg has no root/leaf node(s).");
        const auto traces = log.Lines(log4cplus::TRACE_LOG_LEVEL);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].rfind("kop/include/kop/config.hpp GetParam ", 0), 0u) << traces[0];
    }
    {
        // A failed write is only logged.
        LogCapture log;
        // A write logs the same two lines but does not throw, even for a key without a leaf or one
        // naming a map.
        EXPECT_NO_THROW(config.SetParam<int>("cfg/nothing", 5));
        const auto errors = log.Lines(log4cplus::ERROR_LOG_LEVEL);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "Configuration parameter cfg/nothing does not exists.");
        EXPECT_EQ(errors[1],
                  "Writing configuration parameter <cfg/nothing>: Configuration parameter cfg/nothing does not exists.");
        EXPECT_NO_THROW(config.SetParam<int>("cfg", 5));
        EXPECT_NO_THROW(config.SetParam<int>("cfg/edc", 5));
    }
    // The failed writes created nothing and left the map's member untouched.
    EXPECT_THROW(config.GetParam<int>("cfg/nothing"), kop::Exception);
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 8);
}

TEST(KopConfig, BadFilesNameFileAndLineAndLoseNothing) {
    TempDir dir;
    struct Case {
        std::string file;
        std::vector<std::string> fragments;
    };
    // The cases are a flow map left open, a top-level sequence, a wrong type, 1 for a bool, a
    // scalar where a map is declared and the reverse, a bad tag, bad Base64, a non-plain key, two
    // documents, a self-containing alias, a missing file and a directory. Each must be refused
    // with every listed fragment in its text.
    const Case cases[] = {
        {dir.Write("flow.yaml", "cfg:\n  edc: {num_workers: 4\n  x: 1\n"), {"flow.yaml, line ", "column"}},
        {dir.Write("list.yaml", "- 1\n- 2\n"), {"list.yaml, line 1", "top level"}},
        {dir.Write("type.yaml", "cfg:\n  edc:\n    num_workers: four\n"),
         {"cfg/edc/num_workers", "type.yaml, line 3", "is not an int"}},
        {dir.Write("bool.yaml", "cfg:\n  es_meas:\n    loopback: 1\n"), {"cfg/es_meas/loopback", "line 3", "bool"}},
        {dir.Write("shape.yaml", "cfg:\n  edc: 3\n"), {"cfg/edc", "shape.yaml, line 2", "must be a map"}},
        {dir.Write("leaf.yaml", "cfg:\n  segments_num:\n    a: 1\n"), {"cfg/segments_num", "line 2", "single value"}},
        {dir.Write("tag.yaml", "cfg:\n  x: !!int abc\n"), {"tag.yaml, line 2", "cfg/x", "is not an int"}},
        {dir.Write("b64.yaml", "cfg:\n  x: !!binary '@@@'\n"), {"b64.yaml, line 2", "Base64"}},
        {dir.Write("key.yaml", "cfg:\n  [a, b]: 1\n"), {"key.yaml, line 2", "plain name"}},
        {dir.Write("two.yaml", "cfg:\n  segments_num: 1\n---\ncfg:\n  segments_num: 2\n"),
         {"two.yaml, line 4", "more than one document"}},
        {dir.Write("cycle.yaml", "cfg:\n  edc: &e\n    x: [1, *e]\n"), {"cycle.yaml, line 2", "cfg/edc/x[1] contains itself"}},
        {"/nonexistent/m1/missing.yaml", {"missing.yaml not found"}},
        {dir.Write("", ""), {"is a directory, not a regular file"}},
    };
    for (const auto& c : cases) {
        kop::Config config = Declared();
        const std::string error = Error([&] { config.LoadConfig(c.file); });
        // Every load failure is prefixed with "Loading configuration: ", whatever its cause.
        EXPECT_EQ(error.rfind("Loading configuration: ", 0), 0u) << error;
        for (const auto& fragment : c.fragments) EXPECT_NE(error.find(fragment), std::string::npos) << error;
        // The declared defaults stand as they were.
        EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 8) << c.file;
        EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 798) << c.file;
    }
    // A document loaded before any declaration is taken as it stands.
    kop::Config bare;
    // An empty file still gives a document, but one without keys, so reads throw.
    bare.LoadConfig(dir.Write("empty.yaml", ""));
    EXPECT_TRUE(bare.HasDocument());
    EXPECT_THROW(bare.GetParam<int>("cfg/a"), kop::Exception);
}

TEST(KopConfig, LoadedValuesTakeTheDeclaredTypes) {
    // A reload is judged against the declarations, not against the types
    // the previous file happened to write.
    TempDir dir;
    kop::Config config = Declared();
    // The YAML int 1 becomes float 1.0, the int 3 becomes text "3", and the quoted "true" becomes
    // a bool that reads as 1, each converted to its declared type.
    config.LoadConfig(dir.Write("first.yaml",
                                "cfg:\n  edc:\n    period: 1\n  log_level: 3\n  es_meas:\n    loopback: \"true\"\n"));
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 1.0F);
    EXPECT_EQ(config.GetParam<std::string>("cfg/log_level"), "3");
    EXPECT_EQ(config.GetParam<int>("cfg/es_meas/loopback"), 1);
    // 0.5 passes although the first file wrote an int there, since the declared float decides.
    config.LoadConfig(dir.Write("second.yaml", "cfg:\n  edc:\n    period: 0.5\n  log_level: DEBUG\n"));
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.5F);
    EXPECT_EQ(config.GetParam<std::string>("cfg/edc/period"), "0.5");
    EXPECT_EQ(config.GetParam<std::string>("cfg/log_level"), "DEBUG");
    // A refused value still names the file and line it came from.
    const std::string error = Error([&] { config.LoadConfig(dir.Write("third.yaml", "cfg:\n  edc:\n    period: x\n")); });
    EXPECT_NE(error.find("third.yaml, line 3"), std::string::npos) << error;
    // The failed third load leaves the second load's 0.5.
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.5F);
}

TEST(KopConfig, SectionsLeftEmptyKeepTheirDefaults) {
    // A section whose keys are all commented out is null in YAML.
    TempDir dir;
    kop::Config config = Declared();
    // edc holds only a comment, so it is null and num_workers stays at 8.
    config.LoadConfig(dir.Write("section.yaml", "cfg:\n  segments_num: 492\n  edc:\n    # num_workers: 4\n"));
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 492);
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 8);
    // A null cfg root puts every key back at its default, so segments_num returns from 492 to 798.
    config.LoadConfig(dir.Write("root.yaml", "cfg:\n---\n"));
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 798);
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.001F);
}

// Every load starts again from the declared defaults: a key the file no
// longer names, or one set since, is back at its default; a key only the
// previous file named is gone; a load that fails keeps the held document.
TEST(KopConfig, LoadReplacesTheDocument) {
    TempDir dir;
    kop::Config config = Declared();
    config.LoadConfig(
        dir.Write("first.yaml", "cfg:\n  segments_num: 492\n  edc:\n    num_workers: 4\n  extra: 1\n"));
    // Both this text setting and the bool below are lost at the next load, which starts again from
    // the declarations.
    config.SetParamFromText("cfg/edc/period", "0.5");
    config.SetParam<bool>("cfg/pact_meas/loopback", false);
    ASSERT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 4);
    ASSERT_EQ(config.GetParam<int>("cfg/extra"), 1);
    config.LoadConfig(dir.Write("second.yaml", "cfg:\n  segments_num: 100\n"));
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 100);
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 8);
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.001F);
    EXPECT_TRUE(config.GetParam<bool>("cfg/pact_meas/loopback"));
    EXPECT_THROW(config.GetParam<int>("cfg/extra"), kop::Exception);
    // The defaults are copies: the loads wrote none of them.
    config.LoadConfig(dir.Write("third.yaml", "cfg:\n  edc:\n    period: 0.25\n"));
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 798);
    EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.25F);
    // A type error, a YAML syntax error and a missing file each fail, and each leaves third.yaml's
    // values held.
    for (const std::string& bad : {dir.Write("type.yaml", "cfg:\n  edc:\n    num_workers: four\n"),
                                   dir.Write("yaml.yaml", "cfg:\n  edc: {num_workers: 4\n"),
                                   std::string("/nonexistent/m1/missing.yaml")}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Error([&] { config.LoadConfig(bad); }), "");
        EXPECT_EQ(config.GetParam<float>("cfg/edc/period"), 0.25F);
        EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 798);
    }
}

// What a program layers over every loaded document comes after the file's
// values at each load; when it fails, the previous document is held again.
TEST(KopConfig, LayersOverEachLoadAndTheirFailureKeepsTheHeldDocument) {
    class Layered : public kop::Config {
    public:
        Layered() { Declare(*this); }
        std::string path;
        bool fail = false;

    protected:
        // Called after each file's values are in, with the file's path. Its DEBUG overrides the
        // file's WARN, and a throw here fails the whole load.
        void ApplyOverLoaded(const std::string& loaded) override {
            path = loaded;
            SetParam<std::string>("cfg/log_level", "DEBUG");
            if (fail) KOP_THROW("layer refused");
        }
    };
    TempDir dir;
    Layered config;
    const std::string first = dir.Write("first.yaml", "cfg:\n  log_level: WARN\n  segments_num: 492\n");
    config.LoadConfig(first);
    EXPECT_EQ(config.path, first);
    EXPECT_EQ(config.GetParam<std::string>("cfg/log_level"), "DEBUG");
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 492);
    config.fail = true;
    // The failed second load brings back the first document, whose layer had already set DEBUG;
    // the second file's 100 is gone.
    EXPECT_NE(Error([&] { config.LoadConfig(dir.Write("second.yaml", "cfg:\n  segments_num: 100\n")); }).find(
                  "layer refused"),
              std::string::npos);
    EXPECT_EQ(config.GetParam<int>("cfg/segments_num"), 492);
    EXPECT_EQ(config.GetParam<std::string>("cfg/log_level"), "DEBUG");
}

// Each refused value, whether loaded or set, gives one error naming the key,
// the value and what is allowed; the key keeps its value.
TEST(KopConfig, RulesRefuseValuesAtLoadAndSet) {
    TempDir dir;
    // Builds a fresh config on every call; each default must pass its own rule, or AddParam would
    // throw.
    const auto declared = [] {
        kop::Config config;
        config.AddParam<int>("cfg/workers", 8, kop::ConfigRule::IntRange(1, 64));
        config.AddParam<float>("cfg/period", 0.002F, kop::ConfigRule::FloatRange(0.0, 1.0, true));
        config.AddParam<float>("cfg/limit", 100.0F, kop::ConfigRule::Finite());
        config.AddParam<std::string>("cfg/level", "INFO", kop::ConfigRule::LogLevel());
        config.AddParam<std::string>("cfg/endpoint", "yod.rr://127.0.0.1:1/", kop::ConfigRule::Address("yod.rr", true));
        config.AddParam<std::string>("cfg/topic", "dds.ps:///t", kop::ConfigRule::Address("dds.ps", false));
        config.AddParam<std::string>("cfg/cpus", "-1", kop::ConfigRule::CpuList());
        config.AddParam<int>("cfg/cpu", -1, kop::ConfigRule::Cpu());
        config.AddParam<int>("cfg/period_ms", 5, kop::ConfigRule::PeriodMsec());
        config.AddParam<float>("cfg/gain", 1.0F, kop::ConfigRule::Positive());
        return config;
    };
    const struct {
        std::string key, value, allowed;
    } cases[] = {
        {"cfg/workers", "0", "1..64"},
        {"cfg/workers", "-5", "1..64"},
        {"cfg/workers", "2147483647", "1..64"},
        {"cfg/period", ".nan", "a finite number above 0 to 1"},
        {"cfg/period", ".inf", "a finite number above 0 to 1"},
        {"cfg/period", "0", "a finite number above 0 to 1"},
        {"cfg/period", "-1", "a finite number above 0 to 1"},
        {"cfg/limit", "-.inf", "a finite number"},
        {"cfg/level", "NOPE", "a log level"},
        {"cfg/endpoint", "garbage", "an address yod.rr://host:port/, or nothing"},
        {"cfg/endpoint", "yod.rr://127.0.0.1:99999/", "an address yod.rr://host:port/"},
        {"cfg/endpoint", "yod.rr://127.0.0.1/", "an address yod.rr://host:port/"},
        {"cfg/topic", "", "an address dds.ps:///topic"},
        {"cfg/topic", "dds.ps:///", "an address dds.ps:///topic"},
        {"cfg/cpus", "", "at least one of blank-separated CPU numbers"},
        {"cfg/cpus", "0 x", "at least one of blank-separated CPU numbers"},
        {"cfg/cpus", "0 2147483648", "at least one of blank-separated CPU numbers"},
        {"cfg/period_ms", "0", "at least 1 ms"},
        {"cfg/period_ms", "-5", "at least 1 ms"},
        {"cfg/gain", "0", "a finite number above 0"},
        {"cfg/gain", ".inf", "a finite number above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        kop::Config config = declared();
        // Strips "cfg/" to get the name under the cfg root.
        const std::string leaf = c.key.substr(4);
        // Empty values and values with a blank are quoted, so the file holds each as one string.
        const bool plain = !c.value.empty() && c.value.find(' ') == std::string::npos;
        const std::string file =
            dir.Write("bad.yaml", "cfg:\n  " + leaf + ": " + (plain ? c.value : "'" + c.value + "'") + "\n");
        // Loading and setting must give the same refusal text.
        for (const std::string& error : {Error([&] { config.LoadConfig(file); }),
                                         Error([&] { config.SetParamFromText(c.key, c.value); })}) {
            EXPECT_NE(error.find("Configuration parameter " + c.key + " = " + c.value), std::string::npos) << error;
            EXPECT_NE(error.find("refused: allowed " + c.allowed), std::string::npos) << error;
        }
        // Compared as text with a fresh default, showing that the refusal left the key unchanged.
        EXPECT_EQ(config.GetParam<std::string>(c.key), declared().GetParam<std::string>(c.key));
    }
    // What is allowed passes both ways.
    kop::Config config = declared();
    // Edge values that pass: workers 64 and period 1 are the inclusive upper bounds, the empty
    // endpoint is allowed, period_ms may be INT_MAX, and 1e30 is a finite float.
    config.LoadConfig(dir.Write("good.yaml", "cfg:\n  workers: 64\n  period: 1\n  level: DEBUG\n  endpoint: ''\n"
                                             "  cpus: '-1 0'\n  cpu: 0\n  period_ms: 2147483647\n"
                                             "  gain: 1e30\n"));
    EXPECT_EQ(config.GetParam<int>("cfg/workers"), 64);
    EXPECT_EQ(config.GetParam<std::string>("cfg/endpoint"), "");
    // CPUs the machine lacks are taken: the thread reports them when it runs.
    const std::string beyond = std::to_string(kop::ConfigRule::CpuCount() + 4000);
    config.SetParamFromText("cfg/cpu", beyond);
    config.SetParamFromText("cfg/cpus", "-1 " + beyond);
    EXPECT_EQ(config.GetParam<int>("cfg/cpu"), kop::ConfigRule::CpuCount() + 4000);
    // Every negative CPU means not set, as -1 does.
    for (const std::string cpu : {"-2", "-2147483648"}) {
        SCOPED_TRACE(cpu);
        kop::Config loaded = declared();
        // -2 and INT_MIN each pass as cpu and as a list item, both by load and by set.
        const std::string file = dir.Write("negative.yaml", "cfg:\n  cpu: " + cpu + "\n  cpus: '" + cpu + " 0'\n");
        EXPECT_EQ(Error([&] { loaded.LoadConfig(file); }), "");
        EXPECT_EQ(loaded.GetParam<int>("cfg/cpu"), std::stoi(cpu));
        EXPECT_EQ(loaded.GetParam<std::string>("cfg/cpus"), cpu + " 0");
        kop::Config set = declared();
        EXPECT_EQ(Error([&] { set.SetParamFromText("cfg/cpu", cpu); }), "");
        EXPECT_EQ(Error([&] { set.SetParamFromText("cfg/cpus", "-1 " + cpu); }), "");
        EXPECT_EQ(set.GetParam<int>("cfg/cpu"), std::stoi(cpu));
    }
    // After the load, values inside the rules can still be set by text; 1 is the lower bound for
    // workers.
    config.SetParamFromText("cfg/workers", "1");
    config.SetParamFromText("cfg/level", "ERROR");
    EXPECT_EQ(config.GetParam<int>("cfg/workers"), 1);
    // A default outside its own rule is a fault of the declaration.
    EXPECT_NE(Error([&] { config.AddParam<int>("cfg/other", 0, kop::ConfigRule::IntRange(1, 2)); }), "");
}

TEST(KopConfig, KeysNoDeclarationNamesAreWarnedOfOnce) {
    TempDir dir;
    kop::Config config = Declared();
    LogCapture log;
    // There are three unknown places: cfg/req_endpoi.t, the cfg/edc/extra map (whose two members
    // add no warning of their own), and the root afg. num_workers is still read.
    const std::string file = dir.Write("typo.yaml", "cfg:\n  req_endpoi.t: x\n  edc:\n    num_workers: 4\n    extra:\n"
                                                    "      a: 1\n      b: 2\nafg:\n  segments_num: 3\n");
    config.LoadConfig(file);
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 4);
    const auto warnings = log.Lines(log4cplus::WARN_LOG_LEVEL);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("cfg/req_endpoi.t (" + file + ", line 2) is not a key"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("cfg/edc/extra ("), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("afg ("), std::string::npos) << warnings[2];
}

TEST(KopConfig, AliasExpansionIsBounded) {
    TempDir dir;
    // Each list from b to i holds ten aliases of the previous one, so a holds 10 values and i
    // holds 10^9, far above the 100000 limit.
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        text += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) text += std::string(i == 0 ? "" : ", ") + "*" + static_cast<char>(c - 1);
        text += "]\n";
    }
    text += "cfg:\n  laughs: *i\n";
    kop::Config config = Declared();
    const std::string error = Error([&] { config.LoadConfig(dir.Write("laughs.yaml", text)); });
    EXPECT_NE(error.find("expands to more than 100000 values"), std::string::npos) << error;
    EXPECT_EQ(config.GetParam<int>("cfg/edc/num_workers"), 8);
}

TEST(KopConfig, LongKeysAreCutInMessages) {
    kop::Config config = Declared();
    // The key is 4 plus 2^20 = 1048580 bytes. The message cuts it and names that full length,
    // staying under 1000 characters like each logged line.
    const std::string key = "cfg/" + std::string(1 << 20, 'k');
    LogCapture log;
    const std::string error = Error([&] { config.GetParam<int>(key); });
    EXPECT_LT(error.size(), 1000u);
    EXPECT_NE(error.find("... (" + std::to_string(key.size()) + " bytes)"), std::string::npos) << error.substr(0, 600);
    for (const auto& line : log.Lines(log4cplus::ERROR_LOG_LEVEL)) EXPECT_LT(line.size(), 1000u);
}

TEST(KopConfig, SplitVectorStr) {
    struct Case {
        std::string part;
        std::string name;
        int index;
        bool malformed;
    };
    // The malformed parts are an empty index, text after the bracket, two indices, a lone bracket,
    // an index beyond int, and a plus sign. A part without brackets gives index -1, and "[3]"
    // gives an empty name.
    const Case cases[] = {
        {"plain", "plain", -1, false}, {"v[0]", "v", 0, false},   {"v[12]", "v", 12, false},
        {"[3]", "", 3, false},         {"v[]", "", 0, true},      {"v[1]x", "", 0, true},
        {"v[1][2]", "", 0, true},      {"v]", "", 0, true},       {"v[99999999999]", "", 0, true},
        {"v[+1]", "", 0, true},
    };
    for (const auto& c : cases) {
        std::string name = c.part;
        int index = -1;
        if (c.malformed) {
            EXPECT_THROW(kop::Config::SplitVectorStr(c.part, name, index), kop::Exception) << c.part;
            continue;
        }
        kop::Config::SplitVectorStr(c.part, name, index);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(index, c.index);
    }
}

TEST(KopConfigConcurrency, ParallelReadsOfOneDocument) {
    kop::Config config = Declared();
    config.LoadConfig(SAMPLE);
    std::vector<kop::testing::TestThread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads each make 500 pairs of reads of one loaded document. Any read not giving
        // the file's 5 and 4 is counted in the atomic counter, which must stay 0.
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (config.GetParam<int>("cfg/sync/cpus[1]") != 5 || config.GetParam<int>("cfg/edc/num_workers") != 4) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}
