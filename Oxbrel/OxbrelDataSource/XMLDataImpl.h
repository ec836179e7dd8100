#pragma once
#include <string>
#include <vector>

#include "OxbrelDataSource/XMLData.h"

// Document layout: an array of {"name": "<package>", "version": {"windows": {"location":
// "<registry value path>"}}}. The walk stops for good at the first element without a string
// "name" or an object "version"; a "version" without a usable location gives an empty version.
class XMLDataImpl final : public XMLData {
public:
    XMLDataImpl();  // reads the data file "xmlinfo"
    explicit XMLDataImpl(const std::string& plainDocument);

    void GetPackages(std::vector<PackageEntry>& packages) const override;

private:
    void Parse(const std::string& plainDocument);

    std::vector<PackageEntry> m_packages;
};
