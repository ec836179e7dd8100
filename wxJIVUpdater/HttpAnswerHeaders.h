#pragma once
// The headers of the HTTP answer that curl wrote with --dump-header, as the download
// thread needs them to resume safely: the status, the validators that say which version
// of a file a partial download belongs to, and the server's Retry-After.
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

struct HttpAnswerHeaders {
    int status = 0;  // 0: no answer arrived (no connection, or it broke before the headers)
    wxString etag;
    wxString lastModified;
    wxString retryAfter;

    // What an If-Range request may name: a strong ETag, else Last-Modified when it reads as
    // an HTTP date, else empty (a weak ETag never matches a range request).
    wxString RangeValidator() const;
    // Whether the answer names another version than the If-Range validator sent (an entity
    // tag, or a date): its ETag differs from a tag sent, or its Last-Modified from a date
    // sent. An answer that says nothing of the kind contradicts nothing.
    bool ContradictsRangeValidator(const wxString& sent) const;
    // Retry-After in milliseconds from now (seconds, or an HTTP date), a year at most; -1
    // when absent or unreadable (an impossible date is logged and ignored), 0 for a date
    // in the past.
    long long RetryAfterMs(const wxDateTime& now) const;
};

// An HTTP date in one of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"), read strictly: exact
// names, fixed digits, and a day, hour, minute and second that exist. The GUI library's
// reader takes "42 Oct" and passes it on as an invalid date, with assertions on the way.
// True with the seconds since 1970-01-01 00:00:00 UTC (negative before it).
bool ParseHttpDate(const wxString& text, long long& unixSeconds);

// The last answer in the dump (a proxy's "200 Connection established" or a "100 Continue"
// comes first); header names without regard to case. Lines may end with "\r\n" or "\n".
HttpAnswerHeaders ParseHttpAnswerHeaders(const std::string& dump);
// The same from the file curl dumped them into (at most its first 256 KB: a header block
// is small); no answer when the file cannot be read.
HttpAnswerHeaders ReadHttpAnswerHeaderFile(const wxString& path);

// 408, 429 and every 5xx: the server may answer later; the partial file stays.
bool IsTransientHttpStatus(int status);
