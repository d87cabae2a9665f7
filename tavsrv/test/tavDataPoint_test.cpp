/*
 * Tests TavDataPoint's property-tree and binary forms, its validation against metadata, attribute
 * lookup by name in configuration records, and class filtering in TavConfigClient::GetConfigData.
 * ValueTree builds the one-entry tree that fromPtree reads. The validation test shows that
 * fromPtree and fromBinary store the incoming value first and check it afterwards, so a rejected
 * value still remains readable.
 */
#include "tav/config/tavConfigClient.hpp"
#include "tav/config/tavConfigMemoryStore.hpp"
#include "tavsrv/mdSild.hpp"
#include "tavsrv/tavDataPoint.hpp"
#include "tavsrv/tavSildDataPointInfo.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

using namespace orv::config;
using boost::property_tree::ptree;

namespace {
// fromPtree reads the child named "value"; a tree without that child raises ptree_bad_path.
ptree ValueTree(const std::string& text) {
    ptree tree;
    tree.put("value", text);
    return tree;
}
}  // namespace

TEST(TavDataPoint, BoolPropertyTreeAndBinaryForms) {
    TavDataPoint<bool> dp;
    dp.setValue(true);
    const ptree tree = dp.toPtree();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.begin()->first, "value");
    TavDataPoint<bool> back;
    back.fromPtree(tree);
    EXPECT_TRUE(back.getValue());

    // Text that is not a boolean is read as false instead of raising an error.
    back.fromPtree(ValueTree("not a boolean"));
    EXPECT_FALSE(back.getValue());
    EXPECT_THROW(back.fromPtree(ptree()), boost::property_tree::ptree_bad_path);

    EXPECT_EQ(dp.toBinary(), std::string(1, '\1'));
    struct Case {
        std::string bytes;
        bool before;
        bool after;
    };
    // Each row sets a starting value and feeds in bytes. It then checks the resulting value and
    // that toBinary returns exactly one byte, 1 for true and 0 for false.
    const Case cases[] = {
        {std::string(1, '\0'), true, false},
        {std::string(1, '\1'), false, true},
        {std::string(1, '\x02'), false, true},  // any non-zero byte is true
        {"", true, true},                       // empty input keeps the value
    };
    for (const auto& c : cases) {
        TavDataPoint<bool> target;
        target.setValue(c.before);
        target.fromBinary(c.bytes);
        EXPECT_EQ(target.getValue(), c.after);
        EXPECT_EQ(target.toBinary(), std::string(1, c.after ? '\1' : '\0'));
    }
    // Two bytes are rejected with TavConfigException, and dp keeps its earlier value of true.
    EXPECT_THROW(dp.fromBinary("ab"), TavConfigException);
    EXPECT_TRUE(dp.getValue());
}

TEST(TavDataPoint, ValueIsStoredBeforeItIsValidated) {
    auto md = std::make_shared<MdBase<std::string>>();
    md->setAllowedValues({"a", "b"});
    md->setMaxVectorSize(3);
    TavDataPoint<std::string> dp(md);
    // "c" is outside the allowed set, so the call throws, yet getValue returns "c" afterwards.
    EXPECT_THROW(dp.fromPtree(ValueTree("c")), TavConfigAllowedValuesException);
    EXPECT_EQ(dp.getValue(), "c");

    md->setAllowedValues({});
    // With a maximum vector size of 3, "abc" passes and "abcd" throws the limit error, which still
    // leaves "abcd" stored.
    EXPECT_NO_THROW(dp.fromBinary("abc"));
    try {
        dp.fromBinary("abcd");
        FAIL();
    } catch (const TavConfigLimitOutOfBoundsException& e) {
        EXPECT_STREQ(e.what(), "The vector is longer than the maximum size");
    }
    EXPECT_EQ(dp.getValue(), "abcd");
    dp.fromBinary("");
    EXPECT_EQ(dp.getValue(), "");
    EXPECT_EQ(dp.toPtree().get<std::string>("value"), "");

    auto onlyTrue = std::make_shared<MdBase<bool>>();
    onlyTrue->setAllowedValues({true});
    TavDataPoint<bool> flag(onlyTrue);
    // "garbage" reads as false, which is not in the allowed set {true}, so validation throws.
    EXPECT_THROW(flag.fromPtree(ValueTree("garbage")), TavConfigAllowedValuesException);
    // Metadata of another value type does not validate.
    TavDataPoint<bool> other(std::make_shared<MdBase<int>>());
    EXPECT_NO_THROW(other.fromPtree(ValueTree("true")));
}

