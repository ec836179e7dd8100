#pragma once
// A small file system of its own, mounted on a folder inside the test's root, for tests that
// fill a disk or need a file system with coarse times. Never fills the shared disk. Mounting
// needs root (CI runs as root); a test skips when IsMounted() is false.
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

namespace zarnu::test {

class ScratchMount {
public:
    enum class Kind {
        Tmpfs,        // memory, nanosecond times
        Ext4,         // loop-mounted image, nanosecond times
        Ext2Seconds,  // loop-mounted ext2 with 128-byte inodes: times in whole seconds
    };

    // Mounts a file system of about `bytes` (tmpfs: exactly that size) on `folder`.
    ScratchMount(Kind kind, const wxString& folder, unsigned long bytes);
    ~ScratchMount();  // unmounts and removes the image
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool IsMounted() const { return m_mounted; }
    // Mounts it again read-only (also for root, who writes past a folder's mode).
    bool MakeReadOnly();
    const std::string& Why() const { return m_why; }  // why it is not mounted
    const wxString& Folder() const { return m_folder; }

    static const char* Name(Kind kind);

    // For suites that run on each kind:
    //   INSTANTIATE_TEST_SUITE_P(FileSystems, Suite, ScratchMount::AllKinds(), ScratchMount::CaseName);
    static auto AllKinds() { return ::testing::Values(Kind::Tmpfs, Kind::Ext4, Kind::Ext2Seconds); }
    static std::string CaseName(const ::testing::TestParamInfo<Kind>& info);

private:
    wxString m_folder;
    std::string m_image;
    bool m_mounted = false;
    std::string m_why;
};

}  // namespace zarnu::test
