// RC4 and the reader of enciphered data files, with the key setting.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "EncryptedDataFile.h"
#include "OxbrelSettings.h"
#include "OxbrelTestSupport.h"
#include "Rc4.h"
#include "TestPaths.h"
#include "TestRoot.h"

namespace {

// Two lowercase hex digits per byte, high nibble first: 0xbb gives "bb". Going through unsigned
// char keeps bytes above 0x7f from shifting as negative values.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each case enciphers and compares with the known hex, then runs the same transform again to get
// the plain text back. The keystream depends only on the key, so applying it twice restores the
// input.
TEST(OxbrelRc4, KnownAnswers)
{
    struct Case {
        std::string key, plain, cipherHex;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key 0x0102030405: the first 32 keystream bytes.
        {std::string("\x01\x02\x03\x04\x05", 5), std::string(32, '\0'),
         "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        // 38-byte keys as the data files use them (key[i mod 38] in the schedule); the
        // second is the default that the sender shares with the manager.
        {"{00000000-0000-0000-0000-000000000000}", "PROTOCOL=https;TLS_VERSION=1.2",
         "dfe2c8ca0e53230819dcca25cd8916ebe0543ebc4439944660b9065bb08d"},
        {"{5A7C0E21-9B3D-4F68-A1C2-7E9D0B4F3A65}", "PROTOCOL=https;TLS_VERSION=1.2",
         "45b6b3f9b00ceaaadc8847f98f1380694c3d03a2d89bdfc0c3d9345e6265"},
    };
    // The last two cases use 38-byte keys; the key schedule repeats the key every 38 bytes across
    // its 256 entries.
    for (const Case& c : cases) {
        std::string bytes = c.plain;
        ASSERT_TRUE(oxbrel::Rc4Transform(c.key, bytes));
        EXPECT_EQ(Hex(bytes), c.cipherHex) << c.key;
        ASSERT_TRUE(oxbrel::Rc4Transform(c.key, bytes));
        EXPECT_EQ(bytes, c.plain) << "deciphering is the same operation";
    }
}

// Keys of 1 to 256 bytes are accepted. An empty or 257-byte key is refused and leaves the bytes
// untouched, as the unchanged text after both calls shows.
TEST(OxbrelRc4, RefusesKeysTheScheduleCannotTake)
{
    std::string bytes = "unchanged";
    EXPECT_FALSE(oxbrel::Rc4Transform("", bytes));
    EXPECT_FALSE(oxbrel::Rc4Transform(std::string(257, 'k'), bytes));
    EXPECT_EQ(bytes, "unchanged");
    EXPECT_TRUE(oxbrel::Rc4Transform(std::string(256, 'k'), bytes));
}

TEST(OxbrelRc4Key, DefaultIsTheSharedKey)
{
    EXPECT_EQ(std::string(oxbrel::DefaultRc4Key()), "{5A7C0E21-9B3D-4F68-A1C2-7E9D0B4F3A65}");
    // 38 characters: the braces plus the 36 of the hyphenated form.
    EXPECT_EQ(std::string(oxbrel::DefaultRc4Key()).size(), 38u);
}

TEST(OxbrelRc4Key, SettingsFile)
{
    const wxString path = zarnu::test::Root() + "/Oxbrel.settings.json";
    struct Case {
        // ok is what LoadSettings must return; key is the rc4Key the settings must hold
        // afterwards.
        const char* content;  // nullptr: no file
        bool ok;
        std::string key;
    };
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    // No file, or a file without rc4Key, succeeds with the default. A wrong type, an empty string
    // or text that is not JSON fails, and the key is then the default.
    const Case cases[] = {
        {nullptr, true, oxbrel::DefaultRc4Key()},
        {"{\"rc4Key\": \"{11111111-2222-3333-4444-555555555555}\"}", true, other},
        {"{\"other\": 1}", true, oxbrel::DefaultRc4Key()},
        {"{\"rc4Key\": 5}", false, oxbrel::DefaultRc4Key()},
        {"{\"rc4Key\": \"\"}", false, oxbrel::DefaultRc4Key()},
        {"not json", false, oxbrel::DefaultRc4Key()},
    };
    for (const Case& c : cases) {
        // Removing the file first makes the nullptr case really find no file.
        wxRemoveFile(path);
        if (c.content) {
            ASSERT_TRUE(zarnu::test::WriteTextFile(path, c.content));
        }
        oxbrel::Settings settings;
        EXPECT_EQ(oxbrel::LoadSettings(path, settings), c.ok) << (c.content ? c.content : "(no file)");
        EXPECT_EQ(settings.rc4Key, c.key) << (c.content ? c.content : "(no file)");
    }
}

TEST(OxbrelReadEncryptedDataFile, DeciphersTheWholeFile)
{
    const wxString path = zarnu::test::Root() + "/doc";
    // CR LF, a NUL byte and 0xff show the file is read as raw bytes: nothing stops at the NUL and
    // line ends are kept. The NUL is added as a char because a literal would end there.
    const std::string plain = std::string("{\"server\": \"127.0.0.1\"}\r\n") + '\0' + "\xff tail";
    oxbrel::test::WriteDocument(path, plain);
    std::string out = "old";
    // The two-argument form uses the default key, the same one WriteDocument used.
    ASSERT_TRUE(ReadEncryptedDataFile(path, out));
    EXPECT_EQ(out, plain);

    // Another key gives other bytes, not a failure: the parse then rejects them.
    ASSERT_TRUE(oxbrel::ReadEncryptedDataFile(path, "{11111111-2222-3333-4444-555555555555}", out));
    EXPECT_NE(out, plain);
}

// An empty file is a success with empty output that replaces "old". A missing file or a folder
// fails and leaves the output as it was.
TEST(OxbrelReadEncryptedDataFile, EmptyAndMissingFiles)
{
    const wxString empty = zarnu::test::Root() + "/empty";
    ASSERT_TRUE(zarnu::test::WriteTextFile(empty, ""));
    std::string out = "old";
    EXPECT_TRUE(ReadEncryptedDataFile(empty, out));
    EXPECT_EQ(out, "");

    out = "old";
    EXPECT_FALSE(ReadEncryptedDataFile(zarnu::test::Root() + "/missing", out));
    EXPECT_EQ(out, "old");
    EXPECT_FALSE(ReadEncryptedDataFile(zarnu::test::Root(), out)) << "a folder is not a data file";
    EXPECT_EQ(out, "old");
}

}  // namespace
