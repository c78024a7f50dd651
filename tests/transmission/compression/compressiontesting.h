#pragma once

#include "dumpcompressor.h"
#include "loopbackserver.h"
#include "widestring.h"
#include "widetext.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>

// Bytes that compress as a memory image does: runs of text and zeros between random stretches.
inline ByteString dumpLike(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    ByteString bytes;
    while (bytes.size() < size) {
        switch (random() % 3) {
        case 0:
            bytes.append(random() % 4000, '\0');
            break;
        case 1:
            for (int i = random() % 200; i > 0; --i)
                bytes += "QWidget::paintEvent ";
            break;
        default:
            for (int i = random() % 3000; i > 0; --i)
                bytes += char(random());
        }
    }
    bytes.resize(size);
    return bytes;
}

// Bytes that do not compress.
inline ByteString randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    ByteString bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random());
    return bytes;
}

// The dump at path compressed, or null with why saying why.
inline std::shared_ptr<const CompressedDump>
compress(const std::string &path, const CompressionOptions &options, UploadFailure &why)
{
    CompressionControl control;
    const auto made = compressDump(wide(path), options, control);
    why = made.failure();
    return made ? *made : nullptr;
}

// The system's temporary folder, where scratch files go, is a fresh one for the length of a
// test (TMPDIR on Linux, TMP and TEMP on Windows).
class ScratchFolder
{
public:
    ScratchFolder()
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const char *value = std::getenv(names[i]))
                saved[i] = value;
            setEnvironment(names[i], folder.path().c_str());
        }
    }
    ~ScratchFolder()
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            setEnvironment(names[i], saved[i] ? saved[i]->c_str() : nullptr);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return folder.path(); }

private:
    const std::array<const char *, 3> names = {"TMPDIR", "TMP", "TEMP"};
    std::array<std::optional<std::string>, 3> saved;
    TemporaryDirectory folder;
};
