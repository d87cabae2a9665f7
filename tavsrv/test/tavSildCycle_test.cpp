/*
 * Tests cycle detection among the formulas of sild data points. Creating a point whose formula
 * leads back to it must fail before anything is stored, while acyclic graphs are created normally.
 * In FormulaCycleTest, Point stores int metadata f_<name> and a record /c/<name> that refers to
 * it, Create makes the point from that metadata, and Stored checks for the datapoint key. The last
 * test checks how FindDependencies and the URI helpers parse formulas and paths.
 */
#include "tavsrv/testing/sildFixture.hpp"

using orv::bex::Uri;
using orv::sild::TavSildCyclicDependencyException;
using orv::sild::TavSildDpUndefinedException;

// Points /c/<name> whose int metadata "f_<name>" carries the given formula.
class FormulaCycleTest : public SildTest {
protected:
    void Point(const std::string& name, const std::optional<std::string>& formula) {
        std::map<std::string, std::string> attributes;
        if (formula) attributes["formula"] = *formula;
        PutIntMetadata("f_" + name, attributes);
        PutRecord("/c/" + name, "f_" + name);
    }
    void Create(const std::string& name) { m_client->CreateDataPoint<int>(Uri("tav.sild:/c/" + name), "f_" + name); }
    // EXISTS answers "1" only when the configuration key of the point is present.
    static bool Stored(const std::string& name) { return Cli({"EXISTS", "config:/sild/datapoints/c/" + name}) == "1"; }
};

TEST_F(FormulaCycleTest, ChainsBackToThePointAreRefusedBeforeAnythingIsStored) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> others;
        std::string formula;
    };
    const Case cases[] = {
        {"itself", {}, "{/c/a} + 1"},
        {"through b", {{"b", "2 * {/c/a}"}}, "{/c/b}"},
        {"through b and c", {{"b", "{/c/c}"}, {"c", "{/c/x} + {/c/a}"}, {"x", std::nullopt}}, "{/c/b}"},
        {"loop b-c not through a (always ends)", {{"b", "{/c/c}"}, {"c", "{/c/b}"}}, "{/c/b}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // FLUSHALL clears the previous row's points, so each case starts from an empty store.
        server->Cli({"FLUSHALL"});
        for (const auto& [name, formula] : c.others) Point(name, formula);
        PutIntMetadata("f_a", {{"formula", c.formula}});
        EXPECT_THROW(Create("a"), TavSildCyclicDependencyException);
        EXPECT_FALSE(Stored("a"));
    }
}

TEST_F(FormulaCycleTest, AcyclicGraphsAreCreated) {
    // A diamond, a point without formula, one with an empty formula and a
    // referenced point of another value type (not followed) whose formula
    // names the new point.
    Point("b", "{/c/d}");
    Point("c", "{/c/d} + {/c/e}");
    Point("d", std::nullopt);
    Point("e", "");
    orv::config::classes::meta::MdSild<float> floatMetadata("f_f");
    // The float point's formula names /c/a, but references into points of another value type are
    // not followed, so no cycle is found.
    orv::sild::RedisConfigStore::PutMetadata(floatMetadata, {{"formula", "{/c/a}"}}, true);
    PutRecord("/c/f", "f_f");
    PutIntMetadata("f_a", {{"formula", "{/c/b} + {/c/c} + {/c/f}"}});
    EXPECT_NO_THROW(Create("a"));
    EXPECT_TRUE(Stored("a"));
    // The new point reads back as "0".
    EXPECT_EQ(Value("/c/a"), "0");
}

TEST_F(FormulaCycleTest, AReferenceWithoutRecordIsAnError) {
    PutIntMetadata("f_a", {{"formula", "{/c/missing}"}});
    try {
        Create("a");
        FAIL() << "no error";
    } catch (const TavSildDpUndefinedException& e) {
        EXPECT_STREQ(e.what(), "The data point tav.config://redis/sild/datapoints/c/missing with this name does not exist.");
    }
    // An unclosed brace fails as a TavSildException, and after both failures no record for a
    // exists.
    PutIntMetadata("f_a", {{"formula", "{/c/unclosed"}});
    EXPECT_THROW(Create("a"), orv::sild::TavSildException);
    EXPECT_FALSE(Stored("a"));
}

TEST(FindDependencies, ReferencesInFormulaOrder) {
    using orv::sild::TavSildUtil;
    // References come back in the order they appear, duplicates included; an empty pair of braces
    // raises TavSildException.
    EXPECT_EQ(TavSildUtil::FindDependencies("{/a/b} + 2 * {c} - {/a/b}"),
              (std::vector<std::string>{"/a/b", "c", "/a/b"}));
    EXPECT_TRUE(TavSildUtil::FindDependencies("3 + 4").empty());
    EXPECT_THROW(TavSildUtil::FindDependencies("{}"), orv::sild::TavSildException);
    // Empty segments and a trailing slash are dropped and a query is removed, while a URI with
    // only the root path is rejected.
    EXPECT_EQ(TavSildUtil::MakeSildUriFromPath("a//b/").string(), "tav.sild:/a/b");
    EXPECT_EQ(TavSildUtil::MakeSildUri(Uri("tav.sild:/A/b?q")).string(), "tav.sild:/A/b");
    EXPECT_THROW(TavSildUtil::MakeSildUri(Uri("tav.sild:/")), orv::sild::TavSildException);
}