TEST(TavDataPoint, RecordAttributesByName) {
    classes::TavSildDataPointInfo info;
    auto flag = std::make_shared<TavDataPoint<bool>>();
    flag->setValue(true);
    info.setAttribute("isSubscriptionNotificationOnly", flag);
    auto alias = std::make_shared<TavDataPoint<std::string>>();
    alias->setValue("ext1");
    info.setAttribute("serverAlias", alias);

    // getValueInternal converts to the type of its default argument: the bool attribute reads as
    // the text "true", and the text "ext1" reads as false.
    EXPECT_EQ(info.getValueInternal("isSubscriptionNotificationOnly", std::string()), "true");
    EXPECT_TRUE(info.getValueInternal("isSubscriptionNotificationOnly", false));
    EXPECT_EQ(info.getValueInternal("serverAlias", std::string()), "ext1");
    EXPECT_FALSE(info.getValueInternal("serverAlias", false));  // a text that is no boolean
    EXPECT_THROW(info.getValueInternal("missing", std::string()), TavPathNotFound);

    EXPECT_TRUE(info.get_isSubscriptionNotificationOnly());
    EXPECT_EQ(info.get_serverAlias(), "ext1");
    // Typed getters return an empty value for attributes that are not set, whereas
    // getValueInternal throws TavPathNotFound for an unknown name.
    EXPECT_EQ(info.get_metaDataInstanceName(), "");
    const classes::TavSildDataPointInfo empty;
    EXPECT_FALSE(empty.get_isSubscriptionNotificationOnly());
    EXPECT_EQ(empty.get_serverAlias(), "");

    classes::meta::MdSild<int> md("m");
    // get_formula throws TavPathNotFound both without a configuration record and with a record
    // that has no "formula" attribute.
    EXPECT_THROW(md.get_formula(), TavPathNotFound);
    auto record = std::make_shared<TavConfigurationBase>();
    md.setConfiguration(record);
    EXPECT_THROW(md.get_formula(), TavPathNotFound);
    auto formula = std::make_shared<TavDataPoint<std::string>>();
    formula->setValue("a + 1");
    record->setAttribute("formula", formula);
    EXPECT_EQ(md.get_formula(), "a + 1");
}

TEST(TavDataPoint, GetConfigDataKeepsOnlyRecordsOfTheClass) {
    auto store = std::make_shared<TavConfigMemoryStore>();
    // The store is process-wide, so it is reset to nullptr at the end to keep other tests from
    // seeing it.
    TavConfigClient::SetStore(store);
    store->PutConfig("tav.config://dp/a", std::make_shared<classes::TavSildDataPointInfo>());
    store->PutConfig("tav.config://dp/b", std::make_shared<TavNodeContainer>());
    EXPECT_TRUE(TavConfigClient::GetConfigData<classes::TavSildDataPointInfo>("tav.config://dp/a"));
    // A record of another class at the path yields an empty result, not an error; only a missing
    // path throws.
    EXPECT_FALSE(TavConfigClient::GetConfigData<classes::TavSildDataPointInfo>("tav.config://dp/b"));
    EXPECT_TRUE(TavConfigClient::GetConfigData<classes::TavSildDataPointInfo>(network::uri("tav.config://dp/a")));
    EXPECT_THROW(TavConfigClient::GetConfigData<classes::TavSildDataPointInfo>("tav.config://dp/c"), TavPathNotFound);
    TavConfigClient::SetStore(nullptr);
}
