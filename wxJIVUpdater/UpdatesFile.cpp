#include "UpdatesFile.h"

#include <system_error>

#include <json/value.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "JsonUtil.h"
#include "ProgramFolders.h"
#include "VersionCompare.h"
#include "WorkerThreads.h"

const wxString& UpdatesJsonPath()
{
    static const wxString path = GetUserDataSubFolder(wxS("External")) + wxS("updates.json");
    return path;
}

UpdatesList UpdatesOf(const ProductList& products)
{
    UpdatesList updates;
    for (const Product& product : products) {
        if (!product.HasInstalledVersion())
            continue;  // not read out: most products of a long list are not installed
        if (CompareVersions(product.GetAvailableVersion(), product.GetInstalledVersion(), wxS(".")) == 1)
            updates.push_back({std::string(product.GetProductId().utf8_str()),
                               std::string(product.GetAvailableVersion().utf8_str())});
    }
    return updates;
}

void WriteUpdatesFile(const UpdatesList& updates)
{
    // Replaced in one step: a reader never finds the file missing or half written, and
    // a failed write keeps the previous one.
    const wxString& path = UpdatesJsonPath();
    if (!updates.empty()) {
        Json::Value file(Json::objectValue);
        for (const ProductUpdate& update : updates)
            file[update.productId] = update.availableVersion;
        JsonUtil::WriteJson(path, file);
    } else if (wxFileName::FileExists(path)) {
        wxLogNull noLog;
        wxRemoveFile(path);
    }
}

void WriteUpdatesJson(const ProductList& products)
{
    WriteUpdatesFile(UpdatesOf(products));
}

UpdatesFileWriter::UpdatesFileWriter(WriteFunction write) : m_write(std::move(write))
{
}

UpdatesFileWriter::~UpdatesFileWriter()
{
    Wait();
    if (m_thread.joinable())
        m_thread.join();
}

void UpdatesFileWriter::Write(UpdatesList updates)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting = std::move(updates);
    if (m_writing)
        return;  // the running thread takes it after its current list
    m_writing = true;
    // A thread that found nothing more to write has let go of m_writing: it is ending.
    if (m_thread.joinable())
        m_thread.join();
    try {
        m_thread = std::thread([this] {
            // The program's end waits for this thread before it tears the library down.
            RunningWorker hold;
            hold.HoldUntilThisThreadEnds();
            WriteWhatIsGiven();
        });
    } catch (const std::system_error&) {
        lock.unlock();
        WriteWhatIsGiven();
    }
}

void UpdatesFileWriter::WriteWhatIsGiven()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_waiting) {
        const UpdatesList updates = std::move(*m_waiting);
        m_waiting.reset();
        lock.unlock();
        m_write(updates);
        lock.lock();
    }
    m_writing = false;
    m_done.notify_all();
}

void UpdatesFileWriter::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_writing; });
}
