// Reads the executable's own resources the way the shell and the loader do, from the resource
// script that the application is built with.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Checks the icon, version information and manifest embedded in the running program, at two
// levels: raw bytes and the Windows calls that use them. The raw checks start at findResource,
// which hands out a view into the loaded module, and small decoders turn that view into plain
// values to compare. The version and manifest fixtures fetch their resource in SetUp, so each of
// their tests starts from freshly read data. One language constant drives the lookups by language,
// so a resource stored under another language is not what these tests ask for.
const WORD englishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

struct ResourceBytes {
    const BYTE *data = nullptr;
    DWORD size = 0;
};

// The returned bytes belong to the loaded module: callers neither free nor write them. A failed
// lookup gives a null pointer and size 0, so callers test data before reading.
ResourceBytes findResource(LPCWSTR type, LPCWSTR name, WORD language)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC info = FindResourceExW(module, type, name, language);
    if (!info)
        return {};
    const HGLOBAL loaded = LoadResource(module, info);
    if (!loaded)
        return {};
    return {static_cast<const BYTE *>(LockResource(loaded)), SizeofResource(module, info)};
}

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list)
{
    reinterpret_cast<std::vector<WORD> *>(list)->push_back(language);
    // TRUE keeps the enumeration going; FALSE would stop it after the first language and hide a
    // second one.
    return TRUE;
}

// The enumeration calls back before it returns, so passing the address of the local vector is
// sound. A missing resource leaves the list empty, which fails a comparison with a one-language
// list just as an extra language does.
std::vector<WORD> resourceLanguages(LPCWSTR type, LPCWSTR name)
{
    std::vector<WORD> languages;
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), type, name, collectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

std::uint16_t readWord(const BYTE *at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// PNG stores its integers with the most significant byte first, unlike the little-endian resource
// structures that readWord handles. Widening each byte before the shift keeps a top byte of 0x80
// or more out of the sign bit of an int.
std::uint32_t readBigEndian32(const BYTE *at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           std::uint32_t(at[3]);
}

// An icon image is either a PNG stream or a DIB whose height covers the colour and mask planes.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bitsPerPixel = 0;
    bool alpha = false;
    bool png = false;
};

bool decodeIconImage(const ResourceBytes &image, IconImage &decoded)
{
    static const BYTE pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes cover the signature (8) and the whole IHDR chunk: length (4), type (4), data (13)
    // and checksum (4). The fixed offsets up to 25 read below are therefore inside the image.
    if (image.size >= 33 && std::memcmp(image.data, pngSignature, 8) == 0) {
        if (std::memcmp(image.data + 12, "IHDR", 4) != 0)
            return false;
        decoded.png = true;
        decoded.width = readBigEndian32(image.data + 16);
        decoded.height = readBigEndian32(image.data + 20);
        const unsigned bitDepth = image.data[24];
        const unsigned colourType = image.data[25];
        decoded.alpha = colourType == 6;
        // Colour type 6 is red, green, blue and alpha, so 8 bits a sample gives 4 * 8 = 32. Other
        // colour types report 0 bits and no alpha, which the icon test rejects.
        decoded.bitsPerPixel = colourType == 6 ? 4 * bitDepth : 0;
        return true;
    }
    if (image.size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data, sizeof(header));
    // biSize may be larger than this structure, since later header versions extend it; the fields
    // read here keep their places. A smaller value means an older, different layout.
    if (header.biSize < sizeof(BITMAPINFOHEADER))
        return false;
    decoded.width = static_cast<std::uint32_t>(header.biWidth);
    // The stored height counts both planes: a 48-pixel image says 96, and 96 / 2 = 48.
    decoded.height = static_cast<std::uint32_t>(header.biHeight / 2);
    decoded.bitsPerPixel = header.biBitCount;
    decoded.alpha = header.biBitCount == 32;
    return true;
}

