#pragma once
// One running instance of a program per lock name and user: a lock held on a file while the
// instance runs. The system drops the lock when its holder ends in any way (killed, crashed)
// and a process that has ended, even one its parent has not reaped yet (a zombie), holds
// none: a dead instance never counts as running. The file holds the holder's process id for
// people reading it. Programs locking the same file with the GUI library's single-instance
// checker see each other (the same kind of lock, the same file permissions).
#include <wx/string.h>

namespace platform {

class InstanceLock {
public:
    enum class Result {
        Taken,          // this process is the instance
        HeldByAnother,  // a running process holds the lock
        Failed,         // the lock file cannot be made or locked (folder missing, foreign file)
    };

    InstanceLock() = default;
    ~InstanceLock();  // releases the lock and removes the file
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the file `name` in `folder` (once per object).
    Result Take(const wxString& folder, const wxString& name);
    // The process id the file names while another process holds the lock (0 when unknown).
    int HolderPid() const { return m_holderPid; }
    const wxString& Path() const { return m_path; }

private:
    int m_fd = -1;
    int m_holderPid = 0;
    wxString m_path;
};

}  // namespace platform
