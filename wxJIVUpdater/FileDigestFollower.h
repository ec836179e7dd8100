#pragma once
// The SHA-256 of a file that another process is appending to, read while it writes: a
// thread of its own reads the file back as it grows, so that the digest of a package is
// ready when curl ends instead of a whole second read after it.
//
//   FileDigestFollower follower(path);        // the file exists, curl not yet started
//   ... curl appends to the file and ends ...
//   const auto sha256 = follower.Finish();    // reads the rest; nothing when not whole
//
// The digest is of the bytes as stored: every byte is read back from the file, the rest
// once the writer has ended. The follower gives none (the caller reads the file again) when
// the file shrank while it read, or when the name no longer leads to the file it read, or
// when a read failed. A writer that rewrites bytes already read in place is not seen: the
// caller uses the digest only where the one writer appended.
#include <memory>
#include <optional>
#include <string>

class FileDigestFollower {
public:
    explicit FileDigestFollower(const std::string& path);
    ~FileDigestFollower();  // stops the thread
    FileDigestFollower(const FileDigestFollower&) = delete;
    FileDigestFollower& operator=(const FileDigestFollower&) = delete;

    // The writer has ended: reads the file to its end and gives the SHA-256 of all of it,
    // as 64 lower-case hexadecimal digits.
    std::optional<std::string> Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
