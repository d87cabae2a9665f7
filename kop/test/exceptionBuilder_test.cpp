/*
 * Checks that CreateExceptionObject stores the message, the last part of the file path, the
 * function, the line and the class name in a kop::Exception. It also checks that copies share one
 * counted record, and that KOP_THROW stamps the place it is thrown from.
 */
#include "tavbase/exceptionBuilder.hpp"

#include <gtest/gtest.h>

TEST(ExceptionBuilder, RecordsWhereTheErrorWasRaised) {
    const auto e = kop::CreateExceptionObject<kop::Exception>("/opt/x/include/kop/config", 426, "GetParam",
                                                             "No configuration available.");
    EXPECT_STREQ(e.what(), "No configuration available.");
    // Only the part after the last slash is kept, so "/opt/x/include/kop/config" gives "config".
    EXPECT_EQ(e.GetFileName(), "config");
    EXPECT_EQ(e.GetFunctionName(), "GetParam");
    EXPECT_EQ(e.GetLineNumber(), 426u);
    EXPECT_EQ(e.GetClassName(), "kop::Exception");
    ASSERT_EQ(e.GetExceptionStack().size(), 1u);
    EXPECT_EQ(e.GetExceptionStack()[0], "kop::Exception");
}

TEST(ExceptionBuilder, DegenerateInputsAreRecordedUnchanged) {
    const auto e = kop::CreateExceptionObject<kop::Exception>("plain.cpp", 0, "", "");
    EXPECT_STREQ(e.what(), "");
    // A name with no slash is kept whole.
    EXPECT_EQ(e.GetFileName(), "plain.cpp");
    EXPECT_EQ(e.GetFunctionName(), "");
    EXPECT_EQ(e.GetLineNumber(), 0u);
}

TEST(ExceptionBuilder, CopiesShareTheRecord) {
    auto source = std::make_unique<kop::Exception>(
        kop::CreateExceptionObject<kop::Exception>("a/b.cpp", 7, "F", "text"));
    EXPECT_EQ(source->RecordUseCount(), 1);
    kop::Exception copy(*source);
    EXPECT_EQ(source->RecordUseCount(), 2);
    // Destroying the source drops the count from 2 to 1, and the copy still reads the shared text
    // and file name.
    source.reset();
    EXPECT_EQ(copy.RecordUseCount(), 1);
    EXPECT_EQ(copy.GetFileName(), "b.cpp");
    EXPECT_STREQ(copy.what(), "text");
}

TEST(ExceptionBuilder, ThrowMacroStampsTheCaller) {
    try {
        KOP_THROW("boom");
        FAIL();
    } catch (const kop::Exception& e) {
        EXPECT_EQ(e.GetFileName(), "exceptionBuilder_test.cpp");
        // Inside a TEST body the enclosing function is gtest's TestBody, so the macro records that
        // name.
        EXPECT_EQ(e.GetFunctionName(), "TestBody");
        EXPECT_STREQ(e.what(), "boom");
    }
}
