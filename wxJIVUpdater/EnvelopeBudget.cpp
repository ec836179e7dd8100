/*
 * Bounds the signature fetches of one check by a single deadline fixed on the steady clock at
 * construction. Each Fetch passes only the time still left to FetchEnvelope, so later fetches get
 * less; once none is left, it returns BudgetSpent without a request.
 */
#include "EnvelopeBudget.h"

#include "Logger.h"
#include "ProgramSettings.h"

EnvelopeBudget::EnvelopeBudget(long totalMs)
    : m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs))
{
}

EnvelopeBudget EnvelopeBudget::FromSettings()
{
    long seconds = 0;
    const wxString text =
        GetProgramSetting(wxS("signatureCheckBudgetSeconds"), wxString::Format("%ld", kDefaultEnvelopeBudgetSeconds));
    // A setting that is not a number or lies outside 1 to 3600, such as "0" or "abc", falls back
    // to 120 s, which is 120000 ms.
    if (!text.ToLong(&seconds) || seconds < 1 || seconds > 3600) {
        VYX_LOG(Error) << "The setting signatureCheckBudgetSeconds is no number of seconds from 1 to 3600; "
                       << kDefaultEnvelopeBudgetSeconds << " is used.";
        seconds = kDefaultEnvelopeBudgetSeconds;
    }
    return EnvelopeBudget(seconds * 1000);
}

long EnvelopeBudget::RemainingMs() const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    // Past the deadline the difference is negative; clamping it to 0 is what Fetch tests for
    // "spent".
    return left > 0 ? static_cast<long>(left) : 0;
}

EnvelopeFetch EnvelopeBudget::Fetch(const wxString& url)
{
    const long left = RemainingMs();
    if (left == 0) {
        VYX_LOG(Error) << "The signature beside " << url
                       << " was not fetched: the check's time for signatures is spent.";
        EnvelopeFetch spent;
        spent.outcome = EnvelopeFetch::Outcome::BudgetSpent;
        return spent;
    }
    return FetchEnvelope(url, left);
}
