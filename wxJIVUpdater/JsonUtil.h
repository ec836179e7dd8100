#pragma once
// jsoncpp for the main program: each operation returns a small code and logs its own
// failure once, so callers only test the code. File operations share one lock.
#include <string>

#include <json/value.h>
#include <wx/string.h>

class JsonUtil {
public:
    enum Result {
        Success = 0,
        OpenFailed = 2,
        ReadFailed = 3,  // a read error, or the content is not UTF-8
        WriteFailed = 4,
        ParseFailed = 5,  // not JSON
    };

    // Narrow text in the system's narrow code page.
    static int ParseJson(const std::string& text, Json::Value& root);
    // The same parse without the log line that quotes the text: for texts that may hold
    // secrets, or whose caller reports the failure itself. Every parse of outside JSON in
    // the program goes through here; it never throws (a nesting too deep for the reader,
    // or an allocation that fails, is a parse failure).
    static int ParseJsonQuietly(const std::string& text, Json::Value& root);
    static int ParseJsonText(const wxString& text, Json::Value& root);
    // Reads a UTF-8 file: 0, 2, 3 or 5.
    static int ReadJson(const wxString& path, Json::Value& root);
    // Writes UTF-8 (no byte-order mark): 0, 2 or 4. The file is replaced whole, so a
    // failed write leaves the previous file as it was.
    static int WriteJson(const wxString& path, const Json::Value& value);
};
