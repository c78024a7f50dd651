#include "testtrust.h"

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <vector>

// WinINet has no trust anchors of its own: it verifies chains against the system's root stores.
// The test CA goes into the local machine's root store of the Wine prefix that the Windows leg
// makes for its run and throws away afterwards; it counts only for chains verified after the
// process's first TLS check, which loads that store, so tests add it before their first request.

namespace
{

struct CertStoreCloser {
    void operator()(void *store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};

bool trustInMachineStore(const std::string &pemCertificate)
{
    DWORD size = 0;
    if (pemCertificate.size() > MAXDWORD ||
        !CryptStringToBinaryA(pemCertificate.data(), static_cast<DWORD>(pemCertificate.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pemCertificate.data(), static_cast<DWORD>(pemCertificate.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return false;
    std::unique_ptr<void, CertStoreCloser> store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store)
        return false;
    return CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(store.get()), X509_ASN_ENCODING,
                                            der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                            nullptr);
}

} // namespace

std::unique_ptr<HttpTransport> makeTrustingTransport(const std::string &pemCertificate)
{
    if (!trustInMachineStore(pemCertificate))
        return nullptr;
    return makePlatformTransport();
}

bool trustReachesEveryTransport()
{
    return true;
}
