#pragma once
// A copy of a file that no other account can change once it is made, for a program that must
// act on exactly the bytes that were checked (the manager hands its new executable to the
// update helper this way: the download folder stays open to whatever else runs there). The
// copy lies in a fresh folder (0700, made under a name nothing had) below a parent whose
// whole path from "/" passes the walk of AdministratorFile.h with this account trusted beside
// root: each folder root's or this account's, writable by no one else unless sticky, and no
// part a link. The source is opened through no link and must be a plain file.
#include <string>
#include <vector>

namespace platform {

// Why a copy was refused.
enum class PrivateCopyFailure {
    None,
    SourceMissing,   // a source does not exist
    SourceNotPlain,  // a source is a symbolic link, or not a plain file
    SourceUnread,    // a source cannot be opened or read
    UnsafePlace,     // the parent fails the walk: a link, or a folder another account owns or can write
    NoSpace,         // the disk (or the account's quota) took no more: nothing of the copy is left
    NotWritten,      // the copy's folder or a file of it could not be made or written otherwise
};

struct PrivateCopy {
    std::string folder;  // the fresh folder; empty when refused
    std::string file;    // <folder>/<name>; empty when refused
    std::string reason;  // refused: what failed and where
    PrivateCopyFailure failure = PrivateCopyFailure::None;
    std::string failedName;  // the name of the file a source or write failure is about
    bool Made() const { return !file.empty(); }
};

// Copies source as <parent>/<prefix><random>/<name> (0700); missing folders of parent are made
// (0755). Nothing is left behind when it is refused.
PrivateCopy MakePrivateCopy(const std::string& source, const std::string& parent, const std::string& prefix,
                            const std::string& name);

// The same for several files into one fresh folder (copy.file is the first); refused, and
// nothing left, when any one of them cannot be copied.
struct PrivateCopySource {
    std::string source;
    std::string name;
};
PrivateCopy MakePrivateCopy(const std::vector<PrivateCopySource>& files, const std::string& parent,
                            const std::string& prefix);

// Removes the copy and its folder, with whatever a program made inside it since (never
// through a link).
void RemovePrivateCopy(const PrivateCopy& copy);

// Removes the folders below parent whose names start with prefix and that this account owns,
// with the files in them; never through a link. Nothing happens when parent fails the walk.
void RemovePrivateCopies(const std::string& parent, const std::string& prefix);

// The prefix of the copies of this process: <prefix><process id>-.
std::string ProcessCopyPrefix(const std::string& prefix);
// Removes the copies made with ProcessCopyPrefix(prefix) by processes that no longer run (a
// program that ended before it removed its own); those of running processes stay.
void RemoveAbandonedPrivateCopies(const std::string& parent, const std::string& prefix);

}  // namespace platform
