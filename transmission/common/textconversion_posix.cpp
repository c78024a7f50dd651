#include "textconversion.h"

#include <cstdint>

// The UTF-8 and UTF-16 rules of the Unicode standard, written out here because the C library
// offers no locale-independent converter. Ill-formed input is never refused: each maximal
// subpart of an ill-formed sequence (Unicode 3.9, "U+FFFD substitution of maximal subparts")
// becomes one U+FFFD, which is what the Windows converters do without their strict flag.

namespace
{

constexpr char32_t replacementCharacter = 0xFFFD;

void appendUtf8(ByteString &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(WideString &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes one character starting at bytes[i], advancing i past it, or past the maximal subpart
// of an ill-formed sequence (at least one byte), which yields U+FFFD.
char32_t decodeUtf8(const unsigned char *bytes, std::size_t size, std::size_t &i)
{
    const unsigned char lead = bytes[i++];
    if (lead < 0x80)
        return lead;

    int trailing;
    char32_t c;
    // Range of the first trailing byte; it is narrower than 80..BF after some leads, which
    // excludes overlong forms, surrogates and values above U+10FFFF (Unicode table 3-7).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return replacementCharacter;
    }

    for (int n = 0; n < trailing; ++n) {
        if (i >= size || bytes[i] < low || bytes[i] > high)
            return replacementCharacter; // the bytes consumed so far are the maximal subpart
        c = (c << 6) | (bytes[i++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

} // namespace

ByteString toUtf8(const WideString &text)
{
    ByteString out;
    const std::size_t size = text.size();
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t unit = text[i];
        if (unit == 0)
            break;
        if (isHighSurrogate(unit) && i + 1 < size && isLowSurrogate(text[i + 1])) {
            const char32_t c =
                0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            appendUtf8(out, c);
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, replacementCharacter);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

WideString fromUtf8(const ByteString &bytes)
{
    WideString out;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    out.reserve(size);
    std::size_t i = 0;
    while (i < size && data[i] != 0)
        appendUtf16(out, decodeUtf8(data, size, i));
    return out;
}
