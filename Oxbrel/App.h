#pragma once
// The sender's application object: three positional arguments, the consent gate of silent
// mode, the data files, the interface language, then the report window.
#include <memory>
#include <wx/app.h>
#include <wx/intl.h>

class Frame;

class App : public wxApp {
public:
    App();
    ~App() override;
    bool OnInit() override;

private:
    void ExtractDataResources();

    std::unique_ptr<wxLocale> m_locale;  // replaced when the chosen language cannot be set up
    Frame* m_frame = nullptr;            // owned by the window tree
    bool m_dataResourcesExtracted = false;
};
