// fuzz-libs: zarnu_engine
// The answer headers curl dumps, whatever the server sent: the status, the validators and
// Retry-After read against a few clocks, and the bytes as an HTTP date of their own. A
// GUI-library assertion is a find (its date reader asserted on impossible dates); a pause
// is never below -1 or above a year, and a date that reads lies within years 1 to 9999.
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/datetime.h>

#include "HttpAnswerHeaders.h"

namespace {

constexpr long long kYearMs = 86400LL * 365 * 1000;

void TrapOnAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    __builtin_trap();
}

void CheckPause(const HttpAnswerHeaders& answer, const wxDateTime& now)
{
    const long long ms = answer.RetryAfterMs(now);
    if (ms < -1 || ms > kYearMs)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool handlerSet = (wxSetAssertHandler(TrapOnAssert), true);
    (void)handlerSet;
    static const wxDateTime clocks[] = {wxDateTime(static_cast<time_t>(0)), wxDateTime(static_cast<time_t>(1797336000)),
                                        wxDateTime(wxLongLong(-62135596800000LL)), wxDateTime()};

    const std::string dump(reinterpret_cast<const char*>(data), size);
    const HttpAnswerHeaders answer = ParseHttpAnswerHeaders(dump);
    if (answer.RangeValidator().StartsWith(wxS("W/")))
        __builtin_trap();  // a weak ETag never names a range
    IsTransientHttpStatus(answer.status);
    for (const wxDateTime& now : clocks)
        CheckPause(answer, now);

    // The whole input as the value: the date reader sees every byte without the line reader.
    HttpAnswerHeaders value;
    value.retryAfter = wxString::FromUTF8(dump.c_str(), dump.size());
    for (const wxDateTime& now : clocks)
        CheckPause(value, now);
    long long seconds = 0;
    if (ParseHttpDate(value.retryAfter, seconds) && (seconds < -62135596800LL || seconds > 253402300799LL))
        __builtin_trap();
    return 0;
}
