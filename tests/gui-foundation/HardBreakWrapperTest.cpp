#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>

#include "HardBreakWrapper.h"

namespace {

// The library's word wrapping on its own, to compare with.
class WordWrapper : public wxTextWrapper {
public:
    wxString Run(wxWindow* window, const wxString& text, int width)
    {
        m_text.clear();
        Wrap(window, text, width);
        return m_text;
    }

protected:
    void OnOutputLine(const wxString& line) override { m_text += line; }
    void OnNewLine() override { m_text += '\n'; }

private:
    wxString m_text;
};

// True when result is text with line feeds inserted and nothing else changed.
::testing::AssertionResult OnlyLineFeedsInserted(const wxString& text, const wxString& result)
{
    size_t i = 0;
    for (size_t j = 0; j < result.length(); ++j) {
        if (i < text.length() && result[j] == text[i])
            ++i;
        else if (result[j] != '\n')
            return ::testing::AssertionFailure() << "changed at " << j << ": " << result.utf8_str();
    }
    if (i != text.length())
        return ::testing::AssertionFailure() << "text lost after " << i << ": " << result.utf8_str();
    if (!text.EndsWith("\n") && result.EndsWith("\n"))
        return ::testing::AssertionFailure() << "line feed added at the end";
    return ::testing::AssertionSuccess();
}

class HardBreakWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "wrap");
        m_label = new wxStaticText(m_frame, wxID_ANY, "label");
        m_label->SetFont(wxFont(wxFontInfo(12).FaceName("DejaVu Sans")));
        m_wide = m_label->GetTextExtent(Cjk("漢")).GetWidth();
        m_average = m_label->GetCharWidth();
        ASSERT_GT(m_wide, 0);
        ASSERT_GT(m_average, 0);
        // The cases below count characters, so the ones they use must be equally wide.
        for (const char* c : {"字", "日", "本", "。", "、", "テ"})
            ASSERT_EQ(m_label->GetTextExtent(Cjk(c)).GetWidth(), m_wide) << c;
    }
    void TearDown() override { m_frame->Destroy(); }

    static wxString Cjk(const char* utf8) { return wxString::FromUTF8(utf8); }

    // The width at which a per-character line holds exactly count wide characters:
    // after count characters the line plus one average character reaches the width.
    int WidthForWideCharacters(int count) const { return (count - 1) * m_wide + m_average + 1; }

    wxString PerCharacter(const wxString& text, int width)
    {
        HardBreakWrapper wrapper(wxLANGUAGE_JAPANESE);
        return wrapper.WrapText(m_label, text, width);
    }

    wxFrame* m_frame = nullptr;
    wxStaticText* m_label = nullptr;
    int m_wide = 0;
    int m_average = 0;
};

TEST_F(HardBreakWrapperTest, OnlyChineseAndJapaneseInterfacesWrapPerCharacter)
{
    for (int id :
         {wxLANGUAGE_CHINESE, wxLANGUAGE_CHINESE_SIMPLIFIED, wxLANGUAGE_CHINESE_TRADITIONAL, wxLANGUAGE_JAPANESE})
        EXPECT_FALSE(HardBreakWrapper(id).IsStandardWrap()) << id;
    for (int id : {wxLANGUAGE_JAPANESE_JAPAN, wxLANGUAGE_CHINESE_HONGKONG, wxLANGUAGE_CHINESE_SINGAPORE,
                   wxLANGUAGE_ENGLISH, wxLANGUAGE_ENGLISH_US, wxLANGUAGE_KOREAN, wxLANGUAGE_GERMAN, wxLANGUAGE_UNKNOWN})
        EXPECT_TRUE(HardBreakWrapper(id).IsStandardWrap()) << id;

    // The default choice follows the language of the current locale object.
    EXPECT_TRUE(HardBreakWrapper().IsStandardWrap()) << "no locale object";
    {
        wxLogNull noLog;  // a locale missing on the machine must not open a message box
        wxLocale japanese(wxLANGUAGE_JAPANESE, wxLOCALE_DONT_LOAD_DEFAULT);
        ASSERT_EQ(wxGetLocale()->GetLanguage(), wxLANGUAGE_JAPANESE);
        EXPECT_FALSE(HardBreakWrapper().IsStandardWrap());
    }
    {
        wxLogNull noLog;
        wxLocale japanJapanese(wxLANGUAGE_JAPANESE_JAPAN, wxLOCALE_DONT_LOAD_DEFAULT);
        ASSERT_EQ(wxGetLocale()->GetLanguage(), wxLANGUAGE_JAPANESE_JAPAN);
        EXPECT_TRUE(HardBreakWrapper().IsStandardWrap());
    }
}

