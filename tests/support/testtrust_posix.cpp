/*
 * Hands the test authority to a single transport through its options.
 */
#include "testtrust.h"

std::unique_ptr<HttpTransport> makeTrustingTransport(const std::string &pemCertificate)
{
    // Text without a PEM certificate header gives null.
    if (pemCertificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return nullptr;
    TransportOptions options;
    options.trustedCertificates = pemCertificate;
    return makePlatformTransport(options);
}

bool trustReachesEveryTransport()
{
    return false;
}
