// What the web view loader gives back once no view lives: the pages that private read-only
// mappings of files only read from their files, never a page the process wrote (relocations
// written before a mapping was made read-only), nor the pages of the files it keeps.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WebBrowserModule.h"

namespace {

const size_t kPages = 64;

// A file of kPages pages, each filled with its own byte; removed with the object.
class PatternFile {
public:
    explicit PatternFile(const char* name)
    {
        const char* folder = std::getenv("TMPDIR");
        m_path = std::string(folder && *folder ? folder : "/tmp") + "/" + name + ".XXXXXX";
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0)
            return;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<char> bytes(page);
        for (size_t i = 0; i < kPages; ++i) {
            bytes.assign(page, static_cast<char>(Byte(i)));
            if (::write(fd, bytes.data(), page) != static_cast<ssize_t>(page))
                break;
        }
        m_fd = fd;
    }
    ~PatternFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    static unsigned char Byte(size_t page) { return static_cast<unsigned char>(page * 3 + 1); }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

size_t PageSize()
{
    return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Maps the file privately, reads every page and leaves the mapping read-only; with a write
// to its first page before (as the loader writes relocations) when written is set.
const unsigned char* MapAndRead(const PatternFile& file, bool written)
{
    const size_t size = kPages * PageSize();
    void* address = ::mmap(nullptr, size, PROT_READ | (written ? PROT_WRITE : 0), MAP_PRIVATE, file.fd(), 0);
    if (address == MAP_FAILED)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(address);
    if (written)
        bytes[0] = 0xEE;
    ::mprotect(address, size, PROT_READ);
    volatile unsigned sum = 0;
    for (size_t i = 0; i < kPages; ++i)
        sum = sum + bytes[i * PageSize()];
    return bytes;
}

// The resident size of the mapping that starts at the address, from /proc/self/smaps.
long ResidentKiB(const void* start)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream smaps("/proc/self/smaps");
    bool found = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.compare(0, std::string(prefix).size(), prefix) == 0)
            found = true;
        else if (found && line.compare(0, 4, "Rss:") == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return -1;
}

bool HoldsThePattern(const unsigned char* bytes, bool firstByteWritten)
{
    for (size_t i = 0; i < kPages; ++i) {
        const unsigned char expected = i == 0 && firstByteWritten ? 0xEE : PatternFile::Byte(i);
        if (bytes[i * PageSize()] != expected)
            return false;
    }
    return true;
}

TEST(ReadOnlyFilePages, OnlyPagesReadFromTheFileGoAndEveryByteStaysAsItWas)
{
    const PatternFile dropped("drop"), kept("keep"), relocated("written");
    ASSERT_GE(dropped.fd(), 0);
    ASSERT_GE(kept.fd(), 0);
    ASSERT_GE(relocated.fd(), 0);
    const unsigned char* readOnly = MapAndRead(dropped, false);
    const unsigned char* keptMapping = MapAndRead(kept, false);
    const unsigned char* written = MapAndRead(relocated, true);
    ASSERT_NE(readOnly, nullptr);
    ASSERT_NE(keptMapping, nullptr);
    ASSERT_NE(written, nullptr);
    const long allPagesKiB = static_cast<long>(kPages * PageSize() / 1024);
    ASSERT_EQ(ResidentKiB(readOnly), allPagesKiB);

    DropReadOnlyFilePages({kept.path()});

    struct Case {
        const char* what;
        const unsigned char* mapping;
        long residentKiB;
        bool firstByteWritten;
    };
    for (const Case& c :
         {Case{"read from the file only", readOnly, 0, false}, Case{"of a file kept", keptMapping, allPagesKiB, false},
          Case{"with a written page", written, allPagesKiB, true}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResidentKiB(c.mapping), c.residentKiB);
        // Read again: from the file where the pages went, the written byte where it stayed.
        EXPECT_TRUE(HoldsThePattern(c.mapping, c.firstByteWritten));
    }
    for (const unsigned char* mapping : {readOnly, keptMapping, written})
        ::munmap(const_cast<unsigned char*>(mapping), kPages * PageSize());
}

}  // namespace
