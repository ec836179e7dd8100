// fuzz-libs: zarnu_engine
// What the update check takes from a release-service record's texts: the module settings
// ("KEY=value;KEY=value") and the info texts ("KEY=value|KEY=value"), on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ModuleSettings.h"
#include "Product.h"
#include "WEJUpdateCheckUtility.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = platform::FromAnsi(std::string(reinterpret_cast<const char*>(data), size));
    Product product;
    ParseProductConfigString(text, product);
    ApplyInfoText(product, text);
    Product copy(product);
    copy.GetShortName();
    return 0;
}
