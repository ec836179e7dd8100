#include "InstallationCopy.h"

#include <mutex>
#include <utility>

#include "MetadataSignature.h"
#include "PackageFolders.h"
#include "Product.h"
#include "ProgramFolders.h"

namespace {

const char* const kCopyPrefix = "installation-";

std::mutex g_hookMutex;
std::function<void(const wxString&)> g_copyMadeHook;

std::string PathBytes(const wxString& path)
{
    return std::string(path.fn_str());
}

wxString FromPathBytes(const std::string& path)
{
    return wxString(path.c_str(), wxConvFile);
}

}  // namespace

InstallationCopy::InstallationCopy(const Product& product)
{
    const wxString folder = product.GetDownloadFolder();
    const wxString definitionSha256 = product.GetDefinitionSha256();
    if (!IsSafePathComponent(product.GetPackageFileName())) {
        m_refusal = wxS("the package file name is not usable");
        return;
    }
    if (definitionSha256.empty()) {
        m_refusal = wxS("the package definition was not checked at its download");
        return;
    }
    const std::vector<platform::PrivateCopySource> files = {
        {PathBytes(folder + wxS("/") + product.GetPackageFileName()), PathBytes(product.GetPackageFileName())},
        {PathBytes(folder + wxS("/config.xml")), "config.xml"},
    };
    m_copy =
        platform::MakePrivateCopy(files, PathBytes(InstallationCopyParent()), platform::ProcessCopyPrefix(kCopyPrefix));
    if (!m_copy.Made()) {
        m_refusal = wxS("the package cannot be kept where no other account can change it (") +
                    FromPathBytes(m_copy.reason) + wxS(")");
        return;
    }
    // The definition's bytes as the download took them, or none of it is read.
    if (!FileMatchesSha256(Folder() + wxS("/config.xml"), definitionSha256)) {
        m_refusal = wxS("the package definition does not match the one checked at its download");
        platform::RemovePrivateCopy(m_copy);
        m_copy = platform::PrivateCopy();
        return;
    }
    std::function<void(const wxString&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_copyMadeHook;
    }
    if (hook)
        hook(Folder());
}

InstallationCopy::~InstallationCopy()
{
    platform::RemovePrivateCopy(m_copy);
}

wxString InstallationCopy::Folder() const
{
    return FromPathBytes(m_copy.folder);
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
