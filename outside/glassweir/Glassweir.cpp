// Stand-in of the monitor-details helper "Glassweir.exe": started with one argument, the
// path of the document to write (a Windows path, relative to its working folder), it
// writes a JSON object whose member "monitorDetails" describes the machine's monitors.
//
// The monitors come from the fact "monitors" (a list, written as it is), else one
// primary monitor of the facts "screen_width" x "screen_height". The fact "glassweir"
// changes its behaviour for tests:
//   "delay_ms": n         sleep first (a helper that hangs)
//   "output": "empty"     write an empty file; "invalid": text that is not JSON;
//             "none"      write no file; "no_member": an object without monitorDetails;
//             "deep"      an object whose member is nested 5,000 levels deep;
//             "huge"      an object of 2 MiB (a string member);
//             "array", "number": valid JSON that is no object
//   "exit_code": n        end with this code (after writing)
// Every start is written to the platform journal (kind "glassweir_call", the argument).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <json/value.h>
#include <json/writer.h>
#include <wx/init.h>

#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Root.h"
#include "platform/SystemInfo.h"

namespace {

Json::Value Monitors()
{
    const Json::Value fact = platform::Fact("monitors");
    if (fact.isArray())
        return fact;
    const platform::ScreenSize screen = platform::PrimaryScreenSize();
    Json::Value monitor(Json::objectValue);
    monitor["name"] = "Generic PnP Monitor";
    monitor["manufacturer"] = "GSM";
    monitor["width"] = screen.width;
    monitor["height"] = screen.height;
    monitor["primary"] = true;
    Json::Value list(Json::arrayValue);
    list.append(monitor);
    return list;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (argc != 2) {
        std::fprintf(stderr, "Glassweir.exe: one argument expected, the document path\n");
        return 2;
    }
    platform::Journal("glassweir_call", argv[1]);
    const Json::Value settings = platform::Fact("glassweir");
    const auto setting = [&settings](const char* name) { return settings.isObject() ? settings[name] : Json::Value(); };
    if (setting("delay_ms").isIntegral())
        std::this_thread::sleep_for(std::chrono::milliseconds(setting("delay_ms").asInt64()));

    const std::string output = setting("output").isString() ? setting("output").asString() : std::string();
    const std::string path(platform::NativePath(wxString::FromUTF8(argv[1])).utf8_str());
    std::string document;
    if (output == "invalid") {
        document = "monitorDetails: none";
    } else if (output == "no_member") {
        document = "{\"monitors\": 0}\n";
    } else if (output == "deep") {
        document = "{\"monitorDetails\": " + std::string(5000, '[') + std::string(5000, ']') + "}\n";
    } else if (output == "array") {
        document = "[{\"monitorDetails\": []}]\n";
    } else if (output == "number") {
        document = "42\n";
    } else if (output == "huge") {
        document = "{\"monitorDetails\": [], \"padding\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}\n";
    } else if (output != "empty") {
        Json::Value root(Json::objectValue);
        root["monitorDetails"] = Monitors();
        Json::StreamWriterBuilder writer;
        writer["emitUTF8"] = true;
        document = Json::writeString(writer, root) + "\n";
    }
    if (output != "none" && !WriteFile(path, document)) {
        std::fprintf(stderr, "Glassweir.exe: cannot write %s\n", path.c_str());
        return 1;
    }
    return setting("exit_code").isIntegral() ? setting("exit_code").asInt() : 0;
}
