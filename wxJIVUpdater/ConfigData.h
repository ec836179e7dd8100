#pragma once
// Settings of the program's network access that ship enciphered in the tool folder:
// "CryptOpFile.txt", RC4 over the whole file under the key setting, holding
// "key=value" pairs separated by ";". Keys read by the program: PROTOCOL, TLS_VERSION.
#include <map>
#include <string>

#include <wx/string.h>

// Name and default of the RC4 key setting (shared with the crash report sender).
constexpr const char* kRc4KeySettingName = "rc4Key";
constexpr const char* kDefaultRc4Key = ZARNU_DEFAULT_RC4_KEY;  // set by the build

// The RC4 key: the setting "rc4Key", else the default.
std::string GetRc4Key();

// Deciphers the whole file into output. False when it cannot be opened or read (output
// then unchanged); an empty file gives an empty output and true.
bool ReadEncipheredFile(const wxString& path, std::string& output);
bool ReadEncipheredFile(const wxString& path, std::string& output, const std::string& key);

// The process-wide configuration map, read from the file on first use. As long as the
// file yields no pair (missing, empty, damaged), every call reads it again. A returned
// map never changes afterwards, so it can be read without a lock. Keys are logged,
// values never.
const std::map<wxString, wxString>& GetConfigData();

// A key's value; empty when the key is missing.
wxString GetConfigValue(const wxString& key);

// <tool folder>/CryptOpFile.txt
wxString GetConfigDataFilePath();

// Tests only: reads the configuration from this file instead.
void SetConfigDataFileForTesting(const wxString& path);
