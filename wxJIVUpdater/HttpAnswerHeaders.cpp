#include "HttpAnswerHeaders.h"

#include <cstdlib>
#include <sstream>

namespace {

wxString Trimmed(const std::string& text)
{
    wxString value = wxString::FromUTF8(text.c_str());
    if (value.empty() && !text.empty())
        value = wxString::From8BitData(text.c_str());  // not UTF-8: keep the bytes
    value.Trim(true).Trim(false);
    return value;
}

}  // namespace

wxString HttpAnswerHeaders::RangeValidator() const
{
    if (!etag.empty() && !etag.StartsWith(wxS("W/")))
        return etag;
    return lastModified;
}

long long HttpAnswerHeaders::RetryAfterMs(const wxDateTime& now) const
{
    if (retryAfter.empty())
        return -1;
    unsigned long long seconds = 0;
    if (retryAfter.find_first_not_of(wxS("0123456789")) == wxString::npos) {
        // A year at most: a number too long to read is no shorter.
        if (!retryAfter.ToULongLong(&seconds) || seconds > 86400ULL * 365)
            return 86400LL * 365 * 1000;
        return static_cast<long long>(seconds) * 1000;
    }
    wxDateTime when;
    wxString::const_iterator end;
    if (!when.ParseRfc822Date(retryAfter, &end) || !now.IsValid())
        return -1;
    const long long ms = (when - now).GetMilliseconds().GetValue();
    return ms > 0 ? ms : 0;
}

HttpAnswerHeaders ParseHttpAnswerHeaders(const std::string& dump)
{
    HttpAnswerHeaders answer;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0) {
            answer = HttpAnswerHeaders();  // a later answer replaces an earlier one
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                answer.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const wxString name = wxString::FromUTF8(line.substr(0, colon).c_str()).Lower();
        const wxString value = Trimmed(line.substr(colon + 1));
        if (name == wxS("etag"))
            answer.etag = value;
        else if (name == wxS("last-modified"))
            answer.lastModified = value;
        else if (name == wxS("retry-after"))
            answer.retryAfter = value;
    }
    return answer;
}

bool IsTransientHttpStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}
