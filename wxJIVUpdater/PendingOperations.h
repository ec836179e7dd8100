#pragma once
// The pending-operations file "com.jiv.vyxselfupdate" in the user data folder: operations
// that an outside tool asks the manager to replay after a self-update. One operation a
// line: the product's short name, ":" and a decimal operation number (1 click the row's
// action button, 2 bring the product up to date).
//
// The file is user-writable, so it is read defensively: any byte-order mark (else UTF-8,
// else the code page), "\r\n" or "\n" line ends, at most kMaxPendingFileSize bytes and
// kMaxPendingLines lines; a line without ":" or with an empty name is skipped; a number
// that is not a whole decimal long gives a name without an operation; a later line for a
// name replaces an earlier one. Free functions without state.
#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

constexpr size_t kMaxPendingFileSize = 64 * 1024;
constexpr size_t kMaxPendingLines = 1000;

struct PendingOperationLine {
    wxString name;
    bool hasOperation = false;
    long operation = 0;
};

// The usable lines of the decoded text, in file order.
std::vector<PendingOperationLine> ParsePendingOperationLines(const wxString& text);
// The same from the file's bytes; nothing when they do not decode or are too large.
std::vector<PendingOperationLine> ParsePendingOperationBytes(const std::string& bytes);

// Name -> operation of the lines that carry one; later lines win.
std::map<wxString, long> PendingOperationMap(const std::vector<PendingOperationLine>& lines);
// The names in file order, each once.
std::vector<wxString> PendingOperationNames(const std::vector<PendingOperationLine>& lines);

// Reads the file: false when it is missing or cannot be read (then lines is empty).
bool ReadPendingOperationsFile(const wxString& path, std::vector<PendingOperationLine>& lines);
