// "updates.json" is written off the window's thread: the lists given to the writer reach the
// disk in the order they were given, a list given while another is written never loses to
// an earlier one, and what the file says is what a synchronous write would have said.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/filename.h>

#include "JsonUtil.h"
#include "UpdatesFile.h"

namespace {

UpdatesList Updates(int serial)
{
    return {{"1001", "1." + std::to_string(serial)}, {"1002", "2." + std::to_string(serial)}};
}

// A write that waits, while it runs, until the test lets it go: the later lists are given
// while the first one is still being written.
class HeldWrites {
public:
    void Write(const UpdatesList& updates)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        m_written.push_back(updates);
    }
    bool WaitUntilStarted()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_started; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<UpdatesList> Written()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
    std::vector<UpdatesList> m_written;
};

}  // namespace

TEST(UpdatesFileWriter, AListGivenWhileAnotherIsWrittenIsNeverOverwrittenByAnEarlierOne)
{
    HeldWrites writes;
    UpdatesFileWriter writer([&writes](const UpdatesList& updates) { writes.Write(updates); });
    writer.Write(Updates(1));
    ASSERT_TRUE(writes.WaitUntilStarted());
    // Given while the first is on its way: the last of them is written after it, the ones
    // between are replaced, never written after a later one.
    for (int serial = 2; serial <= 5; ++serial)
        writer.Write(Updates(serial));
    writes.Release();
    writer.Wait();
    const std::vector<UpdatesList> written = writes.Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], Updates(1));
    EXPECT_EQ(written[1], Updates(5));

    // Once written, a new list is written again.
    writer.Write(Updates(6));
    writer.Wait();
    ASSERT_EQ(writes.Written().size(), 3u);
    EXPECT_EQ(writes.Written().back(), Updates(6));
}

TEST(UpdatesFileWriter, TheFileSaysWhatTheLastListGivenSays)
{
    // Rows: lists given one after another without waiting; the file after the writer is
    // done, and whether it is there at all.
    struct Case {
        const char* name;
        std::vector<UpdatesList> given;
        UpdatesList expected;
    };
    const std::vector<Case> cases = {
        {"one list", {Updates(1)}, Updates(1)},
        {"a burst of lists", {Updates(1), Updates(2), Updates(3), Updates(4), Updates(5), Updates(6)}, Updates(6)},
        {"updates, then none: the file goes", {Updates(1), {}}, {}},
        {"none, then updates", {{}, Updates(7)}, Updates(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            UpdatesFileWriter writer;
            for (const UpdatesList& list : c.given)
                writer.Write(list);
            // The writer's end waits for what it was given.
        }
        if (c.expected.empty()) {
            EXPECT_FALSE(wxFileName::FileExists(UpdatesJsonPath()));
            continue;
        }
        Json::Value file;
        ASSERT_EQ(JsonUtil::ReadJson(UpdatesJsonPath(), file), 0);
        ASSERT_TRUE(file.isObject());
        EXPECT_EQ(file.size(), c.expected.size());
        for (const ProductUpdate& update : c.expected)
            EXPECT_EQ(file[update.productId].asString(), update.availableVersion) << update.productId;
    }
}
