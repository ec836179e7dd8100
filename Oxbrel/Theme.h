#pragma once
// The report window's look: the panel's background colour and the headline font.
#include <memory>
#include <wx/colour.h>
#include <wx/font.h>

class ThemeFontImpl : public wxFont {
public:
    // Theme 0: the system's default GUI font in bold. Any other number leaves the font unset.
    explicit ThemeFontImpl(int theme);
};

class ThemeColorImpl : public wxColour {
public:
    // Theme 0: RGB 232, 234, 233, opaque. Any other number leaves the colour unset.
    explicit ThemeColorImpl(int theme);
};

class Theme {
public:
    // The one ThemeImpl, made on first use.
    static Theme& GetInstance();

    virtual std::shared_ptr<ThemeFontImpl> GetFont() const = 0;
    virtual std::shared_ptr<ThemeColorImpl> GetColor() const = 0;
    virtual ~Theme() = default;
};

class ThemeImpl final : public Theme {
public:
    ThemeImpl();
    std::shared_ptr<ThemeFontImpl> GetFont() const override { return m_font; }
    std::shared_ptr<ThemeColorImpl> GetColor() const override { return m_color; }

private:
    std::shared_ptr<ThemeFontImpl> m_font;
    std::shared_ptr<ThemeColorImpl> m_color;
};
