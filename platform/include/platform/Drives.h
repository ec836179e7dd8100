#pragma once
// The drives of the simulated machine: which letters exist, their kind, the bus they
// hang on and their free space. Drives come from the facts list "drives", e.g.
//
//   "drives": [ {"letter": "C", "type": "fixed", "bus": "sata", "free_bytes": 274877906944},
//               {"letter": "E", "type": "removable", "bus": "usb", "free_space_fails": true} ]
//
// "type": fixed, removable, remote, cdrom, ramdisk (anything else: unknown);
// "bus": sata, usb, nvme, scsi, ata, atapi, sas, sd, mmc, raid, virtual (else unknown).
// A drive without "free_bytes" reports the real free space of its folder under the root.
// Drive X:\ lies at DriveFolder('X') (<root>/x).
#include <cstdint>
#include <vector>

#include <wx/string.h>

namespace platform {

// The values of GetDriveType.
enum class DriveType : unsigned {
    Unknown = 0,
    NoRootDir = 1,  // no such drive
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// The values of the storage property query's bus type.
enum class BusType : unsigned {
    Unknown = 0,
    Scsi = 1,
    Atapi = 2,
    Ata = 3,
    Ieee1394 = 4,
    Ssa = 5,
    Fibre = 6,
    Usb = 7,
    Raid = 8,
    IScsi = 9,
    Sas = 10,
    Sata = 11,
    Sd = 12,
    Mmc = 13,
    Virtual = 14,
    FileBackedVirtual = 15,
    Spaces = 16,
    Nvme = 17,
};

// GetLogicalDrives: bit 0 is A:, bit 25 is Z:.
uint32_t GetLogicalDriveMask();
// The drive letters (upper case) in alphabetical order.
std::vector<wxChar> GetLogicalDriveLetters();

// NoRootDir for a letter that is not a drive.
DriveType GetDriveType(wxChar letter);
// False when the letter is not a drive (the query cannot open the volume).
bool GetDriveBusType(wxChar letter, BusType& bus);

// The upper-case letter of the drive whose folder holds the native path; 0 when the
// path lies on no drive folder (outside the root, or in the root's own folders).
wxChar DriveLetterOfPath(const wxString& nativePath);

// GetDiskFreeSpaceEx for the calling user: the free bytes of the volume that holds the
// folder. A folder on a drive answers from that drive's facts; any other folder from
// the real file system. False when the folder does not exist, the drive's query is made
// to fail ("free_space_fails") or the system query fails.
bool GetDiskFreeSpace(const wxString& nativeFolder, uint64_t& freeBytesAvailable);

}  // namespace platform
