#pragma once
// The ways the machine's record of accepted signed metadata ("metadata_trust.json",
// MetadataTrust.h) fails its checks, for the engine's tests and vyx's, which run the same
// rows: each puts its fault in place, names a part of the reason the record is ignored for
// and takes the fault away again (the record itself may be left removed or changed). Owners
// other than this account can only be made by root. Header only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "AnotherAccount.h"
#include "PlantedPaths.h"
#include "MetadataTrust.h"
#include "TestRoot.h"

namespace zarnu::test {

struct TrustRecordFault {
    std::string name;
    std::function<void()> plant;
    std::function<void()> undo;
    std::string why;  // a part of the reason told
};

namespace trustfaults {

inline std::string RecordPath()
{
    return std::string(MetadataTrustFilePath().fn_str());
}

inline void WriteRecord(const std::string& bytes)
{
    const std::string path = RecordPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
}

}  // namespace trustfaults

// Every row finds the record written by this account in its folder of the root, as a check
// that accepted a catalogue leaves it.
inline std::vector<TrustRecordFault> TrustRecordFaults()
{
    using namespace trustfaults;
    const std::string file = RecordPath();
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string root(Root().fn_str());
    std::vector<TrustRecordFault> faults;
    // A link in place of the record and of each folder between it and the root (the folders
    // above the root are the machine's).
    for (std::string part = file; part.size() > root.size(); part = part.substr(0, part.rfind('/')))
        faults.push_back({"a link in place of " + part.substr(root.size() + 1), [part] { LinkInPlaceOf(part); },
                          [part] { UndoLink(part); }, part + " is a symbolic link"});
    const auto chown = OwnerStep;
    const auto chmod = ModeStep;
    const auto nothing = [] {};
    faults.push_back({"the record is another account's", chown(file, kOtherAccount), chown(file, 0),
                      file + " belongs to user 54321"});
    faults.push_back({"its folder is another account's", chown(folder, kOtherAccount), chown(folder, 0),
                      folder + " belongs to user 54321"});
    faults.push_back(
        {"the group may write the record", chmod(file, 0664), chmod(file, 0644), file + " may be written by others"});
    faults.push_back(
        {"anyone may write the record", chmod(file, 0646), chmod(file, 0644), file + " may be written by others"});
    faults.push_back({"anyone may write its folder, and the record was removed",
                      [=] {
                          ::chmod(folder.c_str(), 0777);
                          ::unlink(file.c_str());
                      },
                      chmod(folder, 0755), folder + " may be written by others"});
    faults.push_back({"the group may write the folder above", chmod(folder.substr(0, folder.rfind('/')), 0775),
                      chmod(folder.substr(0, folder.rfind('/')), 0755), " may be written by others"});
    faults.push_back({"not JSON", [] { WriteRecord("catalogueSerial=1\n"); }, nothing, "it is no JSON object"});
    faults.push_back({"a serial that is no number",
                      [] { WriteRecord(R"({"catalogueSerial": "-1", "catalogueSha256": "", "recordSerials": {}})"); },
                      nothing, "it lacks"});
    faults.push_back({"larger than a record can be", [] { WriteRecord(std::string(1024 * 1024 + 1, ' ')); }, nothing,
                      "is larger than 1048576 bytes"});
    return faults;
}

}  // namespace zarnu::test
