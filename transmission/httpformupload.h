#pragma once

#include "httpclient.h"
#include "uploadprogress.h"
#include "widestring.h"

#include <cstdint>
#include <optional>

// Closes one handle of the client when it goes out of scope, unless the handle is null.
class InternetHandleGuard
{
public:
    InternetHandleGuard(HttpClient &client, HttpClient::Handle handle);
    ~InternetHandleGuard();
    InternetHandleGuard(const InternetHandleGuard &) = delete;
    InternetHandleGuard &operator=(const InternetHandleGuard &) = delete;

    HttpClient::Handle get() const { return handle; }

private:
    HttpClient &client;
    HttpClient::Handle handle;
};

// POSTs parameters and one file as multipart/form-data. True only for status 200 with the whole
// response body; responseCode holds the status once one was read, responseText is replaced only
// on success.
bool postForm(const WideString &url, const ParameterMap &parameters, const WideString &filePath,
              const WideString &filePartName, std::optional<std::uint32_t> timeout = std::nullopt,
              WideString *responseText = nullptr, int *responseCode = nullptr,
              const UploadProgress &progress = {}, UploadFailure *failure = nullptr);
bool postForm(HttpClient &client, const WideString &url, const ParameterMap &parameters,
              const WideString &filePath, const WideString &filePartName,
              std::optional<std::uint32_t> timeout = std::nullopt,
              WideString *responseText = nullptr, int *responseCode = nullptr,
              const UploadProgress &progress = {}, UploadFailure *failure = nullptr);

bool readResponseText(HttpClient &client, HttpClient::Handle request, WideString *responseText);
