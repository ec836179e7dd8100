/*
 * Makes the private copy an installation works from: the package file and config.xml are copied
 * out of the product's download folder into a per-process folder under the user data folder. Each
 * copy failure maps to an InstallRefusal kind with a readable cause, and then the definition's
 * SHA-256 is checked on the copy. Any refusal removes what was made and clears m_copy, so Made()
 * is false and Folder() empty afterwards. The destructor removes a copy that was kept.
 */
#include "InstallationCopy.h"

#include <mutex>
#include <utility>

#include "MetadataSignature.h"
#include "PathBytes.h"
#include "PackageFolders.h"
#include "Product.h"
#include "ProgramFolders.h"

namespace {

// The same prefix names each copy and is what RemoveAbandonedInstallationCopies looks for, so both
// places must keep using it.
const char* const kCopyPrefix = "installation-";
const char* const kDefinitionName = "config.xml";

// Guards g_copyMadeHook so that setting it and Make's read of it do not overlap.
std::mutex g_hookMutex;
std::function<void(const wxString&)> g_copyMadeHook;

}  // namespace

InstallationCopy::InstallationCopy(const Product& product)
{
    Make(product);
}

void InstallationCopy::Make(const Product& product)
{
    const wxString folder = product.GetDownloadFolder();
    // The one check of the package's file name on every installation's path: only a plain
    // name is taken from the download folder and given to the copy.
    if (!IsSafePathComponent(product.GetPackageFileName()))
        return Refuse(InstallRefusal::Failed, wxS("the package file name is not usable"));
    // Each entry pairs the source path in the download folder with the name the file gets inside
    // the copy; both files keep their own names.
    const std::vector<platform::PrivateCopySource> files = {
        {PathBytes(folder + wxS("/") + product.GetPackageFileName()), PathBytes(product.GetPackageFileName())},
        {PathBytes(folder + wxS("/") + kDefinitionName), kDefinitionName},
    };
    m_copy =
        platform::MakePrivateCopy(files, PathBytes(InstallationCopyParent()), platform::ProcessCopyPrefix(kCopyPrefix));
    const wxString reason = PathText(m_copy.reason);
    switch (m_copy.failure) {
    case platform::PrivateCopyFailure::None: break;
    case platform::PrivateCopyFailure::SourceMissing:
        // failedName tells which of the two sources was absent, so the cause names either the
        // definition or the package.
        return Refuse(InstallRefusal::Failed, m_copy.failedName == kDefinitionName
                                                  ? wxS("the package definition config.xml is missing")
                                                  : wxS("the package file is missing"));
    case platform::PrivateCopyFailure::SourceNotPlain:
    case platform::PrivateCopyFailure::UnsafePlace:
        return Refuse(InstallRefusal::UnsafeCopy,
                      wxS("the package cannot be kept where no other account can change it (") + reason + wxS(")"));
    case platform::PrivateCopyFailure::NoSpace:
        // The package is held twice while it is installed: the download stays for a retry.
        return Refuse(InstallRefusal::DiskFull,
                      wxS("there is not enough disk space to copy the package for its installation (") + reason +
                          wxS("); the download is kept: free some space and install again"));
    case platform::PrivateCopyFailure::SourceUnread:
    case platform::PrivateCopyFailure::NotWritten:
        return Refuse(InstallRefusal::Failed,
                      wxS("the package could not be copied for its installation (") + reason + wxS(")"));
    }
    // The definition's bytes as the download took them, or none of it is read.
    const wxString definitionSha256 = product.GetDefinitionSha256();
    // A product with no recorded definition digest is refused rather than installed with an
    // unchecked definition.
    if (definitionSha256.empty())
        return Refuse(InstallRefusal::Digest, wxS("the package definition was not checked at its download"));
    // Folder() can be read from m_copy here because every failed copy has already returned above.
    if (!FileMatchesSha256(Folder() + wxS("/") + kDefinitionName, definitionSha256))
        return Refuse(InstallRefusal::Digest,
                      wxS("the package definition does not match the one checked at its download"));
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // itself calls SetInstallationCopyMadeHookForTesting does not deadlock on the non-recursive
    // mutex.
    std::function<void(const wxString&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_copyMadeHook;
    }
    if (hook)
        hook(Folder());
}

void InstallationCopy::Refuse(InstallRefusal kind, const wxString& cause)
{
    platform::RemovePrivateCopy(m_copy);
    // Resetting after the removal makes Made() false and Folder() empty for the caller.
    m_copy = platform::PrivateCopy();
    m_kind = kind;
    m_refusal = cause;
}

InstallationCopy::~InstallationCopy()
{
    platform::RemovePrivateCopy(m_copy);
}

wxString InstallationCopy::Folder() const
{
    return PathText(m_copy.folder);
}

wxString InstallationCopyParent()
{
    return GetUserDataFolder();
}

void RemoveAbandonedInstallationCopies()
{
    platform::RemoveAbandonedPrivateCopies(PathBytes(InstallationCopyParent()), kCopyPrefix);
}

void SetInstallationCopyMadeHookForTesting(std::function<void(const wxString& copyFolder)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_copyMadeHook = std::move(hook);
}
