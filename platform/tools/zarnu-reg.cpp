// zarnu-reg: reads and writes the simulated registry for stand-in installers and scripts.
// Works on the hives under ZARNU_PLATFORM_ROOT, like every other program here.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/init.h>

#include "platform/Registry.h"
#include "platform/Text.h"

using platform::RegKey;

namespace {

enum Exit { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

const char kUsageText[] =
    "usage: zarnu-reg COMMAND ...\n"
    "  query [--raw] KEY NAME          print the value (numbers in decimal, binary in hex);\n"
    "                                  --raw leaves %VAR% in expandable strings\n"
    "  type KEY NAME                   print sz, expand_sz, dword, qword or binary\n"
    "  set KEY NAME TYPE VALUE         TYPE: string, expand, dword, qword or binary (hex);\n"
    "                                  creates the key when missing\n"
    "  delete-value KEY NAME\n"
    "  delete-key KEY                  with all its subkeys\n"
    "  create KEY\n"
    "  exists KEY [NAME]\n"
    "  list KEY                        one line per subkey: key<TAB>name, then per value:\n"
    "                                  value<TAB>name<TAB>type<TAB>data (\\ tab and line ends escaped)\n"
    "KEY is \"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\" or \"HKLM\\SOFTWARE\\X\" (also HKCU, HKCR, HKU, HKCC);\n"
    "an empty NAME is the key's default value.\n"
    "exit: 0 done, 1 key or value not found, 2 usage error, 3 the registry could not be written\n";

int Usage(const std::string& problem)
{
    if (!problem.empty())
        std::fprintf(stderr, "zarnu-reg: %s\n", problem.c_str());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Turns the key's last error into an exit code: not found gives 1, an invalid name gives 2, and a
// wrong type or any other error gives 3 with the number printed.
int Failure(const RegKey& key, const std::string& what)
{
    const long error = key.GetLastError();
    if (error == RegKey::Error_NotFound) {
        std::fprintf(stderr, "zarnu-reg: %s: not found\n", what.c_str());
        return kNotFound;
    }
    if (error == RegKey::Error_InvalidName) {
        std::fprintf(stderr, "zarnu-reg: %s: not a valid registry key\n", what.c_str());
        return kUsage;
    }
    if (error == RegKey::Error_WrongType) {
        std::fprintf(stderr, "zarnu-reg: %s: the value has another type\n", what.c_str());
        return kFailed;
    }
    std::fprintf(stderr, "zarnu-reg: %s: failed (error %ld)\n", what.c_str(), error);
    return kFailed;
}

const char* TypeName(RegKey::ValueType type)
{
    switch (type) {
    case RegKey::Type_String: return "sz";
    case RegKey::Type_Expand_String: return "expand_sz";
    case RegKey::Type_Dword: return "dword";
    case RegKey::Type_Qword: return "qword";
    case RegKey::Type_Binary: return "binary";
    default: return "none";
    }
}

// Backslash is doubled before anything else, so a literal backslash followed by "t" (output as
// \\t) stays distinguishable from an escaped tab (\t) in list output.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Two lowercase hex digits per byte, high nibble first: the bytes 0x0A 0xFF print as "0aff"; an
// empty buffer prints nothing.
std::string Hex(const wxMemoryBuffer& buffer)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* bytes = static_cast<const unsigned char*>(buffer.GetData());
    for (size_t i = 0; i < buffer.GetDataLen(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// The value as text; false with the key's error set when it cannot be read.
bool ValueText(const RegKey& key, const wxString& name, bool raw, std::string& text)
{
    // The branch is chosen by the stored type, so each type is read with its matching query; any
    // other type, including none, returns false.
    switch (key.GetValueType(name)) {
    case RegKey::Type_String:
    case RegKey::Type_Expand_String: {
        wxString value;
        if (!key.QueryValue(name, value, raw))
            return false;
        text = platform::ToAnsi(value);
        return true;
    }
    case RegKey::Type_Dword: {
        long value = 0;
        if (!key.QueryValue(name, &value))
            return false;
        // Converted through uint32_t so a DWORD prints unsigned: a stored -1 prints as 4294967295.
        text = std::to_string(static_cast<uint32_t>(value));
        return true;
    }
    case RegKey::Type_Qword: {
        wxLongLong_t value = 0;
        if (!key.QueryValue64(name, &value))
            return false;
        text = std::to_string(static_cast<unsigned long long>(value));
        return true;
    }
    case RegKey::Type_Binary: {
        wxMemoryBuffer value;
        if (!key.QueryValue(name, value))
            return false;
        text = Hex(value);
        return true;
    }
    default: return false;
    }
}

// Decimal (a leading "-" allowed) or 0x hex, within [minimum, maximum].
bool ParseNumber(const std::string& text, long long minimum, unsigned long long maximum, unsigned long long& out)
{
    if (text.empty())
        return false;
    // The sign is stripped first, so hex and decimal share one digit check; "-0x10" is rejected,
    // and "0x" alone is not treated as hex, so its 'x' then fails the decimal check.
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (digits.empty() || (hex && negative))
        return false;
    // Every character is checked here because strtoull alone would accept leading spaces or a sign
    // in the remaining digits.
    for (size_t i = hex ? 2 : 0; i < digits.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(digits[i]))
                  : std::isdigit(static_cast<unsigned char>(digits[i]))))
            return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(digits.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno == ERANGE || *end != '\0')
        return false;
    if (negative) {
        // The lowest allowed magnitude is computed as -(minimum+1)+1 so that negating minimum
        // never overflows: for INT32_MIN this is 2147483647+1 = 2147483648.
        if (magnitude > static_cast<unsigned long long>(-(minimum + 1)) + 1)
            return false;
        // Gives the two's-complement pattern without negating the magnitude directly: "-1" has
        // magnitude 1 and gives -(0)-1 = -1, i.e. all bits set, which the DWORD cast in Set then
        // cuts to 0xFFFFFFFF.
        out = static_cast<unsigned long long>(-static_cast<long long>(magnitude - 1) - 1);
        return true;
    }
    if (magnitude > maximum)
        return false;
    out = magnitude;
    return true;
}

bool ParseHex(const std::string& text, wxMemoryBuffer& buffer)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        // Appends to whatever the buffer already holds; Set passes an empty one.
        buffer.AppendByte(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

int Set(RegKey& key, const wxString& name, const std::string& type, const std::string& value, const std::string& what)
{
    unsigned long long number = 0;
    wxMemoryBuffer bytes;
    // Values are checked before the key is created, so a bad VALUE leaves the registry untouched
    // and exits with 2.
    if (type == "dword" && !ParseNumber(value, INT32_MIN, UINT32_MAX, number))
        return Usage("not a DWORD: " + value);
    if (type == "qword" && !ParseNumber(value, INT64_MIN, UINT64_MAX, number))
        return Usage("not a QWORD: " + value);
    if (type == "binary" && !ParseHex(value, bytes))
        return Usage("not hex bytes: " + value);
    // "string" and "expand" accept any VALUE; any other TYPE name is rejected here, also before
    // anything is written.
    if (type != "string" && type != "expand" && type != "dword" && type != "qword" && type != "binary")
        return Usage("unknown type " + type);

    // The key is created when missing, so set works on a fresh path.
    if (!key.Create(true))
        return Failure(key, what);
    const wxString text = platform::FromAnsi(value);
    bool ok = false;
    if (type == "string")
        ok = key.SetValue(name, text);
    else if (type == "expand")
        ok = key.SetExpandValue(name, text);
    else if (type == "dword")
        ok = key.SetValue(name, static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(number))));
    else if (type == "qword")
        ok = key.SetValue64(name, static_cast<wxLongLong_t>(number));
    else
        ok = key.SetValue(name, bytes);
    return ok ? kOk : Failure(key, what);
}

int List(RegKey& key, const std::string& what)
{
    // A missing key is reported through Failure before enumeration starts, so the exit code
    // follows the key's last error.
    if (!key.Exists())
        return Failure(key, what);
    wxString name;
    long index = 0;
    // Subkeys are listed before values; names and data are escaped so each entry stays on one
    // tab-separated line.
    for (bool more = key.GetFirstKey(name, index); more; more = key.GetNextKey(name, index))
        std::printf("key\t%s\n", Escape(platform::ToAnsi(name)).c_str());
    for (bool more = key.GetFirstValue(name, index); more; more = key.GetNextValue(name, index)) {
        std::string text;
        // Data is read raw, so expandable strings are listed with their %VAR% references left in
        // place.
        if (!ValueText(key, name, true, text))
            continue;  // deleted meanwhile
        std::printf("value\t%s\t%s\t%s\n", Escape(platform::ToAnsi(name)).c_str(), TypeName(key.GetValueType(name)),
                    Escape(text).c_str());
    }
    return kOk;
}

int Run(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage("");
    const std::string& command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    bool raw = false;
    // --raw is recognised only straight after "query"; in any other position it stays an argument
    // and the count check fails.
    if (command == "query" && !rest.empty() && rest[0] == "--raw") {
        raw = true;
        rest.erase(rest.begin());
    }
    auto need = [&](size_t low, size_t high) { return rest.size() >= low && rest.size() <= high; };
    // Help is handled before any KEY is required and prints to stdout with exit 0, unlike usage
    // errors, which print to stderr.
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    if (rest.empty())
        return Usage("missing KEY");

    RegKey key(platform::FromAnsi(rest[0]));
    // A path without a known root is reported as a usage error (exit 2) before any command runs.
    if (!key.IsValid())
        return Usage("not a registry key (it must start with a root such as HKLM): " + rest[0]);
    const wxString name = rest.size() > 1 ? platform::FromAnsi(rest[1]) : wxString();
    // Used in messages as the full path, for example "HKLM\SOFTWARE\X\Path" for KEY
    // "HKLM\SOFTWARE\X" and NAME "Path".
    const std::string what = rest[0] + (rest.size() > 1 ? "\\" + rest[1] : "");

    if (command == "query" || command == "type") {
        if (!need(2, 2))
            return Usage(command + " needs KEY and NAME");
        if (command == "type") {
            const RegKey::ValueType type = key.GetValueType(name);
            // A value whose type comes back as Type_None is reported through Failure, so the exit
            // code follows the key's last error.
            if (type == RegKey::Type_None)
                return Failure(key, what);
            std::printf("%s\n", TypeName(type));
            return kOk;
        }
        std::string text;
        if (!ValueText(key, name, raw, text))
            return Failure(key, what);
        // Written with fwrite so the whole value is output, even if it contains zero bytes.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        return kOk;
    }
    if (command == "set") {
        if (!need(4, 4))
            return Usage("set needs KEY NAME TYPE VALUE");
        return Set(key, name, rest[2], rest[3], what);
    }
    if (command == "delete-value") {
        if (!need(2, 2))
            return Usage("delete-value needs KEY and NAME");
        return key.DeleteValue(name) ? kOk : Failure(key, what);
    }
    if (command == "delete-key") {
        if (!need(1, 1))
            return Usage("delete-key needs KEY");
        // Checked first so a missing key exits with 1 through Failure rather than as a failed
        // delete.
        if (!key.Exists())
            return Failure(key, what);
        if (!key.DeleteSelf()) {
            // Access denied is reported as a usage error (2), not a write failure, with its own
            // message.
            if (key.GetLastError() == RegKey::Error_AccessDenied) {
                std::fprintf(stderr, "zarnu-reg: %s: a hive root or a key right below it is not deleted\n",
                             what.c_str());
                return kUsage;
            }
            return Failure(key, what);
        }
        return kOk;
    }
    if (command == "create") {
        if (!need(1, 1))
            return Usage("create needs KEY");
        return key.Create(true) ? kOk : Failure(key, what);
    }
    if (command == "exists") {
        if (!need(1, 2))
            return Usage("exists needs KEY [NAME]");
        // With NAME, only the value is checked; without it, only the key; neither case prints
        // anything.
        const bool found = rest.size() == 2 ? key.HasValue(name) : key.Exists();
        return found ? kOk : kNotFound;
    }
    if (command == "list") {
        if (!need(1, 1))
            return Usage("list needs KEY");
        return List(key, what);
    }
    return Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fputs("zarnu-reg: cannot initialise\n", stderr);
        return kFailed;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = Run(args);
    // Flushed so everything printed reaches stdout before the exit code is returned.
    std::fflush(stdout);
    return code;
}
