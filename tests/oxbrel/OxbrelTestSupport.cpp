/*
 * Test helpers that encipher JSON with RC4 into the byte form of the sender's data documents, and
 * inspect files with lstat so a symbolic link is reported as itself, never as its target.
 */
#include "OxbrelTestSupport.h"

#include <sys/stat.h>

#include <wx/filename.h>

#include "OxbrelSettings.h"
#include "Rc4.h"
#include "TestPaths.h"
#include "platform/Files.h"

namespace oxbrel::test {

std::string Encipher(const std::string& plain, const std::string& key)
{
    std::string bytes = plain;
    // An empty key selects DefaultRc4Key. RC4 XORs with a keystream, so the same call also
    // deciphers.
    oxbrel::Rc4Transform(key.empty() ? std::string(oxbrel::DefaultRc4Key()) : key, bytes);
    return bytes;
}

void WriteDocument(const wxString& path, const std::string& plainJson, const std::string& key)
{
    zarnu::test::WriteTextFile(path, Encipher(plainJson, key));
}

int FileMode(const wxString& path)
{
    struct stat st {};
    if (::lstat(path.utf8_str(), &st) != 0)
        return -1;
    // 07777 keeps the setuid, setgid and sticky bits, so a comparison with 0600 fails if any of
    // them is set.
    return static_cast<int>(st.st_mode & 07777);
}

bool IsSymbolicLink(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0;
}

}  // namespace oxbrel::test