TEST(ExecutableIcon, GroupIsEnglishUnitedStates)
{
    EXPECT_EQ(resourceLanguages(RT_GROUP_ICON, L"IDI_ICON1"),
              std::vector<WORD>{englishUnitedStates});
}

TEST(ExecutableIcon, SevenImagesOf32BitsWithAlpha)
{
    const ResourceBytes group = findResource(RT_GROUP_ICON, L"IDI_ICON1", englishUnitedStates);
    ASSERT_NE(group.data, nullptr) << "no icon group IDI_ICON1";
    ASSERT_GE(group.size, 6u);
    EXPECT_EQ(readWord(group.data), 0);     // reserved
    EXPECT_EQ(readWord(group.data + 2), 1); // icon, not cursor
    const unsigned count = readWord(group.data + 4);
    // A 6-byte header is followed by 14-byte entries, so seven images need 6 + 14 * 7 = 104 bytes.
    // This exact match also keeps the entry reads in the loop within the resource.
    ASSERT_EQ(group.size, 6u + 14u * count);

    // A multiset keeps duplicates, so a size present twice fails the final comparison, which also
    // settles the number of images.
    std::multiset<std::uint32_t> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const BYTE *entry = group.data + 6 + 14 * i;
        const unsigned groupWidth = entry[0];
        const unsigned groupHeight = entry[1];
        const unsigned groupBits = readWord(entry + 6);
        // In a resource, an entry ends with the 16-bit number of the RT_ICON resource that holds
        // the image, so each image takes a second lookup.
        const WORD imageId = readWord(entry + 12);
        SCOPED_TRACE("image " + std::to_string(imageId));
        EXPECT_EQ(groupBits, 32u);

        const ResourceBytes image =
            findResource(RT_ICON, MAKEINTRESOURCEW(imageId), englishUnitedStates);
        ASSERT_NE(image.data, nullptr);
        IconImage decoded;
        ASSERT_TRUE(decodeIconImage(image, decoded));
        EXPECT_EQ(decoded.width, decoded.height);
        EXPECT_EQ(decoded.bitsPerPixel, 32u);
        EXPECT_TRUE(decoded.alpha);
        // The group's byte-sized fields hold 0 for 256 pixels and more.
        EXPECT_EQ(groupWidth, decoded.width >= 256 ? 0 : decoded.width);
        EXPECT_EQ(groupHeight, decoded.height >= 256 ? 0 : decoded.height);
        sizes.insert(decoded.width);
    }
    EXPECT_EQ(sizes, (std::multiset<std::uint32_t>{16, 32, 48, 64, 128, 256, 512}));
}

TEST(ExecutableIcon, LoadsAsTheShellWouldDrawIt)
{
    const HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    // The icon was loaded without LR_SHARED, so this test owns the handle and must destroy it.
    DestroyIcon(icon);
}

// Walks the tree of a version resource: each block is length, value length, type, a terminated
// key, then its value and its children, each aligned to 4 bytes.
struct VersionBlock {
    std::wstring key;
    std::vector<VersionBlock> children;
};

std::size_t alignTo4(std::size_t offset)
{
    return (offset + 3) & ~std::size_t(3);
}

// Parses one block and, recursively, its children. Offsets count from base, the start of the whole
// resource, because alignment is measured from there. On success next is the block's end without
// padding; on failure it is left unset.
bool parseVersionBlock(const BYTE *base, std::size_t offset, std::size_t end, VersionBlock &block,
                       std::size_t &next)
{
    if (offset + 6 > end)
        return false;
    const std::size_t length = readWord(base + offset);
    const std::size_t valueLength = readWord(base + offset + 2);
    const bool textValue = readWord(base + offset + 4) == 1;
    // The minimum of 6 makes every child advance the parent's loop, where a zero length would
    // repeat forever. The upper bound keeps a child inside its parent.
    if (length < 6 || offset + length > end)
        return false;
    const std::size_t blockEnd = offset + length;
    std::size_t at = offset + 6;
    block.key.clear();
    while (at + 2 <= blockEnd && readWord(base + at) != 0) {
        block.key += static_cast<wchar_t>(readWord(base + at));
        at += 2;
    }
    at = alignTo4(at + 2);
    // Text values are counted in 16-bit characters, binary ones in bytes. For the root, the
    // 15-letter key VS_VERSION_INFO and its terminator end at 6 + 32 = 38, aligned to 40; the
    // 52-byte fixed part then puts the first child at 92.
    at = alignTo4(at + valueLength * (textValue ? 2 : 1));
    while (at < blockEnd) {
        VersionBlock child;
        std::size_t after = 0;
        if (!parseVersionBlock(base, at, blockEnd, child, after))
            return false;
        block.children.push_back(child);
        at = alignTo4(after);
    }
    next = blockEnd;
    return true;
}

