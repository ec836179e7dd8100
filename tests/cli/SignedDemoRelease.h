#pragma once
// The demo release as its vendor signs it, for vyx's tests: every package, package
// definition and licence text the records name gets an envelope by the vendor's key, of its
// own role and bound to its record (a package's also to its definition) (as service rules, which a test may change further), and
// the catalogue is published with the key, serial and expiry a test chooses.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <json/value.h>

#include "MetadataSigning.h"
#include "NurvStandIn.h"
#include "ReleaseService.h"
#include "TestPaths.h"

namespace vyx_test {

class SignedDemoRelease {
public:
    SignedDemoRelease(zarnu::test::ReleaseService& service, const zarnu::test::SigningKey& vendor)
        : base(service.BaseUrl().utf8_str()), records(zarnu::test::DemoNurvRecords(base)), m_service(service)
    {
        for (const std::string& id : records["products"].getMemberNames()) {
            const Json::Value& record = records["products"][id][0];
            if (id == kCatalogueId)
                continue;
            const bool package = record["urls"].isArray() && !record["urls"].empty();
            if (package)
                Sign(vendor, record["urls"][0].asString(), "package", id, record,
                     record["config_url"].isString() ? Served(Path(record["config_url"].asString())) : std::string());
            if (record["config_url"].isString())
                Sign(vendor, record["config_url"].asString(), package ? "definition" : "licence", id, record);
        }
    }

    static Json::Value Body(const std::string& text)
    {
        Json::Value rule(Json::objectValue);
        rule["body"] = text;
        return rule;
    }

    // The demo file served at an address of the service.
    std::string Served(const std::string& path) const
    {
        return zarnu::test::ReadTextFile(zarnu::test::SourceDir() + "/demo/release" + path);
    }

    zarnu::test::EnvelopeFields CatalogueFields(uint64_t serial, int64_t expiresIn) const
    {
        zarnu::test::EnvelopeFields fields =
            zarnu::test::FieldsFor("catalogue", kCatalogueId, records["products"][kCatalogueId][0]);
        fields.serial = serial;
        fields.expires = static_cast<int64_t>(time(nullptr)) + expiresIn;
        return fields;
    }

    // Serves the catalogue `served` with the envelope of `signedBytes` by key (none without
    // one), beside the rules of the release.
    bool Publish(const std::string& served, const zarnu::test::SigningKey* key, uint64_t serial, int64_t expiresIn,
                 const std::string& signedBytes)
    {
        Json::Value these = rules;
        these["/ProductMaster.xml"] = Body(served);
        if (key)
            these["/ProductMaster.xml.sig"] = Body(key->Envelope(signedBytes, CatalogueFields(serial, expiresIn)));
        return m_service.SetRules(these);
    }
    // The demo's own catalogue, signed by key.
    bool Publish(const zarnu::test::SigningKey& key, uint64_t serial)
    {
        const std::string catalogue = Served("/ProductMaster.xml");
        return Publish(catalogue, &key, serial, 3600, catalogue);
    }

    static constexpr const char* kCatalogueId = "10000872";
    const std::string base;
    const Json::Value records;
    Json::Value rules = Json::Value(Json::objectValue);  // the envelopes beside the files, and more a test adds

private:
    std::string Path(const std::string& address) const { return address.substr(base.size()); }
    void Sign(const zarnu::test::SigningKey& key, const std::string& address, const std::string& role,
              const std::string& id, const Json::Value& record, const std::string& definition = std::string())
    {
        const std::string path = Path(address);
        rules[path + ".sig"] = Body(key.Envelope(Served(path), zarnu::test::FieldsFor(role, id, record, definition)));
    }

    zarnu::test::ReleaseService& m_service;
};

}  // namespace vyx_test
