/*
 * Reads the pending-operations file, a list of "name: number" lines, into entries, and from them
 * builds a map of operation by name or a list of names. ReadPendingOperationsFile loads the bytes
 * with a size limit, ParsePendingOperationBytes rejects an oversized or undecodable text, and
 * ParsePendingOperationLines splits what is left into entries that the map and name helpers then
 * read.
 */
#include "PendingOperations.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include <wx/filename.h>

#include "Logger.h"
#include "PreferenceFiles.h"

namespace {

wxString TrimmedRight(const wxString& text)
{
    wxString copy = text;
    copy.Trim(true);
    return copy;
}

// A whole decimal long as the C library reads one (leading white space, an optional
// sign, digits), with nothing after it and within range.
bool ParseDecimalLong(const wxString& text, long& value)
{
    wxString trimmed = text;
    trimmed.Trim(false);
    const std::string narrow(trimmed.utf8_str());
    if (narrow.empty())
        return false;
    // Only an optional sign followed by digits passes, so " 12" reads as 12, while "12 x", "+" or
    // "1.5" fail before strtol runs.
    size_t start = narrow[0] == '-' || narrow[0] == '+' ? 1 : 0;
    if (start == narrow.size())
        return false;
    for (size_t i = start; i < narrow.size(); ++i)
        if (narrow[i] < '0' || narrow[i] > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(narrow.c_str(), &end, 10);
    // ERANGE catches a number beyond the range of long.
    if (errno == ERANGE || !end || *end != '\0')
        return false;
    value = parsed;
    return true;
}

}  // namespace

std::vector<PendingOperationLine> ParsePendingOperationLines(const wxString& text)
{
    std::vector<PendingOperationLine> lines;
    size_t start = 0;
    size_t seen = 0;
    // Every line counts toward kMaxPendingLines, also a skipped one; a text ending in "\n" yields
    // a last empty line that is examined and dropped.
    while (start <= text.length() && seen < kMaxPendingLines) {
        size_t end = text.find('\n', start);
        if (end == wxString::npos)
            end = text.length();
        const wxString line = text.substr(start, end - start);
        start = end + 1;
        ++seen;

        const size_t colon = line.find(':');
        // A line without a colon or with an empty name is dropped, but one whose number does not
        // parse is kept with hasOperation false.
        if (colon == wxString::npos)
            continue;
        PendingOperationLine entry;
        // Only the right side is trimmed, so leading spaces stay in the name: "App : 2" gives
        // "App" and 2.
        entry.name = TrimmedRight(line.substr(0, colon));
        if (entry.name.empty())
            continue;
        entry.hasOperation = ParseDecimalLong(TrimmedRight(line.substr(colon + 1)), entry.operation);
        lines.push_back(entry);
    }
    return lines;
}

std::vector<PendingOperationLine> ParsePendingOperationBytes(const std::string& bytes)
{
    if (bytes.size() > kMaxPendingFileSize) {
        VYX_LOG(Warning) << "Pending operations file ignored: " << static_cast<long>(bytes.size()) << " bytes";
        return {};
    }
    wxString text;
    if (!keyvaluefile::DecodeFileText(bytes, text)) {
        VYX_LOG(Warning) << "Pending operations file ignored: its text does not decode";
        return {};
    }
    return ParsePendingOperationLines(text);
}

std::map<wxString, long> PendingOperationMap(const std::vector<PendingOperationLine>& lines)
{
    std::map<wxString, long> operations;
    for (const PendingOperationLine& line : lines)
        if (line.hasOperation)
            operations[line.name] = line.operation;
    return operations;
}

std::vector<wxString> PendingOperationNames(const std::vector<PendingOperationLine>& lines)
{
    std::vector<wxString> names;
    std::set<wxString> seen;
    for (const PendingOperationLine& line : lines)
        if (seen.insert(line.name).second)
            names.push_back(line.name);
    return names;
}

bool ReadPendingOperationsFile(const wxString& path, std::vector<PendingOperationLine>& lines)
{
    lines.clear();
    // False only when the file cannot be read; an empty or rejected text still returns true with
    // no lines.
    if (!wxFileName::FileExists(path))
        return false;
    std::ifstream in(path.fn_str(), std::ios::binary);
    if (!in)
        return false;
    std::string bytes;
    char buffer[4096];
    // One byte past the limit is enough to know the file is too large.
    while (bytes.size() <= kMaxPendingFileSize && in.read(buffer, sizeof buffer))
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return false;
    // Adds the short last read; when the loop stopped past the limit, bytes is already oversized
    // and the parser rejects it.
    if (bytes.size() <= kMaxPendingFileSize)
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    lines = ParsePendingOperationBytes(bytes);
    return true;
}
