// Linked into the test build crashreporter-tls only, never into the shipped program: trusts the
// test authority in the PEM file named by CRASHREPORTER_TEST_AUTHORITY, beside the system's.

#include "httpclient.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{

const bool trusted = [] {
    const char *path = std::getenv("CRASHREPORTER_TEST_AUTHORITY");
    if (!path)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    return platformHttpClient().addTrustAnchor(pem.str());
}();

} // namespace
