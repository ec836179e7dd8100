/*
 * Keeps one shared font object for each point size and weight, built from the system's default GUI
 * font when it is first asked for, and hands out references into that cache under a mutex. A
 * module registered with the GUI library empties the cache when the library exits, so those
 * references last only until then.
 */
#include "UIStyle.h"

#include <map>
#include <mutex>
#include <utility>

#include <wx/module.h>
#include <wx/settings.h>

namespace {

std::mutex g_fontMutex;
// (point size, bold) -> font. Emptied when the GUI library shuts down, because font
// objects must not outlive it.
std::map<std::pair<int, bool>, wxFont>& FontCache()
{
    static std::map<std::pair<int, bool>, wxFont> cache;
    return cache;
}

class UIFontModule : public wxModule {
public:
    bool OnInit() override { return true; }
    void OnExit() override
    {
        std::lock_guard<std::mutex> lock(g_fontMutex);
        FontCache().clear();
    }

private:
    wxDECLARE_DYNAMIC_CLASS(UIFontModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(UIFontModule, wxModule);

}  // namespace

wxFont MakeGuiFont(int pointSize)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(pointSize);
    return font;
}

const wxFont& UIFont::Get() const
{
    std::lock_guard<std::mutex> lock(g_fontMutex);
    auto& cache = FontCache();
    const auto key = std::make_pair(m_pointSize, m_bold);
    auto found = cache.find(key);
    if (found == cache.end()) {
        wxFont font = MakeGuiFont(m_pointSize);
        if (m_bold)
            font.SetNumericWeight(wxFONTWEIGHT_BOLD);
        // The key holds the weight as well as the size, so 12 regular and 12 bold are two entries,
        // each made once.
        found = cache.emplace(key, font).first;
    }
    // A std::map node does not move when other keys are added, so this reference stays valid until
    // OnExit clears the cache.
    return found->second;
}
