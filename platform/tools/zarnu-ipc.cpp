// zarnu-ipc: plays the job-management client's side of the window messages, for tests
// and the demo. It owns a window title (the client's "RUZ IPC Window") and records every
// record it receives in the journal, or sends the 1028-byte records that the client sends
// to the manager's "VYX IPC Window".
//
// The record: a little-endian 32-bit id of the receiving window's title, then 1024 bytes
// of text ended by a zero byte (the rest zero).
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/WindowMessages.h"

namespace {

// Exit codes follow the usage text: 1 only when the target window is missing, 3 for a taken title
// or a record the receiver did not handle.
enum Exit { kOk = 0, kNoWindow = 1, kUsage = 2, kFailed = 3 };

// Four bytes of target id plus kRecordTextSize bytes of text; BuildRecord always produces exactly
// this many bytes.
constexpr size_t kRecordSize = 1028;
constexpr size_t kRecordTextSize = 1024;
const char kManagerTitle[] = "VYX IPC Window";
const char kClientTitle[] = "RUZ IPC Window";

const char kUsageText[] =
    "usage: zarnu-ipc COMMAND ...\n"
    "  own TITLE [--count N] [--dump FOLDER] [--result N]\n"
    "        owns the window TITLE; prints \"ready\" once it can be found, then one line\n"
    "        \"received <id> <text>\" per record; each record goes to the journal (kind\n"
    "        \"ipc_received\", text \"<title>|<id>|<text>\") and, with --dump, byte for byte to\n"
    "        FOLDER/record-<n>.bin; answers N (default 1); ends after N records or on SIGTERM\n"
    "  client [--count N] [--dump FOLDER]   the same for \"RUZ IPC Window\"\n"
    "  send TITLE TEXT [--target-id N] [--hex]\n"
    "        sends one record whose text is TEXT (hex digits with --hex), cut to 1023 bytes;\n"
    "        the id is the title's (\"VYX IPC Window\" 1, \"RUZ IPC Window\" 2) unless given\n"
    "  launch ID [--extension]   sends \"ID:LaunchVYX\" (\"ID:LaunchVYXExtension\") to \"VYX IPC Window\"\n"
    "  exists TITLE\n"
    "exit: 0 done (sent and handled, or the window exists), 1 no such window, 2 usage error,\n"
    "      3 failed (the title is taken, or the receiver went away before handling the record)\n";

// Set by OnStopSignal and polled by the wait loop in Own, which ends within one 200 ms wait after
// SIGTERM or SIGINT.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

int Usage(const std::string& problem)
{
    if (!problem.empty())
        std::fprintf(stderr, "zarnu-ipc: %s\n", problem.c_str());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Accepts only a whole base-10 number: "12" gives 12, but "12x" or an out-of-range value gives
// false. An empty string is rejected before strtoll, which would otherwise report no error.
bool ParseNumber(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool DecodeHex(const std::string& hex, std::string& bytes)
{
    // An odd length can never form whole bytes, so it is rejected before any work; "4a0" fails
    // here, while "4a00" gives the two bytes 0x4a and 0x00.
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        bytes += static_cast<char>(std::strtol(pair, nullptr, 16));
    }
    return true;
}

// Unknown titles get id 0; a different id can still be forced with --target-id.
uint32_t TitleId(const std::string& title)
{
    if (title == kManagerTitle)
        return 1;
    if (title == kClientTitle)
        return 2;
    return 0;
}

std::string BuildRecord(uint32_t targetId, const std::string& text)
{
    // Starting from all zeros means the text's terminator and the padding after it need no
    // separate writes.
    std::string record(kRecordSize, '\0');
    // Stores the id lowest byte first: id 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<char>((targetId >> (8 * i)) & 0xFF);
    // A 2000-byte TEXT keeps only its first 1023 bytes (offsets 4 to 1026), so the zero at offset
    // 1027 always ends the text.
    const size_t length = std::min(text.size(), kRecordTextSize - 1);  // the zero byte must fit
    record.replace(4, length, text, 0, length);
    return record;
}

int Send(const std::string& title, const std::string& text, uint32_t targetId)
{
    const std::string record = BuildRecord(targetId, text);
    // Handled is the only success; Failed and any other status fall through to the message after
    // the switch and exit with 3.
    switch (platform::SendCopyData(title, 0, record.data(), record.size())) {
    case platform::SendStatus::Handled: return kOk;
    case platform::SendStatus::NoWindow:
        std::fprintf(stderr, "zarnu-ipc: no window \"%s\"\n", title.c_str());
        return kNoWindow;
    case platform::SendStatus::Failed: break;
    }
    std::fprintf(stderr, "zarnu-ipc: \"%s\" did not handle the record\n", title.c_str());
    return kFailed;
}

// A count of 0 or less means no limit on records; answer is returned to every sender as the
// message result.
int Own(const std::string& title, long long count, const std::string& dumpFolder, long long answer)
{
    // Handlers are installed before the window exists, so a stop request during setup is not lost;
    // it simply ends the loop on its first check.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (!dumpFolder.empty())
        platform::MakeFolders(wxString::FromUTF8(dumpFolder));

    // Counts every message, including ones too short to hold an id, and numbers the dump files
    // from 1.
    long long received = 0;
    platform::MessageWindow window(title, [&](const platform::WindowMessage& message) -> platform::MessageResult {
        ++received;
        uint32_t id = 0;
        std::string text;
        // A message shorter than the 4-byte id is still journalled and printed, but with id 0 and
        // empty text.
        if (message.data.size() >= 4) {
            // Reads from the highest byte down, so data[0] ends up as the lowest byte, the inverse
            // of BuildRecord.
            for (int i = 3; i >= 0; --i)
                id = (id << 8) | static_cast<unsigned char>(message.data[i]);
            const std::string body = message.data.substr(4, kRecordTextSize);
            // If no zero byte occurs within the 1024 text bytes, find gives npos and the whole
            // body is kept.
            text = body.substr(0, body.find('\0'));
        }
        if (!dumpFolder.empty()) {
            const std::string path = dumpFolder + "/record-" + std::to_string(received) + ".bin";
            // Dumps the message's data as received, including bytes after the terminator and any
            // length other than 1028.
            platform::AtomicWriteFile(wxString::FromUTF8(path), message.data);
        }
        platform::Journal("ipc_received", title + "|" + std::to_string(id) + "|" + text);
        std::printf("received %u %s\n", id, text.c_str());
        std::fflush(stdout);
        return static_cast<platform::MessageResult>(answer);
    });
    // Opening fails when the title is already owned, so "ready" is printed only after the title
    // really belongs to this process.
    if (!window.IsOpen()) {
        std::fprintf(stderr, "zarnu-ipc: cannot own \"%s\" (another window holds it)\n", title.c_str());
        return kFailed;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Signals may land on the listener thread, so the wait wakes up now and then to look.
    while (!g_stop && (count <= 0 || received < count)) {
        if (platform::WaitForWindowMessages(200))
            platform::DispatchWindowMessages();
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fputs("zarnu-ipc: cannot initialise\n", stderr);
        return kFailed;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage("");
    const std::string command = args[0];

    // Options after the positional arguments.
    std::vector<std::string> positional;
    // targetId -1 means no --target-id, letting send fall back to the title's own id.
    long long count = 0, targetId = -1, answer = 1;
    std::string dumpFolder;
    bool hex = false, extension = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A value-taking option given as the last argument has no value; it then reaches the "--"
        // branch and is reported as an unknown option.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--count" && hasValue) {
            if (!ParseNumber(args[++i], count))
                return Usage("--count needs a number");
        } else if (arg == "--target-id" && hasValue) {
            // The range check keeps the id within 32 bits before the later cast to uint32_t.
            if (!ParseNumber(args[++i], targetId) || targetId < 0 || targetId > 0xFFFFFFFFLL)
                return Usage("--target-id needs a number");
        } else if (arg == "--result" && hasValue) {
            if (!ParseNumber(args[++i], answer))
                return Usage("--result needs a number");
        } else if (arg == "--dump" && hasValue) {
            dumpFolder = args[++i];
        } else if (arg == "--hex") {
            hex = true;
        } else if (arg == "--extension") {
            extension = true;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage("unknown option " + arg);
        } else {
            // Options and positional arguments may be mixed in any order; options that do not
            // apply to the command, such as --hex with own, are accepted and ignored.
            positional.push_back(arg);
        }
    }

    if (command == "own" && positional.size() == 1)
        return Own(positional[0], count, dumpFolder, answer);
    if (command == "client" && positional.empty())
        return Own(kClientTitle, count, dumpFolder, answer);
    // Without --hex the text is sent as given; with it, positional[1] must decode completely or
    // nothing is sent.
    if (command == "send" && positional.size() == 2) {
        std::string text = positional[1];
        if (hex && !DecodeHex(positional[1], text))
            return Usage("TEXT is not hex");
        // TitleId gives 1 or 2 for the two known titles and 0 for any other, unless --target-id
        // overrides it.
        const uint32_t id = targetId >= 0 ? static_cast<uint32_t>(targetId) : TitleId(positional[0]);
        return Send(positional[0], text, id);
    }
    if (command == "launch" && positional.size() == 1)
        return Send(kManagerTitle, positional[0] + (extension ? ":LaunchVYXExtension" : ":LaunchVYX"),
                    TitleId(kManagerTitle));
    if (command == "exists" && positional.size() == 1)
        return platform::WindowExists(positional[0]) ? kOk : kNoWindow;
    return Usage("wrong command or arguments");
}
