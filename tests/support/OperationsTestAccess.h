#pragma once
// Reaches the bookkeeping of PackageOperations (the download map, the thread slots, the
// queue, the installer slot and their locks), which only the operations set. Header only.
#include <map>

#include <wx/thread.h>

#include "PackageOperations.h"

struct PackageOperationsTestAccess {
    static std::map<int, WEJDownloader*>& Downloads(PackageOperations& o) { return o.m_downloads; }
    static std::map<int, wxThread*>& DownloadSlots(PackageOperations& o) { return o.m_downloadSlots; }
    static wxCriticalSection& DownloadLock(PackageOperations& o) { return o.m_downloadLock; }
    static PendingOperationQueue& Queue(PackageOperations& o) { return o.m_queue; }
    static wxCriticalSection& QueueLock(PackageOperations& o) { return o.m_queueLock; }
    static PackageInstaller*& Installer(PackageOperations& o) { return o.m_installer; }
    // A non-null "running" pointer that is never dereferenced.
    template <typename T>
    static T* Marker()
    {
        static char marker;
        return reinterpret_cast<T*>(&marker);
    }
};
