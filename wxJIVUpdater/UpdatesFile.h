#pragma once
// "updates.json" in the "External" folder of the user data folder: for other programs, the
// product id and available version of each installed product that has an update. Written
// by every front end after a check and after installations.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "Product.h"

const wxString& UpdatesJsonPath();

// What the file says: each installed product with a newer version offered.
struct ProductUpdate {
    std::string productId;
    std::string availableVersion;
    bool operator==(const ProductUpdate& other) const
    {
        return productId == other.productId && availableVersion == other.availableVersion;
    }
};
using UpdatesList = std::vector<ProductUpdate>;

// The updates of the products, in their order (reads out only the installed ones).
UpdatesList UpdatesOf(const ProductList& products);

// Replaces the file in one step from the list (removes it when the list is empty).
void WriteUpdatesFile(const UpdatesList& updates);
// Both in one go, on the calling thread (vyx).
void WriteUpdatesJson(const ProductList& products);

// Writes the file on a thread of its own, so that the window's thread only collects the
// list. The lists are written in the order they were given; a list given while an earlier
// one is being written replaces any list still waiting, so a later list is never overwritten
// by an earlier one, and only the last of a burst is written twice at most.
class UpdatesFileWriter {
public:
    using WriteFunction = std::function<void(const UpdatesList&)>;
    explicit UpdatesFileWriter(WriteFunction write = WriteUpdatesFile);
    ~UpdatesFileWriter();  // waits for what was given
    UpdatesFileWriter(const UpdatesFileWriter&) = delete;
    UpdatesFileWriter& operator=(const UpdatesFileWriter&) = delete;

    void Write(UpdatesList updates);
    // Returns once every list given so far is on the disk (or was replaced by a later one).
    void Wait();

private:
    void WriteWhatIsGiven();

    WriteFunction m_write;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<UpdatesList> m_waiting;
    bool m_writing = false;
    std::thread m_thread;
};