TEST_F(HardBreakWrapperTest, EnglishInterfaceWrapsJapaneseTextByWords)
{
    const wxString text = Cjk("日本語のテキスト です 長い文章、そして。");
    const int width = WidthForWideCharacters(4);
    HardBreakWrapper english(wxLANGUAGE_ENGLISH);
    const wxString wrapped = english.WrapText(m_label, text, width);
    EXPECT_EQ(wrapped, WordWrapper().Run(m_label, text, width));
    EXPECT_NE(wrapped, PerCharacter(text, width));
}

TEST_F(HardBreakWrapperTest, JapaneseInterfaceWrapsAsciiByWordsAndOtherTextPerCharacter)
{
    HardBreakWrapper japanese(wxLANGUAGE_JAPANESE);
    const wxString ascii = "An update is available for the print server software.";
    EXPECT_EQ(japanese.WrapText(m_label, ascii, 120), WordWrapper().Run(m_label, ascii, 120));

    const wxString text = Cjk("漢字漢字漢字漢字漢字");
    const wxString expected = Cjk("漢字漢字\n漢字漢字\n漢字");
    EXPECT_EQ(japanese.WrapText(m_label, text, WidthForWideCharacters(4)), expected);
    // Each call starts from an empty result.
    EXPECT_EQ(japanese.WrapText(m_label, text, WidthForWideCharacters(4)), expected);
    EXPECT_EQ(japanese.GetWrappedText(), expected);
}

TEST_F(HardBreakWrapperTest, PerCharacterLinesFillUpAndKeepPunctuationWithItsCharacter)
{
    const int width = WidthForWideCharacters(4);
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字漢字漢字"), width), Cjk("漢字漢字\n漢字漢字"));
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字漢字"), width), Cjk("漢字漢字\n漢字"));
    EXPECT_EQ(PerCharacter(Cjk("漢字漢"), width), Cjk("漢字漢"));

    // Ideographic punctuation never starts a line alone.
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字。漢字"), width), Cjk("漢字漢\n字。漢字"));
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字、漢字漢字"), width), Cjk("漢字漢\n字、漢字\n漢字"));
    // Punctuation that is not at a line end stays where it is.
    EXPECT_EQ(PerCharacter(Cjk("漢、字漢字漢"), width), Cjk("漢、字漢\n字漢"));
}

TEST_F(HardBreakWrapperTest, LineFeedsAreKeptAndStartAFreshLine)
{
    const int width = WidthForWideCharacters(4);
    EXPECT_EQ(PerCharacter(Cjk("漢字\n漢字漢字漢字"), width), Cjk("漢字\n漢字漢字\n漢字"));
    EXPECT_EQ(PerCharacter(Cjk("漢\n\n漢字漢字漢"), width), Cjk("漢\n\n漢字漢字\n漢"));
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字\n漢"), width), Cjk("漢字漢字\n漢"));
    EXPECT_EQ(PerCharacter(Cjk("漢字\n"), width), Cjk("漢字\n"));
    EXPECT_EQ(PerCharacter(Cjk("\n漢"), width), Cjk("\n漢"));
    // A line that fills up right before "\r\n" gets no empty line after it.
    EXPECT_EQ(PerCharacter(Cjk("漢字漢字\r\n漢"), width), Cjk("漢字漢字\r\n漢"));
    EXPECT_EQ(PerCharacter(Cjk("漢字\r\n漢字漢字漢"), width), Cjk("漢字\r\n漢字漢字\n漢"));
}

