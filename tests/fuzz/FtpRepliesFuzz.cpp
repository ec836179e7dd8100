// fuzz-libs: oxbrel_core
// The FTP server's replies the sender reads: the size of a file and the passive data port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpSupport.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString reply = platform::FromAnsi(std::string(reinterpret_cast<const char*>(data), size));
    if (oxbrel::ParseSizeReply(reply) < -1)
        std::abort();
    unsigned short port = 0;
    oxbrel::ParsePassiveReplyPort(reply, port);
    return 0;
}
