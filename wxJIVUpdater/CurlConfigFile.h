#pragma once
// Secrets for curl (proxy credentials, an authorization header, API keys) travel in a
// private settings file that curl reads with -K, never on its command line, which every
// local user of the machine can read.
//
// The file lies in the temporary folder, is created with mode 0600, and its name carries
// our process id ("qivcurl.<pid>.XXXXXX"): it is removed when the run is over, and a file
// left by a process that was killed is removed at the next start
// (RemoveStaleCurlConfigFiles).
#include <memory>

#include <wx/string.h>

// The text as one double-quoted value of curl's settings file (backslash and double quote
// escaped). False (logged with `what`, never the text) when it holds a control character.
bool CurlConfigQuoted(const wxString& text, const char* what, wxString& quoted);

class CurlConfigFile {
public:
    // Writes the settings text; nothing is written for an empty text.
    explicit CurlConfigFile(const wxString& config);
    ~CurlConfigFile();
    CurlConfigFile(const CurlConfigFile&) = delete;
    CurlConfigFile& operator=(const CurlConfigFile&) = delete;

    bool IsOk() const { return m_ok; }
    wxString Path() const { return wxString::FromUTF8(m_path); }

private:
    void Remove();

    std::string m_path;
    bool m_ok = false;
};

// The setting (settings.json beside the executable) that names a CA bundle, a PEM file of
// the certificate authorities curl trusts for the release service's catalogue and licence
// texts, the packages and their definitions, and the usage reports: for networks whose
// servers carry certificates of their own authority. It takes the place of the system's
// store for those requests. Absent or empty: the system's store.
constexpr const char* kServerCABundleSetting = "serverCABundle";

// The "cacert" line of curl's settings file for kServerCABundleSetting, or empty text when
// the setting is absent. False (logged) when the path cannot be written into the file.
bool ServerCABundleConfig(wxString& line);

// A curl command line as the program builds it, ready to run without its secrets: the
// proxy options ("-x", "-U"), "Authorization" headers ("-H") and an address that carries
// user information ("https://user:secret@host/") move into a settings file that is named
// with -K in their place. Other arguments stay as they are. The file also carries the CA
// bundle of kServerCABundleSetting and extraConfig (whole lines of curl's settings file,
// values quoted with CurlConfigQuoted: texts from servers, such as a validator, that may
// hold double quotes). Keep the object until curl has ended; the file goes with it.
class PrivateCurlCommand {
public:
    explicit PrivateCurlCommand(const wxString& commandLine, const wxString& extraConfig = wxString());
    // False when the secrets could not be written: the command must not run.
    bool IsOk() const { return m_ok; }
    // The line to run.
    const wxString& Command() const { return m_command; }

private:
    std::unique_ptr<CurlConfigFile> m_file;
    wxString m_command;
    bool m_ok = false;
};

// Removes the settings files in the temporary folder whose process has ended (a run that
// was killed). Called at start.
void RemoveStaleCurlConfigFiles();
