#pragma once

#include "failurereason.h"

#include <QString>

// What the user can tell the vendor about a failed upload: one sentence for the reason, then
// the platform's own words, if any, on a line of their own. The sentences pass through the
// dialog's translation lookup.
QString uploadFailureText(const UploadFailure &failure);
