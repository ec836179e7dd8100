#include "ScratchMount.h"

#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/Files.h"

namespace zarnu::test {
namespace {

// Runs a set-up command without a shell's word splitting of the paths (they are quoted).
bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

}  // namespace

const char* ScratchMount::Name(Kind kind)
{
    switch (kind) {
    case Kind::Tmpfs: return "tmpfs";
    case Kind::Ext4: return "ext4";
    case Kind::Ext2Seconds: return "ext2 (1-second times)";
    }
    return "?";
}

std::string ScratchMount::CaseName(const ::testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::Tmpfs: return "tmpfs";
    case Kind::Ext4: return "ext4";
    case Kind::Ext2Seconds: return "ext2WholeSeconds";
    }
    return "unknown";
}

ScratchMount::ScratchMount(Kind kind, const wxString& folder, unsigned long bytes) : m_folder(folder)
{
    if (::geteuid() != 0) {
        m_why = "mounting a file system needs root";
        return;
    }
    const std::string target(folder.utf8_str());
    if (!platform::MakeFolders(folder)) {
        m_why = "cannot make " + target;
        return;
    }
    if (kind == Kind::Tmpfs) {
        // Nothing on a scratch file system is a device or runs with another's rights.
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!m_mounted)
            m_why = "mount tmpfs failed";
        return;
    }
    m_image = target + ".img";
    // ext2/ext4 need some room for their own records.
    const unsigned long size = bytes < (4ul << 20) ? (4ul << 20) : bytes;
    const std::string mkfs = kind == Kind::Ext4 ? "mkfs.ext4 -q -F -I 256" : "mkfs.ext2 -q -F -I 128";
    if (!Run("truncate -s " + std::to_string(size) + " " + Quoted(m_image)) || !Run(mkfs + " " + Quoted(m_image))) {
        m_why = "cannot make the file-system image (e2fsprogs?)";
        return;
    }
    m_mounted = Run("mount -o loop " + Quoted(m_image) + " " + Quoted(target));
    if (!m_mounted)
        m_why = "loop mount failed";
}

bool ScratchMount::MakeReadOnly()
{
    const std::string target(m_folder.utf8_str());
    return m_mounted &&
           ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

ScratchMount::~ScratchMount()
{
    const std::string target(m_folder.utf8_str());
    if (m_mounted) {
        // A lazy unmount never fails on a file still open in a child that lingers.
        if (::umount2(target.c_str(), 0) != 0)
            ::umount2(target.c_str(), MNT_DETACH);
    }
    if (!m_image.empty())
        ::unlink(m_image.c_str());
}

}  // namespace zarnu::test
