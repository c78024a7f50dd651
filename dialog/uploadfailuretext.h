#pragma once

#include "failurereason.h"

#include <QString>

// What the user can tell the vendor about a failed upload: one sentence for the reason (two for a
// report refused as too large), then the server's own short reason, if it gave one, and the
// platform's own words, if any, each on a line of their own. The sentences are translated in the
// context "UploadFailureText".
QString uploadFailureText(const UploadFailure &failure);
