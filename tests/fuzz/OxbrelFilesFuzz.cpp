// fuzz-libs: oxbrel_core
// The sender's own small files on arbitrary bytes: its settings file, the two consent
// sources and the language file. A settings file that does not read changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Languages.h"
#include "OxbrelSettings.h"
#include "UsageConsent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    oxbrel::Settings settings;
    const oxbrel::Settings defaults;
    if (!oxbrel::ParseSettings(bytes, settings) &&
        (settings.rc4Key != defaults.rc4Key || settings.privacyHost != defaults.privacyHost ||
         settings.ftpServer != defaults.ftpServer))
        std::abort();
    if (settings.rc4Key.empty() || settings.rc4Key.size() > 256)
        std::abort();
    oxbrel::SharedPreferencesConsent(bytes);
    oxbrel::FlagFileConsent(bytes);
    oxbrel::LanguageCodeInText(bytes);
    return 0;
}
