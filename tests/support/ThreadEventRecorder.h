#pragma once
// Stands in for the main window in the worker-thread tests: records every thread event it
// receives, with the payload of the events that carry one (PackageEventData, the progress,
// the installer queue's end) and the result of the last completed update check.
#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "Product.h"
#include "WEJIds.h"
#include "WEJUpdateChecker.h"

namespace zarnu::test {

struct ThreadEventRecord {
    int id = 0;
    PackageEventData data;
    ProgressEventData progress;      // ID_DOWNLOAD_PROGRESS, ID_INSTALL_PROGRESS
    InstallQueueEventData queueEnd;  // ID_INSTALL_COMPLETED
    int intValue = 0;
    long extra = 0;
    wxString text;
};

class ThreadEventRecorder : public wxEvtHandler {
public:
    ThreadEventRecorder() { Bind(wxEVT_THREAD, &ThreadEventRecorder::OnThreadEvent, this); }

    std::vector<ThreadEventRecord> events;
    // The result of the last completed update check.
    UpdateCheckResult checkResult;
    // Called with each record once it is stored.
    std::function<void(const ThreadEventRecord&)> onEvent;

    std::vector<ThreadEventRecord> All(int id) const
    {
        std::vector<ThreadEventRecord> found;
        for (const auto& e : events)
            if (e.id == id)
                found.push_back(e);
        return found;
    }
    size_t Count(int id) const { return All(id).size(); }
    bool Has(int id) const { return Count(id) > 0; }
    const ThreadEventRecord* First(int id) const
    {
        for (const auto& e : events)
            if (e.id == id)
                return &e;
        return nullptr;
    }
    // An installer progress event with this percent and text arrived.
    bool HasProgress(long percent, const wxString& text) const
    {
        for (const auto& e : All(ID_INSTALL_PROGRESS))
            if (e.progress.percent == percent && e.text == text)
                return true;
        return false;
    }

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        ThreadEventRecord e;
        e.id = event.GetId();
        if (e.id == ID_UPDATE_CHECK_COMPLETED)
            checkResult = TakeUpdateCheckResult(event);
        else if (e.id == ID_DOWNLOAD_STARTED || e.id == ID_DOWNLOAD_COMPLETED || e.id == ID_INSTALL_STARTED ||
                 e.id == ID_INSTALL_STATUS || e.id == ID_DOWNLOAD_THREAD_FINISHED)
            e.data = event.GetPayload<PackageEventData>();
        else if (e.id == ID_DOWNLOAD_PROGRESS || e.id == ID_INSTALL_PROGRESS)
            e.progress = event.GetPayload<ProgressEventData>();
        else if (e.id == ID_INSTALL_COMPLETED)
            e.queueEnd = event.GetPayload<InstallQueueEventData>();
        e.intValue = event.GetInt();
        e.extra = event.GetExtraLong();
        e.text = event.GetString();
        events.push_back(e);
        if (onEvent)
            onEvent(events.back());
    }
};

}  // namespace zarnu::test
