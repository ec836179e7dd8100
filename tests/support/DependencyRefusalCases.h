#pragma once
// The refusals of the dependency installation that the window tells with its dependency
// error: each row is what the dependency thread decided (DependencyRefusal) and the words a
// user reads for it. The engine's tests (tests/deps) and the window's (tests/ui-check) run
// the same rows. Header only.
#include <vector>

#include <wx/string.h>

#include "DependencyPackage.h"
#include "DownloadOutcome.h"
#include "MetadataSignature.h"

namespace zarnu::test {

struct DependencyRefusalCase {
    const char* name;
    std::vector<DependencyRefusal> refusals;
    std::vector<wxString> says;  // each part of the text, in this order
};

namespace dependencycases {

inline DependencyRefusal RecordRefused(const char* productId, MetadataRefusal refusal)
{
    DependencyRefusal refused;
    refused.productId = productId;
    refused.record = refusal;
    return refused;
}

inline DependencyRefusal DownloadRefused(const char* productId, DownloadOutcome outcome)
{
    DependencyRefusal refused;
    refused.productId = productId;
    refused.download.outcome = outcome;
    refused.download.next = NextDownloadStep::GiveUp;
    return refused;
}

}  // namespace dependencycases

inline std::vector<DependencyRefusalCase> DependencyRefusalCases()
{
    using dependencycases::DownloadRefused;
    using dependencycases::RecordRefused;
    const DependencyRefusal planted = DownloadRefused("10001424", DownloadOutcome::DigestMismatch);
    return {
        {"the connector's record without an envelope",
         {RecordRefused("10001423", MetadataRefusal::SignatureMissing)},
         {"The update record of the dependency package 10001423 was refused",
          DescribeMetadataRefusal(MetadataRefusal::SignatureMissing)}},
        {"the connector's record signed by a stranger",
         {RecordRefused("10001423", MetadataRefusal::UnknownKey)},
         {"The update record of the dependency package 10001423 was refused",
          DescribeMetadataRefusal(MetadataRefusal::UnknownKey)}},
        {"the runtime's download is not the package signed",
         {planted},
         {"The dependency package 10001424 was refused",
          DownloadOutcomeMessage(planted.download, RetryMeans::NextRun)}},
        {"the runtime's record whose envelope came too slowly",
         {RecordRefused("10001424", MetadataRefusal::EnvelopeTooSlow)},
         {"The update record of the dependency package 10001424 was refused",
          DescribeMetadataRefusal(MetadataRefusal::EnvelopeTooSlow)}},
    };
}

}  // namespace zarnu::test
