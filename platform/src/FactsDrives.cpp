/*
 * Reports the pretended drives from the "drives" fact, each entry an object with a one-character
 * "letter" and optional "type", "bus", "free_bytes" and "free_space_fails". Every query goes
 * through DriveFact, which finds the first entry for a letter. Free space for a folder outside the
 * drive folders, or for a drive without a usable free_bytes, comes from the real file system
 * through statvfs.
 */
#include "platform/Drives.h"

#include <sys/statvfs.h>

#include <json/value.h>
#include <wx/filename.h>

#include "platform/Facts.h"
#include "platform/Root.h"

namespace platform {
namespace {

wxChar Upper(wxChar letter)
{
    return static_cast<wxChar>(wxToupper(letter));
}

bool IsDriveLetter(wxChar letter)
{
    // Applied after Upper, so callers may pass either case.
    return letter >= 'A' && letter <= 'Z';
}

// The facts entry of the drive, or null.
Json::Value DriveFact(wxChar letter)
{
    letter = Upper(letter);
    const Json::Value drives = Fact("drives");
    if (!IsDriveLetter(letter) || !drives.isArray())
        return Json::Value();
    // The first matching entry wins; entries that are not objects, lack a string letter or have a
    // longer one are skipped, and "c" matches C.
    for (const auto& drive : drives) {
        if (!drive.isObject() || !drive["letter"].isString())
            continue;
        const std::string name = drive["letter"].asString();
        if (name.size() == 1 && Upper(static_cast<wxChar>(name[0])) == letter)
            return drive;
    }
    return Json::Value();
}

bool RealFreeSpace(const wxString& folder, uint64_t& freeBytes)
{
    struct statvfs info {};
    if (::statvfs(folder.utf8_str(), &info) != 0)
        return false;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

}  // namespace

uint32_t GetLogicalDriveMask()
{
    uint32_t mask = 0;
    // Bit 0 is A, e.g. drives C and D give 0b1100, that is 12.
    for (wxChar letter : GetLogicalDriveLetters())
        mask |= 1u << (letter - 'A');
    return mask;
}

std::vector<wxChar> GetLogicalDriveLetters()
{
    std::vector<wxChar> letters;
    for (wxChar letter = 'A'; letter <= 'Z'; ++letter)
        if (!DriveFact(letter).isNull())
            letters.push_back(letter);
    return letters;
}

DriveType GetDriveType(wxChar letter)
{
    const Json::Value drive = DriveFact(letter);
    // No entry: the letter has no root folder on this machine.
    if (drive.isNull())
        return DriveType::NoRootDir;
    const std::string type = drive["type"].isString() ? drive["type"].asString() : std::string();
    if (type == "fixed")
        return DriveType::Fixed;
    if (type == "removable")
        return DriveType::Removable;
    if (type == "remote")
        return DriveType::Remote;
    if (type == "cdrom")
        return DriveType::CdRom;
    if (type == "ramdisk")
        return DriveType::RamDisk;
    // A missing or unrecognised type string.
    return DriveType::Unknown;
}

bool GetDriveBusType(wxChar letter, BusType& bus)
{
    const Json::Value drive = DriveFact(letter);
    if (drive.isNull())
        return false;
    static const struct {
        const char* name;
        BusType bus;
    } kBuses[] = {
        {"scsi", BusType::Scsi}, {"atapi", BusType::Atapi},     {"ata", BusType::Ata},   {"usb", BusType::Usb},
        {"raid", BusType::Raid}, {"sas", BusType::Sas},         {"sata", BusType::Sata}, {"sd", BusType::Sd},
        {"mmc", BusType::Mmc},   {"virtual", BusType::Virtual}, {"nvme", BusType::Nvme},
    };
    const std::string name = drive["bus"].isString() ? drive["bus"].asString() : std::string();
    // Names must match exactly, in lower case; a missing or unknown bus still returns true with
    // BusType::Unknown, since the drive exists.
    bus = BusType::Unknown;
    for (const auto& known : kBuses)
        if (name == known.name)
            bus = known.bus;
    return true;
}

wxChar DriveLetterOfPath(const wxString& nativePath)
{
    // E.g. "<root>/c/docs" and "<root>/c" give C, while "<root>/cd" and "<root>/C" give 0.
    const wxString prefix = RootFolder() + "/";
    if (!nativePath.StartsWith(prefix))
        return 0;
    const wxString rest = nativePath.Mid(prefix.length());
    // Drive folders are one lower-case letter; "<root>/C" is not a drive.
    if (rest.empty() || rest[0] < 'a' || rest[0] > 'z' || (rest.length() > 1 && rest[1] != '/'))
        return 0;
    return Upper(rest[0]);
}

bool GetDiskFreeSpace(const wxString& nativeFolder, uint64_t& freeBytesAvailable)
{
    // The folder must exist even when its drive's numbers come from the facts.
    if (nativeFolder.empty() || !wxFileName::DirExists(nativeFolder))
        return false;
    const wxChar letter = DriveLetterOfPath(nativeFolder);
    if (letter == 0)
        return RealFreeSpace(nativeFolder, freeBytesAvailable);
    const Json::Value drive = DriveFact(letter);
    if (drive.isNull())
        return false;  // a folder of the root that stands for no drive of this machine
    // Lets the facts make the query fail for one drive.
    if (drive["free_space_fails"].isBool() && drive["free_space_fails"].asBool())
        return false;
    const Json::Value& free = drive["free_bytes"];
    // A negative value is not used; the real free space is reported instead.
    if (free.isIntegral() && free.asInt64() >= 0) {
        freeBytesAvailable = free.asUInt64();
        return true;
    }
    if (free.isDouble() && free.asDouble() >= 0) {
        freeBytesAvailable = static_cast<uint64_t>(free.asDouble());
        return true;
    }
    // No usable free_bytes: the real free space of the folder that holds the drive.
    return RealFreeSpace(DriveFolder(letter), freeBytesAvailable);
}

}  // namespace platform
