// The two text conversions on any input. UTF-8 → UTF-16 → UTF-8 gives back valid UTF-8 as it was
// (cut at its first zero byte); UTF-16 → UTF-8 always gives valid UTF-8, and back again gives the
// input cut at its first zero unit with every unpaired surrogate replaced by U+FFFD.
#include "textconversion.h"

#include <cstdint>
#include <cstdlib>

namespace
{

bool isValidUtf8(const ByteString &bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The input up to its first zero unit, each unpaired surrogate replaced by U+FFFD.
WideString repaired(const WideString &text)
{
    WideString result;
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            result.push_back(unit);
            result.push_back(text[++i]);
        } else {
            result.push_back(high || low ? u'\uFFFD' : unit);
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ByteString bytes(reinterpret_cast<const char *>(data), size);
    const ByteString cut = bytes.substr(0, bytes.find('\0'));
    const WideString wide = fromUtf8(bytes);
    if (wide.find(u'\0') != WideString::npos)
        std::abort();
    if (isValidUtf8(cut) && toUtf8(wide) != cut)
        std::abort();

    WideString units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    const ByteString encoded = toUtf8(units);
    if (!isValidUtf8(encoded) || encoded.find('\0') != ByteString::npos)
        std::abort();
    if (fromUtf8(encoded) != repaired(units))
        std::abort();
    return 0;
}