class VersionResource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ResourceBytes resource =
            findResource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), englishUnitedStates);
        ASSERT_NE(resource.data, nullptr) << "no version resource";
        // VerQueryValueW needs a writable copy.
        data.assign(resource.data, resource.data + resource.size);
        std::size_t next = 0;
        ASSERT_TRUE(parseVersionBlock(data.data(), 0, data.size(), root, next));
    }

    // Gives an empty string both for a missing entry and for an empty value, so the Strings test
    // catches either with one check.
    std::wstring string(const std::wstring &table, const std::wstring &name)
    {
        void *value = nullptr;
        UINT length = 0;
        const std::wstring path = L"\\StringFileInfo\\" + table + L"\\" + name;
        if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || !value)
            return {};
        return std::wstring(static_cast<const wchar_t *>(value));
    }

    // VerQueryValueW returns pointers into this buffer, so it must not be resized while a test
    // uses them.
    std::vector<BYTE> data;
    VersionBlock root;
};

TEST_F(VersionResource, FixedPart)
{
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof(fixed));
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first: (0, 1) is 1.0 and (101, 0) is 0.101, together 1.0.0.101.
    EXPECT_EQ(fixed.dwFileVersionMS, DWORD(MAKELONG(0, 1)));
    EXPECT_EQ(fixed.dwFileVersionLS, DWORD(MAKELONG(101, 0)));
    EXPECT_EQ(fixed.dwProductVersionMS, DWORD(MAKELONG(0, 1)));
    EXPECT_EQ(fixed.dwProductVersionLS, DWORD(MAKELONG(101, 0)));
    EXPECT_TRUE(fixed.dwFileFlagsMask & VS_FF_PRERELEASE);
    EXPECT_TRUE(fixed.dwFileFlags & VS_FF_PRERELEASE);
    EXPECT_EQ(fixed.dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(fixed.dwFileOS, DWORD(VOS_NT_WINDOWS32));
}

TEST_F(VersionResource, OneEnglishUnicodeStringTableWithItsTranslation)
{
    std::vector<std::wstring> tables;
    for (const VersionBlock &child : root.children)
        if (child.key == L"StringFileInfo")
            for (const VersionBlock &table : child.children)
                tables.push_back(table.key);
    // The table's key is the language and code page in hexadecimal, 0409 and 04B0, and must agree
    // with the two Translation words checked below.
    EXPECT_EQ(tables, std::vector<std::wstring>{L"040904B0"});

    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    const BYTE *translation = static_cast<const BYTE *>(value);
    EXPECT_EQ(readWord(translation), 0x0409);
    EXPECT_EQ(readWord(translation + 2), 0x04B0);
}

TEST_F(VersionResource, Strings)
{
    EXPECT_EQ(string(L"040904B0", L"FileVersion"), L"1.0.0.101");
    EXPECT_EQ(string(L"040904B0", L"ProductVersion"), L"1.0.0.101");
    for (const wchar_t *name :
         {L"CompanyName", L"FileDescription", L"ProductName", L"LegalCopyright"})
        EXPECT_FALSE(string(L"040904B0", name).empty()) << "missing " << name;
}

