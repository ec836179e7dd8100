#pragma once
// The palette and the fonts that every window of the main program draws with.
// The constants are literal values; each turns into the GUI library's colour or font
// where a window asks for one, so they cost nothing before the GUI is up:
//
//   label->SetForegroundColour(kColourText);
//   label->SetFont(kFont11);

#include <wx/colour.h>
#include <wx/font.h>

#include "UIConstants.h"

// The system's default GUI font at the given point size.
wxFont MakeGuiFont(int pointSize);

class UIColour {
public:
    constexpr UIColour(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha = wxALPHA_OPAQUE)
        : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha)
    {
    }
    // From the "#rrggbb" text form (either case).
    static constexpr UIColour FromHex(const char (&hex)[8])
    {
        return UIColour(HexByte(hex[1], hex[2]), HexByte(hex[3], hex[4]), HexByte(hex[5], hex[6]));
    }

    operator wxColour() const { return wxColour(m_red, m_green, m_blue, m_alpha); }
    wxColour ToColour() const { return *this; }

    constexpr unsigned char Red() const { return m_red; }
    constexpr unsigned char Green() const { return m_green; }
    constexpr unsigned char Blue() const { return m_blue; }
    constexpr unsigned char Alpha() const { return m_alpha; }

private:
    static constexpr unsigned char HexDigit(char c)
    {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : throw "not a hexadecimal digit";  // stops the compilation of a bad constant
    }
    static constexpr unsigned char HexByte(char high, char low)
    {
        return static_cast<unsigned char>(HexDigit(high) * 16 + HexDigit(low));
    }

    unsigned char m_red;
    unsigned char m_green;
    unsigned char m_blue;
    unsigned char m_alpha;
};

// A font of the set: the default GUI font at a point size, optionally bold (weight 700).
// The font object is made on first use, on the user-interface thread, and shared by
// every constant of the same size and weight until the GUI library shuts down.
class UIFont {
public:
    constexpr UIFont(int pointSize, bool bold) : m_pointSize(pointSize), m_bold(bold) {}

    operator const wxFont&() const { return Get(); }
    const wxFont& Get() const;

    constexpr int GetPointSize() const { return m_pointSize; }
    constexpr bool IsBold() const { return m_bold; }

private:
    int m_pointSize;
    bool m_bold;
};

// Palette.
inline constexpr UIColour kColourText = UIColour::FromHex("#282c37");
inline constexpr UIColour kColourTabBackground = UIColour::FromHex("#282C37");
inline constexpr UIColour kColourTabSelected = UIColour::FromHex("#6CADE5");
inline constexpr UIColour kColourButtonBlue = UIColour::FromHex("#0A76D3");
inline constexpr UIColour kColourSeparator = UIColour::FromHex("#cad1d8");
inline constexpr UIColour kColourGrey838d99 = UIColour::FromHex("#838d99");
inline constexpr UIColour kColourText2 = UIColour::FromHex("#282C37");
inline constexpr UIColour kColourLightGreyDfe1e3 = UIColour::FromHex("#dfe1e3");
inline constexpr UIColour kColourGrey686c70 = UIColour::FromHex("#686c70");
inline constexpr UIColour kColourTitleGrey = UIColour::FromHex("#727374");
inline constexpr UIColour kColourButtonText = UIColour(253, 253, 254, 255);
inline constexpr UIColour kColourRowBackground = kColourButtonText;
inline constexpr UIColour kColourSecondaryText = UIColour::FromHex("#7b7e86");
inline constexpr UIColour kColourGreen = UIColour::FromHex("#29b53e");
inline constexpr UIColour kColourSecondaryText2 = UIColour::FromHex("#7b7e86");
inline constexpr UIColour kColourDialogBackground = UIColour::FromHex("#f5f8fb");

// Fonts.
inline constexpr UIFont kFont01{13, true};
inline constexpr UIFont kFont02{14, true};
inline constexpr UIFont kFont03{20, false};
inline constexpr UIFont kFont04{20, false};
inline constexpr UIFont kFont05{9, false};
inline constexpr UIFont kFont06{9, false};
inline constexpr UIFont kFont07{14, false};
inline constexpr UIFont kFont08{14, true};
inline constexpr UIFont kFont09{14, true};
inline constexpr UIFont kFont10{14, false};
inline constexpr UIFont kFont11{12, false};
inline constexpr UIFont kFont12{12, true};
inline constexpr UIFont kFont13{12, true};
inline constexpr UIFont kFont14{12, false};
inline constexpr UIFont kFont15{11, false};
inline constexpr UIFont kFont16{11, true};
inline constexpr UIFont kFont17{11, true};
inline constexpr UIFont kFont18{11, false};
inline constexpr UIFont kFont19{16, false};
inline constexpr UIFont kFont20{16, false};
inline constexpr UIFont kFont21{10, false};
inline constexpr UIFont kFont22{10, true};
inline constexpr UIFont kFont23{10, true};
inline constexpr UIFont kFont24{10, false};