TEST_F(HardBreakWrapperTest, AsciiWordMovesWholeToTheNextLine)
{
    const int abc = m_label->GetTextExtent("abc").GetWidth();
    const int width = 2 * m_wide + abc + m_average + 1;  // "d" crosses the width

    const wxString afterIdeographs = Cjk("漢字abcdefgh");
    const wxString wrapped = PerCharacter(afterIdeographs, width);
    EXPECT_EQ(wrapped.BeforeFirst('\n'), Cjk("漢字"));
    EXPECT_TRUE(OnlyLineFeedsInserted(afterIdeographs, wrapped));

    // A blank ends the line and stays at its end.
    const wxString afterBlank = Cjk("漢字 abcdefgh");
    const wxString wrappedAfterBlank = PerCharacter(afterBlank, width);
    EXPECT_EQ(wrappedAfterBlank.BeforeFirst('\n'), Cjk("漢字 "));
    EXPECT_TRUE(OnlyLineFeedsInserted(afterBlank, wrappedAfterBlank));
}

TEST_F(HardBreakWrapperTest, AsciiRunWithoutBreakPointIsBrokenAndEnds)
{
    // A long address at the start of a line: nothing to go back to.
    const wxString text = Cjk("漢字\nhttps://example.invalid/a/very/long/path/without/any/blank\n漢字");
    const int width = 5 * m_average;
    const wxString wrapped = PerCharacter(text, width);
    EXPECT_TRUE(OnlyLineFeedsInserted(text, wrapped));
    EXPECT_GT(wrapped.Freq('\n'), text.Freq('\n') + 3);
    // Each line was broken where it crossed the width: all but its last character fit.
    for (const wxString& line : wxSplit(wrapped, '\n', '\0')) {
        EXPECT_FALSE(line.empty());
        int allButLast = 0;
        for (size_t k = 0; k + 1 < line.length(); ++k)
            allButLast += m_label->GetTextExtent(wxString(line[k])).GetWidth();
        EXPECT_LT(allButLast + m_average, width) << line.utf8_str();
    }
}

TEST_F(HardBreakWrapperTest, WidthNarrowerThanOneCharacter)
{
    for (int width : {1, 0}) {
        // One character per line; the punctuation joins the character before it.
        EXPECT_EQ(PerCharacter(Cjk("漢字。漢"), width), Cjk("漢\n字。\n漢")) << width;
        EXPECT_EQ(PerCharacter(Cjk("漢ab cd"), width), Cjk("漢\na\nb\n \nc\nd")) << width;
        EXPECT_EQ(PerCharacter(Cjk("漢\n\n字 "), width), Cjk("漢\n\n字\n ")) << width;
        EXPECT_EQ(PerCharacter(Cjk("。。漢"), width), Cjk("。。\n漢")) << width;

        const wxString english = "An update\nis available";
        const wxString wrapped = HardBreakWrapper(wxLANGUAGE_ENGLISH).WrapText(m_label, english, width);
        EXPECT_EQ(wrapped, WordWrapper().Run(m_label, english, width));
        EXPECT_GE(wrapped.Freq('\n'), 1);
    }
    // A negative width means no wrapping, as in the library's wrapper.
    const wxString text = Cjk("漢字漢字漢字\n漢字");
    EXPECT_EQ(PerCharacter(text, -1), text);
}

TEST_F(HardBreakWrapperTest, MixedTextKeepsEveryCharacter)
{
    const wxString text = Cjk("サーバー Zarnu 10 のアップデートが必要です。詳細は\nhttps://example.invalid "
                              "を参照、または管理者に連絡してください。");
    for (int chars = 1; chars <= 12; ++chars) {
        const wxString wrapped = PerCharacter(text, WidthForWideCharacters(chars));
        EXPECT_TRUE(OnlyLineFeedsInserted(text, wrapped)) << chars;
        for (const wxString& line : wxSplit(wrapped, '\n', '\0')) {
            EXPECT_FALSE(line.StartsWith(Cjk("。")) || line.StartsWith(Cjk("、"))) << chars;
        }
    }
}

}  // namespace
