// fuzz-libs: zarnu_engine
// The job-management client's connected-servers document and an update's DISABLE_UPDATE
// rule on arbitrary bytes: the first line is the rule, the rest the document.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "ZarnuServersScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string rule = input.substr(0, lineEnd);
    const std::string document = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);

    servers_document::RuleCodebase(wxString::FromUTF8(rule.data(), rule.size()));
    std::set<int> codebases;
    bool otherServer = false;
    servers_document::ReadConnectedCodebases(document, codebases, otherServer);
    std::map<wxString, std::set<wxString>> products;
    servers_document::ReadExtensionProducts(document, products);
    return 0;
}
