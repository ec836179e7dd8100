#pragma once
// Helpers for the report tests: the sender's data documents placed for one test case, and
// independent readers (Debian's python3 and unzip) for the XML and zip files it writes.
#include <string>
#include <vector>

#include <json/value.h>
#include <wx/string.h>

namespace oxbrel::test {

// A host name that never resolves and never leaves this machine: its first label is longer
// than a DNS label may be, so the resolver refuses it before asking any name server. A
// merely unknown name would wait on the machine's name servers, for a minute where they
// don't answer.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".zarnu.invalid";

// A configuration whose portal is that host: the sender's look-up of it fails at once.
inline const std::string kConfigWithUnresolvablePortal = R"({"domainURL": [")" + kUnresolvableHost + R"("]})";

struct Documents {
    std::string applicationInfo = "[]";
    std::string xmlInfo = "[]";
    std::string ftpInfo = "{}";
    std::string config = "{}";
};

// The FTP document for a server (host or host:port), with the usual upload folders.
std::string FtpInfo(const std::string& server, const std::string& user, const std::string& password,
                    const std::string& timeout);

// One application, "tool", whose logs are not sent.
inline const std::string kToolWithoutLogs = R"([{"appname": "tool", "title": "Tool", "savelogs": "no"}])";

// Points TMPDIR into the test root (the data files then lie in Root()/data), writes the four
// enciphered documents there and fills the launch arguments. Call before any document is
// read: each object reads its document once per process. The dump's folder is created.
void PlaceDocuments(const Documents& documents, const wxString& dumpPath, const wxString& applicationPath,
                    bool silent = false);

// The documents of one application, "tool" (logs not sent), with that FTP document and a
// portal that never answers, placed as PlaceDocuments does for a dump "MDMP" written at
// Root()/dumps/<dumpName>. The dump's path; empty when it could not be written.
wxString PlaceToolDump(const std::string& ftpInfo, const std::string& dumpName);

// Runs /usr/bin/python3 -c code args...; its standard output (and error), empty on failure.
std::string RunPython(const std::string& code, const std::vector<std::string>& args, int* exitCode = nullptr);

// The entries of a zip as Python's zipfile reads them, in archive order: objects with
// "name", "size", "flags" (general-purpose bits), "dir" and "sha256" of the data; plus
// "test" (the result of testzip: null when every CRC matches) in the member "result".
// Null when the file is not a zip.
Json::Value ReadZip(const wxString& path);
// The names of the entries, in order.
std::vector<std::string> ZipNames(const Json::Value& zip);
// Whether Debian's unzip tests the archive as sound.
bool UnzipTests(const wxString& path);

// The XML as Python's ElementTree reads it: {"tag", "attrib": [[name, value], ...] in
// document order, "children": [...]}. Null when it does not parse.
Json::Value ReadXml(const wxString& path);

// SHA-256 of a file's bytes, hexadecimal (computed by Python).
std::string Sha256OfFile(const wxString& path);

// Writes size bytes of a repeating, position-dependent pattern (so that a lost, repeated
// or shifted piece shows), in 1 MiB writes.
bool WritePatternFile(const wxString& path, size_t size, unsigned seed = 1);

}  // namespace oxbrel::test
