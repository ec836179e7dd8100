#pragma once
// The catalogue the benchmarks read: products of the richer shape a release service sends.
#include <functional>
#include <string>

namespace zarnu::bench {

// One product of a realistic mix: most carry an OS section, an installed-version lookup
// in the registry and an icon; some are patches, extensions, "_product" entries or carry
// prerequisites. One line per element, without indentation: about 750 bytes and 18
// elements a product. With `iconSha256`, the icon's digest as a signed catalogue gives it.
inline std::string CatalogueProduct(int i, const std::string& iconSha256 = std::string())
{
    const std::string id = std::to_string(10000000 + i);
    std::string tag = "product";
    std::string extra;
    if (i % 10 == 3) {
        tag = "patch";
        extra = "<parent_product>P" + std::to_string(i - 1) +
                "</parent_product>\n"
                "<differential_patch>true</differential_patch>\n";
    } else if (i % 10 == 7) {
        tag = "_product";
    }
    const std::string type = i % 8 == 5 ? " type=\"Extension\"" : "";
    std::string out = "<" + tag + " id=\"" + id + "\" name=\"Zarnu Product " + std::to_string(i) + "\"" + type + ">\n";
    out += "<vyx_min_version>6.0</vyx_min_version>\n";
    out += i % 4 == 0 ? "<system_type>client</system_type>\n" : "<system_type>client,server</system_type>\n";
    out += "<icon_path>http://127.0.0.1:8080/icons/product-" + std::to_string(i) + ".png</icon_path>\n";
    if (!iconSha256.empty())
        out += "<icon_sha256>" + iconSha256 + "</icon_sha256>\n";
    out += "<uiVisible>true</uiVisible>\n<notify>0</notify>\n";
    out += extra;
    out += "<os type=\"win\">\n<os_version>10.0:17763</os_version>\n"
           "<os_exception><excluded_versions>6.1,6.2,6.3</excluded_versions></os_exception>\n"
           "<processor_type>x64</processor_type>\n</os>\n";
    if (i % 5 == 1)
        out += "<prerequisites>\n<version type=\"REG\">\n"
               "<version_path>JIV\\Package\\Product" +
               std::to_string(i - 1) +
               "</version_path>\n"
               "<version_key>version</version_key>\n<required_version>1.0</required_version>\n"
               "<version_compare_flag>ge</version_compare_flag>\n<clean_install>true</clean_install>\n"
               "</version>\n</prerequisites>\n";
    out += "<installed_version type=\"REG\">\n"
           "<version_path>JIV\\Package\\Product" +
           std::to_string(i) +
           "</version_path>\n"
           "<version_key>version</version_key>\n<show_if_installed>true</show_if_installed>\n"
           "</installed_version>\n";
    out += "<package_type>classic</package_type>\n";
    out += "</" + tag + ">\n";
    return out;
}

// The whole catalogue of that many products; `iconSha256(i)`, when given, each icon's digest.
inline std::string Catalogue(int products, const std::function<std::string(int)>& iconSha256 = nullptr)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n<config><merrowan>0</merrowan></config>\n";
    for (int i = 0; i < products; ++i)
        out += CatalogueProduct(i, iconSha256 ? iconSha256(i) : std::string());
    return out + "</products>\n";
}

}  // namespace zarnu::bench
