#pragma once

#include "httptransport.h"

#include <memory>
#include <string>

// The platform's transport, made to trust the tests' own certificate authority (PEM). libcurl
// takes it through the transport's options; WinINet trusts the system's stores only, so on
// Windows the authority goes into the machine root store of the throw-away Wine prefix that the
// Windows leg makes for its run. Only test programs link this.
std::unique_ptr<HttpTransport> makeTrustingTransport(const std::string &pemCertificate);

// True where a transport made by makePlatformTransport() trusts that authority as well.
bool trustReachesEveryTransport();
