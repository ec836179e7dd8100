#pragma once
// File helpers shared by the stand-ins: whole-file reads, atomic rewrites, cross-process locks.
#include <string>
#include <wx/string.h>

namespace platform {

bool ReadWholeFile(const wxString& path, std::string& bytes);

// Writes the bytes to the descriptor, going on after interruptions and partial writes.
// How many were written: fewer than bytes.size() when a write failed (a full disk).
size_t WriteAll(int fd, const std::string& bytes);

// Writes to a temporary file beside the target, flushes it and renames it over the
// target, so a reader never sees half a file and a failed write keeps the old one.
bool AtomicWriteFile(const wxString& path, const std::string& bytes);

// Copies the file over the target in the same way (the library's copy removes the
// target first, so a failed copy loses it). The copy takes the source's mode.
bool AtomicCopyFile(const wxString& source, const wxString& path);

// Removes the temporary files that AtomicWriteFile calls for the target left when they
// were cut short (the program killed). Only for a caller that holds the lock every
// writer of the target takes, so no write is under way. Returns how many were removed.
int RemoveStaleAtomicWriteFiles(const wxString& path);

// Creates the folder and its missing parents.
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
