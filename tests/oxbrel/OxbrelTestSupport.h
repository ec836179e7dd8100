#pragma once
// Small helpers shared by the sender's tests.
#include <string>
#include <wx/string.h>

namespace oxbrel::test {

// The bytes enciphered (or deciphered) with RC4 under the key, the default key when empty.
std::string Encipher(const std::string& plain, const std::string& key = std::string());

// Writes the text as an enciphered data document (creating the folder).
void WriteDocument(const wxString& path, const std::string& plainJson, const std::string& key = std::string());

// Mode bits of a file (lstat), -1 when missing.
int FileMode(const wxString& path);
bool IsSymbolicLink(const wxString& path);
bool Exists(const wxString& path);  // without following a link

}  // namespace oxbrel::test
