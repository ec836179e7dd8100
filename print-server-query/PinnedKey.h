#pragma once
// A pinned server certificate is trusted by its identity, its key: whoever completes the
// TLS handshake with that key is the print server, whatever the certificate's dates say.
// libcurl checks a pinned public key during the handshake, before any request leaves, from
// a file; this module takes the key out of the pinned PEM certificate and keeps it in a
// private temporary file for as long as the object lives.
#include <string>

namespace quastor {

// The DER SubjectPublicKeyInfo of the first certificate in the PEM text; empty when there
// is none or it cannot be read.
std::string PublicKeyOfPemCertificate(const std::string& pem);

class PinnedKeyFile {
public:
    // Reads the PEM certificate file; Ok() is false when it holds no readable certificate.
    explicit PinnedKeyFile(const std::string& certificatePath);
    ~PinnedKeyFile();
    PinnedKeyFile(const PinnedKeyFile&) = delete;
    PinnedKeyFile& operator=(const PinnedKeyFile&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }  // the key (DER), for CURLOPT_PINNEDPUBLICKEY

private:
    std::string m_path;
};

}  // namespace quastor
