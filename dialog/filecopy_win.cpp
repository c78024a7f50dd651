#include "filecopy.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WideString holds the units of a Win32 path");

namespace
{

const wchar_t *widePath(const WideString &path)
{
    return reinterpret_cast<const wchar_t *>(path.c_str());
}

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The system's message for error, as the C runtime and Qt give it: without the line break after.
WideString systemWords(DWORD error)
{
    wchar_t *message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    WideString words;
    if (length > 0 && message)
        words.assign(reinterpret_cast<const char16_t *>(message), length);
    LocalFree(message);
    while (!words.empty() &&
           (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' '))
        words.pop_back();
    if (words.empty()) {
        const std::wstring number = std::to_wstring(error);
        words = u"Error " + WideString(number.begin(), number.end());
    }
    return words;
}

std::int64_t ticks(const LARGE_INTEGER &time)
{
    return static_cast<std::int64_t>(time.QuadPart);
}

// path with a dot and six random letters after it, as a temporary name beside path.
WideString besideName(const WideString &path)
{
    static const char16_t letters[] =
        u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    WideString name = path + u".";
    for (int i = 0; i < 6; ++i)
        name += letters[entropy() % (sizeof letters / sizeof *letters - 1)];
    return name;
}

// The whole path in the system's own form (\??\C:\..., \??\UNC\server\...), which a rename by
// handle takes whatever the caller's current folder.
bool systemPath(const WideString &path, std::wstring &full)
{
    const DWORD needed = GetFullPathNameW(widePath(path), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    std::wstring whole(needed, L'\0');
    const DWORD length = GetFullPathNameW(widePath(path), needed, &whole[0], nullptr);
    if (length == 0 || length >= needed)
        return false;
    whole.resize(length);
    if (whole.compare(0, 4, L"\\\\?\\") == 0)
        full = L"\\??\\" + whole.substr(4);
    else if (whole.compare(0, 2, L"\\\\") == 0)
        full = L"\\??\\UNC\\" + whole.substr(2);
    else
        full = L"\\??\\" + whole;
    return true;
}

// Whether the system removes the file when its last handle closes, a process's included when the
// process is killed.
bool markForDeletion(HANDLE file, bool deletion)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deletion ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The access list of the open file source, made the copy's own: its entries explicit and nothing
// more inherited from the copy's folder. Empty when the file has none to give (a file system
// without access lists): the copy is then made as its folder makes any new file.
class SourceSecurity
{
public:
    explicit SourceSecurity(HANDLE source)
    {
        PACL list = nullptr;
        if (GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &list, nullptr, &described) != ERROR_SUCCESS ||
            !list)
            return;
        copy.assign(reinterpret_cast<const unsigned char *>(list),
                    reinterpret_cast<const unsigned char *>(list) + list->AclSize);
        PACL own = reinterpret_cast<PACL>(copy.data());
        for (DWORD index = 0; index < own->AceCount; ++index) {
            void *entry = nullptr;
            if (GetAce(own, index, &entry))
                static_cast<ACE_HEADER *>(entry)->AceFlags &= ~INHERITED_ACE;
        }
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, own, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        usable = true;
    }
    ~SourceSecurity() { LocalFree(described); }
    SourceSecurity(const SourceSecurity &) = delete;
    SourceSecurity &operator=(const SourceSecurity &) = delete;

    SECURITY_ATTRIBUTES *get() { return usable ? &attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR described = nullptr;
    std::vector<unsigned char> copy;
    SECURITY_DESCRIPTOR descriptor = {};
    SECURITY_ATTRIBUTES attributes = {};
    bool usable = false;
};

const int attempts = 100;

} // namespace

CopySource::~CopySource()
{
    if (handle != -1)
        CloseHandle(handleOf(handle));
}

bool CopySource::open(const WideString &path)
{
    // The host application may still hold the dump open, for reading or writing.
    const HANDLE file = CreateFileW(widePath(path), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = systemWords(GetLastError());
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

std::int64_t CopySource::read(char *buffer, std::size_t size)
{
    DWORD count = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handleOf(handle), buffer, piece, &count, nullptr)) {
        const DWORD error = GetLastError();
        // The writing end of a pipe has closed: its end.
        if (error == ERROR_BROKEN_PIPE)
            return 0;
        why = systemWords(error);
        return -1;
    }
    return count;
}

bool CopySource::state(CopySourceState &state) const
{
    const HANDLE file = handleOf(handle);
    state.regular = GetFileType(file) == FILE_TYPE_DISK;
    if (!state.regular)
        return true;
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    state.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    state.modified = ticks(basic.LastWriteTime);
    state.changed = ticks(basic.ChangeTime);
    return true;
}

CopyTarget::~CopyTarget()
{
    discard();
}

void CopyTarget::discard()
{
    if (handle == -1)
        return;
    const HANDLE file = handleOf(handle);
    handle = -1;
    // Marked again in case a failed commit had cleared it; where the mark cannot be set, the
    // name is removed once the file is closed.
    const bool marked = removedByTheSystem && markForDeletion(file, true);
    CloseHandle(file);
    if (!marked)
        DeleteFileW(widePath(temporary));
}

bool CopyTarget::create(const WideString &targetPath, const CopySource &source)
{
    target = targetPath;
    SourceSecurity security(handleOf(source.handle));
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < attempts; ++attempt) {
        temporary = besideName(target);
        // Shared with no one: no other process opens the copy before it is whole.
        file = CreateFileW(widePath(temporary), GENERIC_WRITE | DELETE, 0, security.get(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        why = systemWords(GetLastError());
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    // Removed by the system, not by this program, should the process end before the commit: it
    // stays visible meanwhile, and only a crash of the system itself can leave it. Where the file
    // system refuses the mark, the copy goes on as a named file that a killed process leaves.
    removedByTheSystem = markForDeletion(file, true);
    return true;
}

bool CopyTarget::write(const char *bytes, std::size_t size)
{
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(handleOf(handle), bytes, piece, &wrote, nullptr) || wrote == 0) {
            why = systemWords(GetLastError());
            return false;
        }
        bytes += wrote;
        size -= wrote;
    }
    return true;
}

CopyTarget::Commit CopyTarget::commit(bool replace)
{
    const HANDLE file = handleOf(handle);
    std::wstring name;
    if (!FlushFileBuffers(file) || !systemPath(target, name)) {
        why = systemWords(GetLastError());
        return Commit::Failed;
    }
    // The mark goes before the rename: the other way round, a process killed between the two
    // would take the copy with it from under the target's name, after it replaced what was there.
    // This way it leaves the whole copy under its temporary name.
    if (removedByTheSystem && !markForDeletion(file, false)) {
        why = systemWords(GetLastError());
        return Commit::Failed;
    }
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes +
                                      sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(name.begin(), name.end(), rename->FileName);
    // By the handle that wrote it: a link at the target is replaced as a name, its target never
    // opened.
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
        const DWORD error = GetLastError();
        why = systemWords(error);
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Commit::NameTaken
                                                                           : Commit::Failed;
    }
    handle = -1;
    CloseHandle(file);
    return Commit::Done;
}
