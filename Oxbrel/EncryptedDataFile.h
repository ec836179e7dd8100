#pragma once
// Reading the enciphered data documents, and the few JSON helpers their readers share.
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>
#include <wx/string.h>

// Reads the whole file as raw bytes and deciphers it with RC4 under the key setting.
// False, with plain untouched, only when the file cannot be opened or read; an empty
// file gives an empty text.
bool ReadEncryptedDataFile(const wxString& path, std::string& plain);

// Text taken from a document. The documents are JSON, so their text is UTF-8; a byte
// sequence that is not gives an empty text rather than a guess.
wxString StdStringToWxString(const std::string& text);

namespace oxbrel {

bool ReadEncryptedDataFile(const wxString& path, const std::string& key, std::string& plain);

// Parses with the JSON library's default rules (comments accepted, anything after the
// first complete value ignored). False for an empty or malformed text.
bool ParseDocument(const std::string& text, Json::Value& root);

// The texts of the elements of a document that is one JSON array, each as it stands between
// the array's commas, found without reading them (strings, nesting and comments are
// followed, nothing else is checked); what follows the array is ignored, as by
// ParseDocument. False when the text does not begin with an array (after white space and
// comments) or the array does not end.
bool SplitTopLevelArray(const std::string& text, std::vector<std::string_view>& elements);

// A scalar member in its text form: a string as it is, a number or true/false as the JSON
// library writes it, null as an empty text. False for an object or an array.
bool ScalarText(const Json::Value& value, wxString& text);

// The member as a string; false (text untouched) when it is missing or not a string.
bool StringMember(const Json::Value& object, const char* name, wxString& text);

}  // namespace oxbrel
