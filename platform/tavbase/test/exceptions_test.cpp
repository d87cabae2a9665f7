/*
 * Checks exceptions built by CreateExceptionObject and TAV_THROW. It covers the message each type
 * forms from its arguments, the origin fields seen through a base reference, and that copies share
 * their records.
 */
#include "tavbase/exceptions.hpp"

#include <gtest/gtest.h>

using error::orv::details::CreateExceptionObject;

TEST(TavExceptions, MessagesOfTheBuiltErrors) {
    struct Case {
        std::string built;
        std::string expected;
    };
    // The arguments are file, line and function, followed by the type's own arguments. An empty
    // argument is inserted as is, leaving a double space, and the storage error prefixes its type
    // name to the message.
    const Case cases[] = {
        {CreateExceptionObject<orv::sild::TavSildDpUndefinedException>("f", 1, "g", "a/b").what(),
         "The data point a/b with this name does not exist."},
        {CreateExceptionObject<orv::sild::TavSildDpUndefinedException>("f", 1, "g", "").what(),
         "The data point  with this name does not exist."},
        {CreateExceptionObject<orv::sild::TavSildStorageError>("f", 1, "g", "").what(),
         "TavSildStorageError:Storage exception occurred: "},
        {CreateExceptionObject<orv::sild::TavSildCyclicDependencyException>("f", 1, "g", "p").what(),
         "The data point p formula expression contains references to the same data point."},
        {CreateExceptionObject<orv::sild::TavSildDpConstraintsException>("f", 1, "g", "p").what(),
         "The value violates the data point p constraints."},
        {CreateExceptionObject<orv::config::TavConfigAllowedValuesException>("f", 1, "g").what(),
         "The value is not one of the allowed values"},
        {CreateExceptionObject<orv::sild::TavSildWriteDisabledException>("f", 1, "g").what(), ""},
        {CreateExceptionObject<orv::sild::TavSildTimeoutException>("f", 1, "g", "late").what(), "late"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(TavExceptions, ClassNameIsTheBuiltTypeWhenCaughtAsBase) {
    try {
        // Caught through the base, the fields still name the thrown type. The file appears without
        // its directory, and the method is the TestBody function that gtest generates.
        TAV_THROW(orv::sild::TavSildTimeoutException, "t");
    } catch (const orv::error::TavException& e) {
        EXPECT_EQ(e.getTavClassName(), "orv::sild::TavSildTimeoutException");
        EXPECT_EQ(e.getTavFileName(), "exceptions_test.cpp");
        EXPECT_EQ(e.getTavMethodName(), "TestBody");
        // ASSERT stops the test before an empty stack could be indexed.
        ASSERT_EQ(e.getTavExceptionStack().size(), 1u);
        EXPECT_EQ(e.getTavExceptionStack()[0], "orv::sild::TavSildTimeoutException");
        EXPECT_EQ(e.getTavMessage(), "t");
    }
}

TEST(TavExceptions, CopiesShareBothRecords) {
    auto source = std::make_unique<orv::sild::TavSildStorageError>(
        CreateExceptionObject<orv::sild::TavSildStorageError>("x/y.cpp", 3, "h", "disk"));
    orv::sild::TavSildStorageError copy(*source);
    EXPECT_EQ(copy.RecordUseCount(), 2);
    EXPECT_EQ(copy.DetailUseCount(), 2);
    source.reset();
    EXPECT_EQ(copy.RecordUseCount(), 1);
    EXPECT_EQ(copy.getTavFileName(), "y.cpp");
    EXPECT_EQ(copy.GetLineNumber(), 3u);
}
