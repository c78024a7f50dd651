// A Windows program that holds a heap like a desktop program's (text, tables of numbers and
// pointers, zeroed and random stretches) and writes a full-memory minidump of itself with
// dbghelp's MiniDumpWriteDump: the benchmarks' Windows dump, made under Wine at run time.
// Usage: minidump_writer.exe OUTPUT.dmp [HEAP_MIB]
#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.dmp [HEAP_MIB]\n", argv[0]);
        return 2;
    }
    const std::size_t mebibytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    std::mt19937 random(1);
    std::vector<std::vector<char>> blocks;
    for (std::size_t held = 0; held < mebibytes << 20;) {
        std::vector<char> block(4096 + random() % 60000);
        switch (random() % 4) {
        case 0: // text
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = "QWidget::paintEvent(QPaintEvent*) at 0x"[i % 39];
            break;
        case 1: // pointers and small numbers
            for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
                const std::uint64_t value = 0x7ff600000000ull + (random() % 4096) * 16;
                std::memcpy(&block[i], &value, 8);
            }
            break;
        case 2: // left zeroed
            break;
        default:
            for (char &byte : block)
                byte = char(random());
        }
        held += block.size();
        blocks.push_back(std::move(block));
    }
    const HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           MiniDumpWithFullMemory, nullptr, nullptr, nullptr);
    CloseHandle(file);
    return written ? 0 : 1;
}
