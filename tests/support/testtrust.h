#pragma once

#include <string>

// Makes the platform's TLS client of this test program trust one more CA (PEM) besides the
// system's. Only test programs link this; the shipped program can add no trusted certificate.
bool trustTestCertificate(const std::string &pemCertificate);
