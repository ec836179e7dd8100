/*
 * Puts a product's catalogue icon in the icon folder, or reuses the one already there, and reports
 * the result as an IconOutcome. FetchProductIcon first rejects an address whose last part could
 * name a file outside the folder, and an icon without a digest when signatures are required. A
 * kept file then passes through CheckIconFile (size, digest, PNG header) and is used as it is or
 * deleted. Otherwise curl downloads into "<name>.download", which gets the same checks and is
 * renamed into place only when it passes. IconOutcomeName gives each outcome its word for the log.
 */
#include "IconFetch.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "CurlCommands.h"
#include "IconDigestRecord.h"
#include "Logger.h"
#include "MetadataSignature.h"
#include "PackageFolders.h"
#include "XmlSafeLoad.h"

namespace {

// Four bytes as an unsigned big-endian number, the order PNG uses: 00 00 00 0D gives 13.
uint32_t BigEndian32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// lstat, so a symbolic link counts as no file (-1), the same as a missing file or one that is not
// regular.
int64_t FileBytes(const wxString& path)
{
    struct stat info;
    if (::lstat(path.utf8_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

enum class IconFile { Kept, Fetched };

// Why the file may not be shown, or Kept when it may. A kept icon is hashed again only when
// it changed since it last matched (IconDigestRecord.h); a fetched one always.
IconOutcome CheckIconFile(const wxString& path, const wxString& sha256, IconFile which,
                          IconDigestRecords* records = nullptr)
{
    const int64_t bytes = FileBytes(path);
    if (bytes < 0)
        return IconOutcome::NotFetched;
    if (static_cast<uint64_t>(bytes) > kIconMaxFileBytes)
        return IconOutcome::TooLarge;
    // An empty digest skips this check; FetchProductIcon lets one through only when signatures are
    // not required. A kept file with records may skip the hash; any other file is hashed whole.
    if (!sha256.empty() && !(which == IconFile::Kept && records ? records->IconMatchesSha256(path, sha256)
                                                                : FileMatchesSha256(path, sha256)))
        return IconOutcome::DigestMismatch;
    // The header is read last, only after the size and digest checks passed.
    return CheckPngHeader(path);
}

void RemoveFile(const wxString& path)
{
    ::unlink(path.utf8_str());
}

}  // namespace

IconOutcome CheckPngHeader(const wxString& path)
{
    // The signature, then the IHDR chunk: its length (13), its type, width and height.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 8-byte signature, then the IHDR length, type, width and height, 4 bytes each.
    unsigned char header[24];
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return IconOutcome::NotAPng;
    // One read of 24 bytes: a shorter file, or a short read, counts as not a PNG.
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kSignature, 8) != 0 ||
        BigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
        return IconOutcome::NotAPng;
    const uint32_t width = BigEndian32(header + 16);
    const uint32_t height = BigEndian32(header + 20);
    // A side of 0 is refused as well, and so is one above kIconMaxSide.
    if (width == 0 || height == 0 || width > kIconMaxSide || height > kIconMaxSide)
        return IconOutcome::TooManyPixels;
    return IconOutcome::Kept;
}

bool PngHeaderAllowsDecoding(const wxString& path)
{
    return CheckPngHeader(path) == IconOutcome::Kept;
}

IconFetchResult FetchProductIcon(const wxString& url, const wxString& folder, const wxString& sha256,
                                 bool signaturesRequired, const wxString& productId, IconDigestRecords* records)
{
    IconFetchResult result;
    if (url.empty())
        return result;
    const wxString fileName = url.AfterLast('/');
    // The file name comes from the catalogue: it may only name a file inside the icon folder.
    if (!IsHttpAddress(url) || folder.empty() || !IsSafePathComponent(fileName)) {
        VYX_LOG(Error) << "Icon of PID:" << productId << " not fetched: \"" << url
                       << "\" is no http or https address that ends in a plain file name.";
        result.outcome = IconOutcome::NotUsable;
        return result;
    }
    if (signaturesRequired && sha256.empty()) {
        // The catalogue is signed whole; an icon it gives no digest for is covered by nothing.
        VYX_LOG(Error) << "Icon of PID:" << productId
                       << " not shown: the signed catalogue gives no SHA-256 for it, and signed metadata is required.";
        result.outcome = IconOutcome::Unsigned;
        return result;
    }
    const wxString iconPath = folder + wxFileName::GetPathSeparator() + fileName;
    // A kept file that fails its checks is deleted, so that the download starts with nothing in
    // its place.
    if (wxFileName::FileExists(iconPath)) {
        const IconOutcome kept = CheckIconFile(iconPath, sha256, IconFile::Kept, records);
        if (kept == IconOutcome::Kept) {
            result.outcome = IconOutcome::Kept;
            result.path = iconPath;
            return result;
        }
        VYX_LOG(Info) << "The kept icon " << iconPath << " no longer passes its checks (" << IconOutcomeName(kept)
                      << "); it is fetched again.";
        RemoveFile(iconPath);
    }
    // The download goes to a side name, so a broken or oversized answer never stands at iconPath;
    // only a file that passed its checks is renamed over it.
    const wxString fetched = iconPath + wxS(".download");
    const CurlFileAnswer answer = FetchFileWithCurl(url, fetched, kIconMaxFileBytes, true);
    if (answer.end != FetchEnd::Fetched) {
        RemoveFile(fetched);
        result.outcome = answer.end == FetchEnd::TooLarge ? IconOutcome::TooLarge : IconOutcome::NotFetched;
        VYX_LOG(Error) << "Icon of PID:" << productId << " not shown: " << IconOutcomeName(result.outcome);
        return result;
    }
    // No records here: a fresh download is always hashed.
    result.outcome = CheckIconFile(fetched, sha256, IconFile::Fetched);
    // When the rename fails, the file passed its checks but cannot be used, so the outcome becomes
    // NotFetched.
    if (result.outcome != IconOutcome::Kept || !wxRenameFile(fetched, iconPath)) {
        RemoveFile(fetched);
        if (result.outcome == IconOutcome::Kept)
            result.outcome = IconOutcome::NotFetched;
        VYX_LOG(Error) << "Icon of PID:" << productId << " from " << url
                       << " not shown: " << IconOutcomeName(result.outcome);
        return result;
    }
    result.outcome = IconOutcome::Fetched;
    result.path = iconPath;
    return result;
}

// These words appear in the log lines; an undeclared value reads "unknown".
const char* IconOutcomeName(IconOutcome outcome)
{
    switch (outcome) {
    case IconOutcome::Fetched: return "fetched";
    case IconOutcome::Kept: return "kept";
    case IconOutcome::NoIcon: return "no-icon";
    case IconOutcome::NotUsable: return "not-usable";
    case IconOutcome::Unsigned: return "unsigned";
    case IconOutcome::NotFetched: return "not-fetched";
    case IconOutcome::TooLarge: return "too-large";
    case IconOutcome::DigestMismatch: return "digest-mismatch";
    case IconOutcome::NotAPng: return "not-a-png";
    case IconOutcome::TooManyPixels: return "too-many-pixels";
    }
    return "unknown";
}
