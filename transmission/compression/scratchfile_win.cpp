/*
 * Keeps temporary bytes in a randomly named file that is opened with no sharing and deleted when
 * its handle closes. create walks the folders, asks OwnerOnlySecurity for an ACL and hands the
 * open handle to the new object, whose System closes it. append and readAt pass an explicit offset
 * with each call and split large transfers; length counts the bytes written and is where the next
 * append goes.
 */
#include "scratchfile.h"

#include <windows.h>

#include <random>
#include <string>
#include <vector>

struct ScratchFile::System {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~System()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

namespace
{

// Windows takes at most this many bytes in one call.
constexpr std::size_t maximumTransfer = 1u << 30;

// The file is not opened for overlapped work, so a call given this still blocks; the structure
// only carries the offset. 4294967301 becomes Offset 5 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = DWORD(offset & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(offset >> 32);
    return position;
}

// Both types hold 16-bit units on Windows, so the units are copied one for one.
std::wstring wide(const WideString &text)
{
    return std::wstring(text.begin(), text.end());
}

WideString fromWide(const wchar_t *text, std::size_t length)
{
    return WideString(reinterpret_cast<const char16_t *>(text), length);
}

// The ACL of a file that only the user who runs the program may open at all, whatever the
// folder would pass on to it. Empty when the user's identity cannot be read: the folder's own
// ACL then applies, and the sharing mode still keeps everyone else out while it exists.
class OwnerOnlySecurity
{
public:
    OwnerOnlySecurity()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD needed = 0;
        // Asked with no buffer, the call fails but tells the size that the real one needs.
        GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        user.resize(needed);
        const bool known =
            needed > 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
        CloseHandle(token);
        if (!known)
            return;
        // The SID lies inside user, which must stay as it is until the entry has been added to the
        // list.
        const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        // The entry type already counts the first four bytes of the SID, so this is four bytes
        // more than needed: a SID of 28 bytes gives 8 + 12 + 28 = 48.
        list.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto *acl = reinterpret_cast<ACL *>(list.data());
        made = InitializeAcl(acl, DWORD(list.size()), ACL_REVISION) &&
               AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
    }
    // attributes points at descriptor, and that at the bytes of list: a copy would point into the
    // object it came from.
    OwnerOnlySecurity(const OwnerOnlySecurity &) = delete;
    OwnerOnlySecurity &operator=(const OwnerOnlySecurity &) = delete;

    SECURITY_ATTRIBUTES *get() { return made ? &attributes : nullptr; }

private:
    std::vector<unsigned char> user;
    std::vector<unsigned char> list;
    SECURITY_DESCRIPTOR descriptor = {};
    SECURITY_ATTRIBUTES attributes = {};
    bool made = false;
};

} // namespace

ScratchFile::ScratchFile(std::unique_ptr<System> handle) : system(std::move(handle)) {}

ScratchFile::~ScratchFile() = default;

std::vector<WideString> ScratchFile::folders(const WideString &reportPath)
{
    std::vector<WideString> places;
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length > 0 && length <= MAX_PATH)
        places.push_back(fromWide(folder, length));
    const std::size_t separator = reportPath.find_last_of(u"\\/");
    // The separator is kept: C:\a.dmp gives C:\, while C: alone would mean the current folder of
    // that drive.
    places.push_back(separator == WideString::npos ? u"." : reportPath.substr(0, separator + 1));
    wchar_t cache[MAX_PATH + 1];
    const DWORD cacheLength = GetEnvironmentVariableW(L"LOCALAPPDATA", cache, MAX_PATH + 1);
    // A result above MAX_PATH is the size that a longer value would need, not a length copied;
    // that place is left out.
    if (cacheLength > 0 && cacheLength <= MAX_PATH)
        places.push_back(fromWide(cache, cacheLength));
    return places;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::vector<WideString> &folders,
                                                 std::string &why)
{
    std::random_device random;
    OwnerOnlySecurity security;
    auto handle = std::make_unique<System>();
    DWORD error = ERROR_PATH_NOT_FOUND;
    for (const WideString &place : folders) {
        std::wstring folder = wide(place);
        if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        // A fresh name each time: CREATE_NEW never opens a file that some other process made.
        for (int attempt = 0; attempt < 16; ++attempt) {
            wchar_t name[64];
            swprintf(name, sizeof name / sizeof name[0], L"crashreport-%08x%08x.tmp", random(),
                     random());
            // No sharing: nobody else can open it while it exists; deleted when the last handle
            // closes, which the system does when the process ends in any way.
            handle->handle = CreateFileW(
                (folder + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, security.get(),
                CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (handle->handle != INVALID_HANDLE_VALUE)
                return std::unique_ptr<ScratchFile>(new ScratchFile(std::move(handle)));
            error = GetLastError();
            // Only a name already taken is worth another draw, up to sixteen in all; any other
            // error moves on to the next folder. The last error is the one reported.
            if (error != ERROR_FILE_EXISTS)
                break;
        }
    }
    why = "no temporary file can be made (error " + std::to_string(error) + ")";
    return nullptr;
}

bool ScratchFile::append(const char *bytes, std::size_t size, std::string &why)
{
    // 2.5 GiB go out in at least three calls, of at most 1, 1 and 0.5 GiB; length moves on after
    // each, so a failure leaves the written part counted.
    while (size > 0) {
        OVERLAPPED position = at(length);
        DWORD written = 0;
        const DWORD piece = DWORD(size < maximumTransfer ? size : maximumTransfer);
        if (!WriteFile(system->handle, bytes, piece, &written, &position) || written == 0) {
            why = "the temporary file cannot be written (error " + std::to_string(GetLastError()) +
                  ")";
            return false;
        }
        bytes += written;
        size -= written;
        length += written;
    }
    return true;
}

bool ScratchFile::readAt(std::uint64_t offset, char *buffer, std::size_t size) const
{
    while (size > 0) {
        OVERLAPPED position = at(offset);
        DWORD got = 0;
        const DWORD piece = DWORD(size < maximumTransfer ? size : maximumTransfer);
        // Nothing read means that the end came before size bytes were there; buffer may then hold
        // a part of them.
        if (!ReadFile(system->handle, buffer, piece, &got, &position) || got == 0)
            return false;
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}
