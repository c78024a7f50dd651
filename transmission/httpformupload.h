#pragma once

#include "httpclient.h"
#include "uploadprogress.h"
#include "widestring.h"

#include <cstdint>
#include <optional>

// POSTs parameters and one file as multipart/form-data, the file streamed from disk as it is
// sent. True only for status 200 with the whole response body; responseCode holds the status once
// one was read, responseText is replaced only on success, failure (when given) says why it failed
// and is cleared on success. progress is called on this thread while the exchange lasts (see
// UploadProgress); returning false abandons it as Cancelled.
bool postForm(const WideString &url, const ParameterMap &parameters, const WideString &filePath,
              const WideString &filePartName, std::optional<std::uint32_t> timeout = std::nullopt,
              WideString *responseText = nullptr, int *responseCode = nullptr,
              const UploadProgress &progress = {}, UploadFailure *failure = nullptr);
bool postForm(HttpClient &client, const WideString &url, const ParameterMap &parameters,
              const WideString &filePath, const WideString &filePartName,
              std::optional<std::uint32_t> timeout = std::nullopt,
              WideString *responseText = nullptr, int *responseCode = nullptr,
              const UploadProgress &progress = {}, UploadFailure *failure = nullptr);

// Reads the answer's body after a status 200; responseText is replaced only on success, failure
// (when given) says why it failed.
bool readResponseText(HttpRequest &request, WideString *responseText,
                      UploadFailure *failure = nullptr);
