// What a screen reader hears of the report window's text fields, read over AT-SPI from
// another process as a screen reader reads it: each field is a text object named by the
// label the user sees above it, and the details dialog's report text by the dialog's title.
// A field without a name is read as "text" alone.
#include <gtest/gtest.h>

#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "AccessibleTree.h"
#include "CrashReportDetails.h"
#include "Frame.h"
#include "ReportTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowTestSupport.h"

using zarnu::test::AccessibleNode;
using zarnu::test::Describe;
using zarnu::test::Root;

namespace {

// The text objects a screen reader can reach in the tree (on the screen, taking the focus).
std::vector<const AccessibleNode*> Fields(const AccessibleNode& root)
{
    return zarnu::test::FindAll(root, [](const AccessibleNode& node) {
        return node.role == "text" && node.Has("showing") && node.Has("focusable");
    });
}

class OxbrelScreenReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        oxbrel::test::Documents documents;
        documents.applicationInfo = R"([{"appname": "tool", "title": "Zarnu Tool", "savelogs": "no"}])";
        m_dump = Root() + "/dumps/a1.dmp";
        oxbrel::test::PlaceDocuments(documents, m_dump, Root() + "/bin/tool");
        ASSERT_TRUE(zarnu::test::WriteTextFile(m_dump, "MDMP dump"));
        m_frame = new Frame();
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        zarnu::test::ProcessQueuedEvents();
    }

    AccessibleNode ReadTree()
    {
        AccessibleNode root;
        std::string error;
        EXPECT_TRUE(zarnu::test::ReadAccessibleTree(root, error)) << error;
        return root;
    }

    wxString m_dump;
    wxWeakRef<Frame> m_frame;
};

}  // namespace

TEST_F(OxbrelScreenReader, TheReportFieldsAreNamedByTheirLabels)
{
    const AccessibleNode root = ReadTree();
    const auto fields = Fields(root);
    ASSERT_EQ(fields.size(), 2u) << Describe(fields);
    // In the order of the window: the description above the address.
    EXPECT_EQ(fields[0]->name, "Enter a description of what you were doing when the problem occurred. (optional)")
        << Describe(fields);
    EXPECT_EQ(fields[1]->name, "Email: (optional)") << Describe(fields);
    for (const AccessibleNode* field : fields)
        EXPECT_TRUE(field->Has("editable")) << field->name;
}

TEST_F(OxbrelScreenReader, TheDetailsTextIsNamedByTheDialogsTitle)
{
    // Shown without its modal loop: the tree is read while this loop answers the reader.
    auto* details = new CrashReportDetails(m_frame, m_dump);
    ASSERT_TRUE(zarnu::test::ShowAndSettle(details));
    const AccessibleNode root = ReadTree();
    details->Destroy();

    const auto dialogs = zarnu::test::FindAll(root, [](const AccessibleNode& node) {
        return node.name == "Problem Details" && node.Has("showing") && node.role != "text";
    });
    ASSERT_EQ(dialogs.size(), 1u) << Describe(dialogs);
    const auto fields = Fields(*dialogs[0]);
    ASSERT_EQ(fields.size(), 1u) << Describe(fields);
    EXPECT_EQ(fields[0]->name, "Problem Details");
    EXPECT_FALSE(fields[0]->Has("editable")) << "the report text is read, not written";
}
