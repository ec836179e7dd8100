/*
 * Builds the single theme, whose font and colour are made once, for theme 0, and shared by every
 * caller.
 */
#include "Theme.h"

#include <wx/settings.h>

ThemeFontImpl::ThemeFontImpl(int theme)
{
    if (theme != 0)
        return;
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetNumericWeight(700);
    // Weight 700 is bold on the numeric scale.
    wxFont::operator=(font);
}

ThemeColorImpl::ThemeColorImpl(int theme)
{
    if (theme == 0)
        Set(232, 234, 233, 255);
}

Theme& Theme::GetInstance()
{
    static ThemeImpl instance;
    return instance;
}

ThemeImpl::ThemeImpl() : m_font(std::make_shared<ThemeFontImpl>(0)), m_color(std::make_shared<ThemeColorImpl>(0))
{
}
