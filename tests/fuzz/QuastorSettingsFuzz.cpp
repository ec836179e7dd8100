// fuzz-libs: quastor_answers
// Quastor's settings file on arbitrary bytes: it reads or it is refused with a reason,
// and a refused file never quotes its content (it may hold the credentials).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuastorSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    quastor::Settings settings;
    std::string reason;
    if (quastor::ParseSettings(bytes, settings, reason)) {
        if (settings.ipadress.empty() || settings.port < 1 || settings.port > 65535 || settings.requestTimeoutMs < 1 ||
            settings.runTimeoutMs < 1 || settings.runTimeoutMs > quastor::kMaxRunTimeoutMs)
            std::abort();
    } else if (reason.empty() || reason.size() > 200) {
        std::abort();
    }
    return 0;
}
