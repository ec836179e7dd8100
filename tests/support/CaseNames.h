#pragma once
// Readable names for the cases of parameterised tests, so that ctest lists
// "Suite.Test/3_7_2_0_13_7_2_0_14" instead of a bare index or the parameter's bytes:
//
//   INSTANTIATE_TEST_SUITE_P(Cases, CompareVersionsTest, ::testing::Values(...),
//       [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.a, info.param.b}); });
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace zarnu::test {

// The case's index (names must differ), then each text with every run of characters that a
// test name cannot hold made one "_"; a null or empty text reads "none", a text of such
// characters only "marks" and their count.
inline std::string CaseName(size_t index, std::initializer_list<const char*> parts, size_t maxLength = 60)
{
    std::string name = std::to_string(index);
    for (const char* part : parts) {
        const std::string text = part && *part ? part : "none";
        bool alphanumeric = false;
        for (const char c : text)
            alphanumeric = alphanumeric || std::isalnum(static_cast<unsigned char>(c));
        if (!alphanumeric) {
            name += "_marks" + std::to_string(text.size());
            continue;
        }
        name += '_';
        for (const char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (name.back() != '_')
                name += '_';
        }
        while (name.size() > 1 && name.back() == '_')
            name.pop_back();
    }
    if (name.size() > maxLength)
        name.resize(maxLength);
    return name;
}

}  // namespace zarnu::test
