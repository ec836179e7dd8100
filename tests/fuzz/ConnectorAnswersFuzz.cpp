// fuzz-libs: zarnu_gui
// The cloud connector's answers, whatever they hold: sign-in status with its credentials,
// token validity, yes/no members and the window handle list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QIVUtility.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString answer = platform::FromAnsi(std::string(reinterpret_cast<const char*>(data), size));
    wxString key, secret;
    QIVUtility::ReadLoginStatusAnswer(answer, key, secret);
    QIVUtility::ReadTokenValidityAnswer(answer);
    QIVUtility::ReadAnswerFlag(answer, "isLoginSuccess");
    unsigned long long handle = 0;
    QIVUtility::ReadWindowHandleAnswer(answer, handle);
    return 0;
}
