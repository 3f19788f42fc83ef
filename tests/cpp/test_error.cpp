/*
 * Tests for the Error type and the format helpers. They check that an error's plain and streamed
 * forms are its message alone, and that its debug form names the kind and escapes the message.
 * They also check that each ErrorKind's number is its table position with a matching name, that an
 * errno error carries the system's text, and that format fills placeholders in order.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "base/format.h"

namespace quv {
namespace {

TEST(Error, DisplayIsTheMessageAlone) {
    Error e("Too many dimensions: 9 (max=8)", ErrorKind::TooManyDimensions);
    EXPECT_STREQ(e.what(), "Too many dimensions: 9 (max=8)");
    EXPECT_EQ(Error("", ErrorKind::InvalidArgument).message(), "");
}

TEST(Error, DebugNamesTheKindFirstAndQuotesTheMessage) {
    Error e("say \"hi\"\n", ErrorKind::CodecError);
    // Quotes and the newline come out escaped, so `say "hi"` plus a newline shows as say \"hi\"\n
    // inside the quotes.
    EXPECT_EQ(e.debug(), "Error { kind: CodecError, message: \"say \\\"hi\\\"\\n\" }");
}

TEST(Error, KindNumbersAndNames) {
    const std::pair<ErrorKind, const char*> table[] = {
        {ErrorKind::InvalidIndex, "InvalidIndex"},         {ErrorKind::InvalidBufferSize, "InvalidBufferSize"},
        {ErrorKind::TooManyDimensions, "TooManyDimensions"}, {ErrorKind::InvalidShapeOperation, "InvalidShapeOperation"},
        {ErrorKind::UnsupportedDtype, "UnsupportedDtype"}, {ErrorKind::InvalidArgument, "InvalidArgument"},
        {ErrorKind::Io, "Io"},                             {ErrorKind::InvalidArchive, "InvalidArchive"},
        {ErrorKind::CodecError, "CodecError"},
    };
    for (std::size_t i = 0; i < std::size(table); ++i) {
        // The table order fixes the numbering: for example, Io sits at index 6, so its number must
        // be 6.
        EXPECT_EQ(static_cast<int>(table[i].first), static_cast<int>(i));
        EXPECT_EQ(error_kind_name(table[i].first), table[i].second);
    }
}

TEST(Error, StreamsAsTheMessageAlone) {
    Error e("Too many dimensions: 9 (max=8)", ErrorKind::TooManyDimensions);
    EXPECT_EQ(format("{}", e), "Too many dimensions: 9 (max=8)");
    EXPECT_EQ(format("[{}]", Error("", ErrorKind::Io)), "[]");
    EXPECT_EQ(format("{}", ErrorKind::InvalidIndex), "InvalidIndex");
}

TEST(Error, IoCarriesTheSystemText) {
    Error e = Error::io_errno(ENOENT);
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    // The message is "IO error: " followed by the system's text for the errno.
    EXPECT_EQ(e.message(), "IO error: No such file or directory");
}

TEST(Format, PlaceholdersAndLists) {
    EXPECT_EQ(format("Too many dimensions: {} (max={})", 9, 8), "Too many dimensions: 9 (max=8)");
    // One-byte integers print as numbers, not characters.
    EXPECT_EQ(format("{}..{}", uint8_t{2}, int8_t{-3}), "2..-3");
    EXPECT_EQ(format_list(std::vector<int>{2, 3, 4}), "[2, 3, 4]");
    EXPECT_EQ(format_list(std::vector<int>{}), "[]");
}

}  // namespace
}  // namespace quv
