#include "textconversion.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 string");

// Both converters are called without flags: malformed input becomes U+FFFD instead of failing.
// A length of -1 makes them stop at the first zero unit and count the terminator.

ByteString toUtf8(const WideString &text)
{
    if (text.empty())
        return {};
    const auto *source = reinterpret_cast<const wchar_t *>(text.c_str());
    const int size = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    ByteString buffer(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, source, -1, buffer.data(), size, nullptr, nullptr) <= 0)
        return {};
    return ByteString(buffer.c_str());
}

WideString fromUtf8(const ByteString &bytes)
{
    if (bytes.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring buffer(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, buffer.data(), size) <= 0)
        return {};
    return WideString(reinterpret_cast<const char16_t *>(buffer.c_str()));
}
