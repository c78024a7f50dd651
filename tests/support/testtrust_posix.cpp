#include "testtrust.h"

#include "tlstrustanchors.h"

#include <cstdio>
#include <mutex>

// The test build's definition of the curl client's trust anchors: the system's bundle and the
// certificates that the tests added. Linked as an object, it stands in for the program's empty
// definition in the transmission library.

namespace
{

std::mutex anchorsMutex;
ByteString anchors;

} // namespace

bool trustTestCertificate(const std::string &pemCertificate)
{
    if (pemCertificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return false;
    const std::lock_guard<std::mutex> lock(anchorsMutex);
    if (anchors.empty()) {
        // A certificate blob replaces libcurl's bundle file, so the system's bundle goes in too.
        if (std::FILE *file = std::fopen("/etc/ssl/certs/ca-certificates.crt", "rb")) {
            char chunk[16384];
            std::size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                anchors.append(chunk, got);
            std::fclose(file);
        }
        anchors += '\n';
    }
    anchors += pemCertificate;
    anchors += '\n';
    return true;
}

ByteString tlsTrustAnchors()
{
    const std::lock_guard<std::mutex> lock(anchorsMutex);
    return anchors;
}