// The attributes of the first element with the given local name, namespace prefix ignored.
std::map<std::string, std::string> elementAttributes(const std::string &xml,
                                                     const std::string &localName)
{
    std::map<std::string, std::string> attributes;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        // The slash counts as a delimiter, so a closing tag yields an empty name and is passed
        // over.
        std::size_t nameEnd = xml.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string::npos)
            break;
        std::string name = xml.substr(at + 1, nameEnd - at - 1);
        const std::size_t colon = name.find(':');
        if (colon != std::string::npos)
            name = name.substr(colon + 1);
        if (name != localName)
            continue;
        const std::size_t tagEnd = xml.find('>', nameEnd);
        const std::string tag = xml.substr(nameEnd, tagEnd - nameEnd);
        std::size_t pos = 0;
        while ((pos = tag.find('=', pos)) != std::string::npos) {
            // Works outwards from each equals sign: back over blanks to the key's end, then to its
            // start, and forward to the opening quote. The value ends at the same kind of quote,
            // so it may contain the other kind.
            std::size_t keyEnd = tag.find_last_not_of(" \t\r\n", pos - 1) + 1;
            std::size_t keyStart = tag.find_last_of(" \t\r\n", keyEnd - 1) + 1;
            std::size_t quote = tag.find_first_of("\"'", pos);
            if (quote == std::string::npos)
                break;
            std::size_t closing = tag.find(tag[quote], quote + 1);
            if (closing == std::string::npos)
                break;
            attributes[tag.substr(keyStart, keyEnd - keyStart)] =
                tag.substr(quote + 1, closing - quote - 1);
            // Resuming after the closing quote keeps an equals sign inside a value from being
            // taken for another attribute.
            pos = closing + 1;
        }
        break;
    }
    return attributes;
}

class Manifest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ResourceBytes resource =
            findResource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, englishUnitedStates);
        ASSERT_NE(resource.data, nullptr) << "no application manifest";
        // The size is passed because resource data has no guaranteed terminating zero.
        xml.assign(reinterpret_cast<const char *>(resource.data), resource.size);
    }

    std::string xml;
};

TEST_F(Manifest, RunsAsInvokerWithoutUiAccess)
{
    const auto level = elementAttributes(xml, "requestedExecutionLevel");
    ASSERT_FALSE(level.empty()) << xml;
    EXPECT_EQ(level.at("level"), "asInvoker");
    ASSERT_EQ(level.count("uiAccess"), 1u);
    EXPECT_EQ(level.at("uiAccess"), "false");
}

TEST_F(Manifest, DependsOnCommonControls6)
{
    // The dependency's identity is the first one inside dependentAssembly; an identity of the
    // application itself would come before it.
    const std::size_t dependency = xml.find("dependentAssembly");
    ASSERT_NE(dependency, std::string::npos) << xml;
    // The substring starts inside the dependentAssembly tag, so the search goes on from the next
    // opening bracket.
    const auto identity = elementAttributes(xml.substr(dependency), "assemblyIdentity");
    EXPECT_EQ(identity.at("type"), "win32");
    EXPECT_EQ(identity.at("name"), "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(identity.at("version"), "6.0.0.0");
    EXPECT_EQ(identity.at("processorArchitecture"), "*");
    EXPECT_EQ(identity.at("language"), "*");
    EXPECT_FALSE(identity.at("publicKeyToken").empty());
}

TEST_F(Manifest, LoaderBindsCommonControlsToTheSideBySideAssembly)
{
    // The loader applied the manifest when it started this program: the process's activation
    // context redirects comctl32.dll to the Common-Controls assembly.
    ACTCTX_SECTION_KEYED_DATA redirection = {};
    // The call requires the structure's size to be filled in beforehand.
    redirection.cbSize = sizeof(redirection);
    EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                         L"comctl32.dll", &redirection))
        << "error " << GetLastError();
}

} // namespace
