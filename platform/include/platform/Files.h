#pragma once
// File helpers shared by the stand-ins: whole-file reads, atomic rewrites, cross-process locks.
#include <string>
#include <wx/string.h>

namespace platform {

bool ReadWholeFile(const wxString& path, std::string& bytes);
// The rest of a file already open (from where fd stands to its end), going on after
// interruptions; false on a read error.
bool ReadOpenFile(int fd, std::string& bytes);

// Writes the bytes to the descriptor, going on after interruptions and partial writes.
// How many were written: fewer than bytes.size() when a write failed (a full disk).
size_t WriteAll(int fd, const std::string& bytes);

// Writes to a temporary file beside the target, flushes it and renames it over the
// target, so a reader never sees half a file and a failed write keeps the old one.
// The temporary file is created anew (never through a link) with the final mode before
// any byte goes in: the mode of the regular file it replaces, else newFileMode (0600 for
// a file that holds a secret). A symbolic link at the path is replaced, never followed.
//
// With WriteFlush::Deferred the bytes are not waited onto the disk before the rename: only
// for a file that did not exist before, where a system that goes down before they reach
// the disk leaves the name empty or absent, as it was before the write (a file that held
// something must never be swapped for one whose data may not be on the disk yet). The
// caller flushes it later with FlushFile.
enum class WriteFlush { BeforeRename, Deferred };
bool AtomicWriteFile(const wxString& path, const std::string& bytes, int newFileMode = 0644,
                     WriteFlush flush = WriteFlush::BeforeRename);

// Waits until the file's data and its name in its folder are on the disk. False when the
// file cannot be opened or a flush fails.
bool FlushFile(const wxString& path);

// Creates a new file for writing: never through a symbolic link at the path and never
// into a file that is already there (O_CREAT | O_EXCL | O_NOFOLLOW). The descriptor
// (close-on-exec), or -1 with errno set.
int CreateNewFile(const wxString& path, int mode = 0644);

// Makes the path name a regular file of this user with no other name (hard link), for
// a program such as curl that opens it by name to write or append: a file that is
// already so is kept as it is; a symbolic link, a file of another user, a second name
// of another file or any other kind of entry is removed (never followed) and a new empty
// file is created with CreateNewFile. False when that fails or a folder is in the way.
bool PrepareOwnFile(const wxString& path, int mode = 0644);

// Opens the path for appending, only ever to a regular file of this user with no other name:
// a file that is so is opened as it is (or made new when there is none); a symbolic link, a
// second name of another file (a hard link planted or renamed there), a file of another
// user, a FIFO or any other kind of entry is removed, never written through, and a new file
// is made in its place (O_EXCL). The descriptor (close-on-exec, O_APPEND), or -1 with errno
// set when the path can't be made such a file (a folder in the way, no rights).
int OpenOwnFileToAppend(const std::string& path, int mode = 0644);
// Whether the open file is still such a file: regular, this user's, with exactly one name.
bool IsOwnSingleLinkFile(int fd);

// Creates the folder (and its missing parents) and makes it private (0700): a folder
// that already exists is switched to 0700 when it is this user's, never through a link.
// False when the path is a link or another user's folder, or cannot be made.
bool MakePrivateFolder(const wxString& path);

// Copies the file over the target in the same way (the library's copy removes the
// target first, so a failed copy loses it). The copy takes the source's mode.
bool AtomicCopyFile(const wxString& source, const wxString& path);

// Removes the temporary files that AtomicWriteFile calls for the target left when they
// were cut short (the program killed). Only for a caller that holds the lock every
// writer of the target takes, so no write is under way. Returns how many were removed.
int RemoveStaleAtomicWriteFiles(const wxString& path);

// Creates the folder and its missing parents. Another thread or process creating any of
// them at the same moment is success, not an error.
bool MakeFolders(const wxString& path);

// Exclusive advisory lock on a lock file, held across processes (and threads:
// every holder opens its own descriptor) until destruction.
class FileLock {
public:
    // Without wait, a lock held elsewhere is not waited for: IsLocked() is then false and
    // IsBusy() true.
    explicit FileLock(const wxString& lockFilePath, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool IsLocked() const { return m_fd >= 0; }
    bool IsBusy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

}  // namespace platform
