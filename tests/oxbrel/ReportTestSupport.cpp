/*
 * Sets up one test case's data documents and launch arguments, then checks what the code under
 * test writes by running outside tools. PlaceDocuments points TMPDIR into the test root before
 * writing the four documents, and PlaceToolDump builds on it with a fixed application,
 * configuration and dump file. RunPython runs a script under python3 and collects its output
 * through a numbered file. ReadZip, ReadXml and Sha256OfFile each pass one path to a fixed script
 * and parse or return what it prints. WritePatternFile makes inputs whose bytes depend on their
 * position.
 */
#include "ReportTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include <json/reader.h>
#include <wx/filename.h>

#include "ChildProcess.h"
#include "DataFiles.h"
#include "LaunchArguments.h"
#include "OxbrelTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace oxbrel::test {
namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // On a parse failure the error text is dropped and a null value is returned, the same result
    // the scripts give by printing null.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

}  // namespace

std::string FtpInfo(const std::string& server, const std::string& user, const std::string& password,
                    const std::string& timeout)
{
    // Each argument goes between quotes exactly as given, so timeout stays a JSON string: "30"
    // gives "timeout": "30".
    return R"({"server": ")" + server + R"(", "user": ")" + user + R"(", "password": ")" + password +
           R"(", "crashdumpsinternal": "/crashdumps/internal", "crashdumpsexternal": "/crashdumps/external", "timeout": ")" +
           timeout + R"("})";
}

void PlaceDocuments(const Documents& documents, const wxString& dumpPath, const wxString& applicationPath, bool silent)
{
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::setenv("TMPDIR", (zarnu::test::Root() + "/data/Temp").utf8_str(), 1);
    // TMPDIR now names this folder, and it has to exist before WriteDocument writes into it.
    platform::MakeFolders(zarnu::test::Root() + "/data/Temp");
    WriteDocument(GetApplicationInfoPath(), documents.applicationInfo);
    WriteDocument(GetXmlInfoPath(), documents.xmlInfo);
    WriteDocument(GetFtpInfoPath(), documents.ftpInfo);
    WriteDocument(GetConfigInfoPath(), documents.config);
    platform::MakeFolders(wxFileName(dumpPath).GetPath());  // the dump's folder exists
    // The launch arguments are one shared object, so these values replace any left by an earlier
    // test case.
    LaunchArguments& launch = GetLaunchArguments();
    launch.dumpFilePath = dumpPath;
    launch.applicationPath = applicationPath;
    launch.silentMode = silent;
}

wxString PlaceToolDump(const std::string& ftpInfo, const std::string& dumpName)
{
    Documents documents;
    documents.ftpInfo = ftpInfo;
    documents.applicationInfo = kToolWithoutLogs;
    documents.config = kConfigWithUnresolvablePortal;
    const wxString dump = zarnu::test::Root() + "/dumps/" + wxString::FromUTF8(dumpName);
    PlaceDocuments(documents, dump, "/opt/Zarnu/tool");
    // The dump is the four bytes MDMP. If that write fails, the documents stay placed but an empty
    // path is returned.
    return zarnu::test::WriteTextFile(dump, "MDMP") ? dump : wxString();
}

std::string RunPython(const std::string& code, const std::vector<std::string>& args, int* exitCode)
{
    // The static counter gives each call in the process its own file: python-1.out, then
    // python-2.out, and so on.
    static int counter = 0;
    const wxString output = wxString::Format("%s/python-%d.out", zarnu::test::Root(), ++counter);
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const int rc = RunChild(argv, {}, 60000, Utf8(output));
    if (exitCode)
        *exitCode = rc;
    const std::string text = zarnu::test::ReadTextFile(output);
    // The output file is read and then removed, so no files build up in the root.
    wxRemoveFile(output);
    return text;
}

Json::Value ReadZip(const wxString& path)
{
    static const char* const code = R"PY(
import hashlib, json, sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
except Exception as e:
    print(json.dumps(None)); sys.exit(0)
entries = []
for info in z.infolist():
    h = hashlib.sha256()
    with z.open(info) as member:
        for chunk in iter(lambda: member.read(1 << 20), b""):
            h.update(chunk)
    entries.append({"name": info.filename, "size": info.file_size, "flags": info.flag_bits,
                    "dir": info.is_dir(), "sha256": h.hexdigest(),
                    "compress": info.compress_type})
print(json.dumps({"entries": entries, "test": z.testzip()}))
)PY";
    int rc = -1;
    const std::string text = RunPython(code, {Utf8(path)}, &rc);
    // A file zipfile cannot open makes the script print null. A nonzero exit, for example from a
    // member that fails to read, also gives null.
    return rc == 0 ? ParseJson(text) : Json::Value();
}

std::vector<std::string> ZipNames(const Json::Value& zip)
{
    std::vector<std::string> names;
    // A null zip has no entries, so iterating the missing member yields nothing and the list is
    // empty.
    for (const Json::Value& entry : zip["entries"])
        names.push_back(entry["name"].asString());
    return names;
}

bool UnzipTests(const wxString& path)
{
    // -tqq tests every member quietly, and only exit status 0 counts as a pass.
    return RunChild({"/usr/bin/unzip", "-tqq", Utf8(path)}, {}, 60000) == 0;
}

Json::Value ReadXml(const wxString& path)
{
    static const char* const code = R"PY(
import json, sys
import xml.etree.ElementTree as ET
def tree(e):
    return {"tag": e.tag, "attrib": [[k, v] for k, v in e.attrib.items()],
            "children": [tree(c) for c in e]}
try:
    root = ET.parse(sys.argv[1]).getroot()
except Exception:
    print("null"); sys.exit(0)
print(json.dumps(tree(root)))
)PY";
    int rc = -1;
    const std::string text = RunPython(code, {Utf8(path)}, &rc);
    return rc == 0 ? ParseJson(text) : Json::Value();
}

std::string Sha256OfFile(const wxString& path)
{
    static const char* const code = R"PY(
import hashlib, sys
h = hashlib.sha256()
with open(sys.argv[1], "rb") as f:
    for chunk in iter(lambda: f.read(1 << 20), b""):
        h.update(chunk)
print(h.hexdigest(), end="")
)PY";
    int rc = -1;
    const std::string text = RunPython(code, {Utf8(path)}, &rc);
    // The hash is printed with no newline, so the text is exactly the hex digest. A missing file
    // makes Python exit nonzero, which gives an empty string.
    return rc == 0 ? text : std::string();
}

bool WritePatternFile(const wxString& path, size_t size, unsigned seed)
{
    std::ofstream out(Utf8(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // The one 1 MiB buffer is refilled for each chunk.
    std::string block(1 << 20, '\0');
    size_t written = 0;
    while (written < size) {
        const size_t n = std::min(block.size(), size - written);
        for (size_t i = 0; i < n; ++i) {
            const size_t position = written + i;
            // With seed 1, position 0 gives 1, position 1 gives 132, and position 2 gives 263 &
            // 0xFF = 7. The position/251 term shifts the cycle, so equal 256-byte runs differ.
            block[i] = static_cast<char>((position * 131 + position / 251 + seed) & 0xFF);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    // The stream's state reports any failed write in the loop.
    return static_cast<bool>(out);
}

}  // namespace oxbrel::test
