/*
 * Exercises TavConfigNode over a document parsed from a small YAML string. It checks which error
 * kind and message each misuse of an accessor raises, that copies of a node share one value, and
 * how a node tagged as binary stores its text. Sample builds the document and NodeError turns a
 * call into a comparable string, so each error case is one table row.
 */
#include "tav/configng/tavConfigYamlReader.hpp"
#include "tavbase/tavConfigNode.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace orv::configng;

namespace {

// The cfg map has four members: an int scalar, a three-element sequence, an empty map and a
// binary-tagged scalar. "sample.yaml" is the source name that error texts cite along with a line
// number.
TavConfigDocument Sample() {
    return TavConfigYamlReader::ReadString(
        "cfg:\n"
        "  n: 4\n"
        "  list: [10, 20, 30]\n"
        "  empty: {}\n"
        "  blob: !!binary aGVsbG8=\n",
        "sample.yaml");
}

// "<type>: <message>" of the configuration error f raises, "" if none.
std::string NodeError(const std::function<void()>& f) {
    // Only the three configuration error types are caught, so any other exception escapes and
    // fails the test instead of reading as a match.
    try {
        f();
    } catch (const TavConfigNotFoundError& e) {
        return std::string("not found: ") + e.what();
    } catch (const TavConfigTypeError& e) {
        return std::string("type: ") + e.what();
    } catch (const TavConfigValueError& e) {
        return std::string("value: ") + e.what();
    }
    return "";
}

}  // namespace

TEST(TavConfigNode, AccessorErrorsByKind) {
    const TavConfigDocument doc = Sample();
    TavConfigNode cfg = doc.Instances()["cfg"];
    TavConfigNode list = cfg["list"];
    TavConfigNode empty = cfg["empty"];
    TavConfigNode scalar = cfg["n"];
    // A node built directly has no path, which is why its expected message below has an empty name
    // between "node" and "failed".
    TavConfigNode fresh(TavConfigNodeKind::SCALAR);

    struct Case {
        const char* what;
        std::function<void()> call;
        std::string expected;
    };
    const Case cases[] = {
        {"Has on a sequence", [&] { list.Has("a"); }, "type: Member existence by name is supported only on MAP nodes"},
        {"Has on a scalar", [&] { scalar.Has("a"); }, "type: Member existence by name is supported only on MAP nodes"},
        {"name on an empty map", [&] { empty["x"]; }, "not found: Member x not defined in node cfg/empty"},
        {"name on a sequence", [&] { list["x"]; }, "type: Member access by name not supported on non map nodes"},
        {"index past the end", [&] { list[3]; }, "not found: Element with index 3 not defined in node cfg/list"},
        {"index on a map", [&] { cfg[std::size_t{0}]; },
         "type: Member access by index not supported on non sequence nodes"},
        {"size of a scalar", [&] { scalar.GetSize(); }, "type: GetSize() not supported on non sequence/map nodes"},
        {"scalar value of a map", [&] { cfg.GetScalarValueImpl(); },
         "type: Invalid access to scalar value, node type is not SCALAR"},
        {"int of a map", [&] { cfg.As<int>(); },
         "value: Data type conversion to int for node cfg failed, reason: disallowed by converter"},
        {"assign to a sequence", [&] { list.Assign<int>(5); },
         "value: Could not assign value of type int to node cfg/list, reason: disallowed by converter"},
        {"text to a map", [&] { cfg.Assign<std::string>("x"); },
         "value: Could not assign value of type " + boost::core::demangle(typeid(std::string).name()) +
             " to node cfg, reason: disallowed by converter"},
        {"bool of an int", [&] { scalar.As<bool>(); },
         "value: Data type conversion to bool for node cfg/n failed, reason: int value \"4\" (sample.yaml, line 2) "
         "is not a bool"},
        {"int of an unset scalar", [&] { fresh.As<int>(); },
         "value: Data type conversion to int for node  failed, reason: empty value is not an int"},
    };
    // The case description is streamed after the assertion so that a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(NodeError(c.call), c.expected) << c.what;

    EXPECT_FALSE(empty.Has("x"));
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(list.GetSize(), 3u);
    EXPECT_EQ(list[2].As<int>(), 30);
    // cfg counts all four members, including the empty map and the binary node.
    EXPECT_EQ(cfg.GetSize(), 4u);
}

TEST(TavConfigNode, CopiesShareTheValue) {
    const TavConfigDocument doc = Sample();
    {
        // The copy is destroyed at the end of the block, yet its assignment stays visible through
        // a fresh lookup in the document.
        TavConfigNode copy = doc.Instances()["cfg"]["n"];
        copy.Assign<int>(5);
    }
    EXPECT_EQ(doc.Instances()["cfg"]["n"].As<int>(), 5);
    EXPECT_EQ(doc.Instances()["cfg"]["n"].As<std::string>(), "5");

    auto first = std::make_unique<TavConfigNode>(TavConfigNodeKind::SCALAR);
    first->Assign<float>(0.25F);
    const TavConfigNode second = *first;
    // Destroying the node that second was copied from leaves second's value and assignment count
    // intact.
    first.reset();
    EXPECT_EQ(second.As<float>(), 0.25F);
    EXPECT_EQ(second.As<std::string>(), "0.25");
    EXPECT_EQ(second.GetAssignmentCount(), 1);
}

TEST(TavConfigNode, BinaryNodesHoldBase64) {
    const TavConfigDocument doc = Sample();
    TavConfigNode blob = doc.Instances()["cfg"]["blob"];
    EXPECT_EQ(blob.As<std::string>(), "hello");
    // The length is passed explicitly because the bytes contain a zero byte, which would otherwise
    // end the string early.
    const std::string bytes("\0\xff\x10z", 4);
    blob.Assign<std::string>(bytes);
    // The raw scalar holds the base64 form of the bytes, while As<std::string> on the
    // binary-tagged node gives back the original bytes. The plain node below returns its text
    // unchanged.
    EXPECT_EQ(blob.GetScalarValueImpl().As<std::string>(), Binary::EncodeBase64(bytes));
    EXPECT_EQ(blob.As<std::string>(), bytes);
    // A plain text node keeps the text as it is.
    TavConfigNode text(TavConfigNodeKind::SCALAR);
    text.Assign<std::string>("aGVsbG8=");
    EXPECT_EQ(text.As<std::string>(), "aGVsbG8=");
}
