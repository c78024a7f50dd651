#pragma once

#include "widestring.h"

// Certificates (PEM) that TLS trusts instead of the system's store. Empty in the program, where
// the system's store stands; only a test build links another definition, for its own test CA.
ByteString tlsTrustAnchors();
