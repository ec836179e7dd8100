// A package definition of a million attributes through "vyx install" as a real child
// process: the Hot Folder Tool of the demo content, its definition served with a million
// attributes on elements the reader passes over, installs within a bound many times the
// reader's linear cost (the reader quadratic in the attributes took 283 s at 200,000).
// What the reader costs is measured by bench/growth, never here.
#include "VyxTestSupport.h"

using namespace vyx_test;

namespace {

// The demo definition with ten attributes to an element on `attributes / 10` elements at
// the start of its module, the realistic shape of a long definition.
std::string DefinitionWithAttributes(size_t attributes)
{
    std::string text = ReadTextFile(SourceDir() + "/demo/release/pkg/HotFolderTool/config.xml");
    const std::string module = "<module name=\"HotFolderTool\">";
    const size_t at = text.find(module);
    if (at == std::string::npos)
        return std::string();
    std::string flags;
    flags.reserve(attributes * 8);
    for (size_t i = 0; i < attributes; ++i) {
        if (i % 10 == 0)
            flags += "\n<flags";
        flags += " a" + std::to_string(i % 10) + "=\"v\"";
        if (i % 10 == 9 || i + 1 == attributes)
            flags += "/>";
    }
    text.insert(at + module.size(), flags);
    return text;
}

// The vyx tests' fixture (the demo content on the loopback service, vyx in the root) under a
// name of this suite's own.
class VyxLargeDefinition : public VyxCommandTest {};

}  // namespace

TEST_F(VyxLargeDefinition, ADefinitionOfAMillionAttributesInstalls)
{
    const std::string definition = DefinitionWithAttributes(1000000);
    ASSERT_FALSE(definition.empty());
    Json::Value rule(Json::objectValue);
    rule["body"] = definition;
    ASSERT_TRUE(service->SetRule("/pkg/HotFolderTool/config.xml", rule));

    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"});
    ASSERT_TRUE(run.Started());
    // Linear: seconds under load; the install's own steps take most of them.
    const int code = run.Wait(600 * 1000);
    ASSERT_EQ(code, EXIT_DONE) << run.out << run.err;
    EXPECT_FALSE(service->Requests("/pkg/HotFolderTool/config.xml").empty());
    // Read whole: the elements after the attributes gave the installation its registry values.
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(RegText(kHotFolderKey, "sep_uninstall"), "Yes");
}
