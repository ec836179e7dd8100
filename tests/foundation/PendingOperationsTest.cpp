// The pending-operations file as an outside tool (or the user) may leave it: the line
// rules, the encodings, and files that are too large or do not decode.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "PendingOperations.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"

using zarnu::test::WriteTextFile;

namespace {

// Parses the raw bytes and keeps only lines whose text after the first colon is a whole number in
// range, keyed by name; a later line with the same name replaces an earlier one.
std::map<wxString, long> MapOf(const std::string& bytes)
{
    return PendingOperationMap(ParsePendingOperationBytes(bytes));
}

// Lists every line that has a non-empty name before its first colon, even if its number is
// invalid, in file order and once each.
std::vector<wxString> NamesOf(const std::string& bytes)
{
    return PendingOperationNames(ParsePendingOperationBytes(bytes));
}

TEST(PendingOperationsTest, ThreeLinesGiveOneOperationAndTwoNames)
{
    // "RUZP:1" is a full operation, "HFT:abc" gives only a name, and "no colon here" gives
    // neither.
    const std::string text = "RUZP:1\nHFT:abc\nno colon here\n";
    EXPECT_EQ(MapOf(text), (std::map<wxString, long>{{"RUZP", 1}}));
    EXPECT_EQ(NamesOf(text), (std::vector<wxString>{"RUZP", "HFT"}));
}

TEST(PendingOperationsTest, LineRules)
{
    struct Case {
        const char* name;
        std::string text;
        std::map<wxString, long> operations;
        std::vector<wxString> names;
    } cases[] = {
        {"later line wins", "HFT:1\nHFT:2\n", {{"HFT", 2}}, {"HFT"}},
        {"trailing white space and CR LF", "HFT \t: 2 \r\nOQV:1\r\n", {{"HFT", 2}, {"OQV", 1}}, {"HFT", "OQV"}},
        {"no final line end", "HFT:1", {{"HFT", 1}}, {"HFT"}},
        {"empty name skipped", ":1\n  :2\nA:1\n", {{"A", 1}}, {"A"}},
        {"number must be whole", "A:1.5\nB:1x\nC:\nD:-2\nE: 7\n", {{"D", -2}, {"E", 7}}, {"A", "B", "C", "D", "E"}},
        {"out of range", "A:99999999999999999999999\n", {}, {"A"}},
        {"only the first colon splits", "A:B:1\n", {}, {"A"}},
        {"empty lines", "\n\n\nA:1\n\n", {{"A", 1}}, {"A"}},
        {"empty file", "", {}, {}},
        {"name in file order, once", "B:1\nA:1\nB:2\n", {{"A", 1}, {"B", 2}}, {"B", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapOf(c.text), c.operations);
        EXPECT_EQ(NamesOf(c.text), c.names);
    }
}

TEST(PendingOperationsTest, ByteOrderMarksDecide)
{
    const std::map<wxString, long> expected{{wxString::FromUTF8("Caf\xC3\xA9"), 1}};
    EXPECT_EQ(MapOf("\xEF\xBB\xBF"
                    "Caf\xC3\xA9:1\n"),
              expected)
        << "UTF-8 with a mark";
    EXPECT_EQ(MapOf("Caf\xC3\xA9:1\n"), expected) << "UTF-8 without a mark";
    // The byte count is passed because the text holds zero bytes: 2 for the mark, 8 for "Caf\xE9",
    // 2 for ":", and 2 each for "1", CR and LF, which is 18.
    EXPECT_EQ(MapOf(std::string("\xFF\xFE"
                                "C\0a\0f\0\xE9\0:\0"
                                "1\0\r\0\n\0",
                                18)),
              expected)
        << "UTF-16 LE";
    // Big-endian with no line end: 2 mark bytes, 11 bytes up to the colon's low byte, and then
    // "1", which is 14 in all.
    EXPECT_EQ(MapOf(std::string("\xFE\xFF\0C\0a\0f\0\xE9\0:\0"
                                "1",
                                14)),
              expected)
        << "UTF-16 BE";
    // Five bytes follow the mark, which is half a UTF-16 unit short, so nothing decodes and no
    // operation results.
    EXPECT_TRUE(MapOf(std::string("\xFF\xFE"
                                  "A\0:\0"
                                  "1",
                                  7))
                    .empty())
        << "odd UTF-16 length does not decode";
}

TEST(PendingOperationsTest, TooLargeOrTooManyLines)
{
    // One byte over the limit rejects the whole file, even though it starts with a valid line.
    std::string large(kMaxPendingFileSize + 1, ' ');
    large.replace(0, 6, "HFT:1\n");
    EXPECT_TRUE(MapOf(large).empty());

    std::string many;
    // Each name is distinct, so the cap, not name merging, is what limits the count to
    // kMaxPendingLines.
    for (size_t i = 0; i < kMaxPendingLines + 10; ++i)
        many += "P" + std::to_string(i) + ":1\n";
    EXPECT_EQ(ParsePendingOperationBytes(many).size(), kMaxPendingLines);
}

TEST(PendingOperationsTest, ReadsTheFileAndReportsAMissingOne)
{
    const wxString path = GetSelfUpdateStateFilePath();
    std::vector<PendingOperationLine> lines;
    // A missing file returns false and leaves the output empty.
    EXPECT_FALSE(ReadPendingOperationsFile(path, lines));
    EXPECT_TRUE(lines.empty());

    ASSERT_TRUE(WriteTextFile(path, "RUZP:2\nHFT:1\n"));
    ASSERT_TRUE(ReadPendingOperationsFile(path, lines));
    // The map is ordered by name, not by file order.
    EXPECT_EQ(PendingOperationMap(lines), (std::map<wxString, long>{{"HFT", 1}, {"RUZP", 2}}));
    EXPECT_TRUE(wxFileName::FileExists(path)) << "reading alone keeps the file";
}

}  // namespace
