// The host library's portable pieces: the dump's name, the reporter's arguments, and the Windows
// command line, checked here on Linux for both platforms.

#include "dumpname.h"
#include "reporterarguments.h"
#include "windowsquoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace crashhandler;

namespace
{

std::string dumpName(const char *product, long long seconds, unsigned long long pid)
{
    char name[dumpNameCapacity];
    formatDumpName(name, sizeof name, product, seconds, pid);
    return name;
}

// The arguments as the C runtime's startup code and CommandLineToArgvW read a command line,
// from Microsoft's description of it: the program's name up to a space outside quotes, quotes
// removed, no escapes; then arguments split at spaces and tabs outside quotes, where 2n
// backslashes and a quote are n backslashes and a quote that opens or closes, 2n+1 backslashes
// and a quote are n backslashes and a literal quote, and other backslashes are literal.
std::vector<std::string> readWindowsCommandLine(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    std::string program;
    bool quoted = false;
    for (; at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t')); ++at) {
        if (line[at] == '"')
            quoted = !quoted;
        else
            program += line[at];
    }
    words.push_back(program);
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at == line.size())
            return words;
        std::string word;
        quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    word += '"';
                else
                    quoted = !quoted;
                ++at;
            } else {
                word.append(backslashes, '\\');
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t')))
                    word += line[at++];
            }
        }
        words.push_back(word);
    }
}

} // namespace

TEST(DumpName, ProductUtcTimeAndProcessId)
{
    EXPECT_EQ(dumpName("Crashing Host", 1797849532, 27423), "Crashing Host-20261221-103852-27423");
    EXPECT_EQ(dumpName("p", 0, 1), "p-19700101-000000-1");
    EXPECT_EQ(dumpName("p", -1, 1), "p-19691231-235959-1");
    EXPECT_EQ(dumpName("p", 0, 18446744073709551615ull), "p-19700101-000000-18446744073709551615");
}

TEST(DumpName, CalendarEdges)
{
    struct Case {
        long long seconds;
        const char *name;
    };
    const Case cases[] = {
        {946684799, "p-19991231-235959-7"},    // the year's last second
        {946684800, "p-20000101-000000-7"},    // and the next
        {951868799, "p-20000229-235959-7"},    // a leap day of a 400th year
        {1709210096, "p-20240229-123456-7"},   // a leap day of a 4th year
        {4107542399, "p-21000228-235959-7"},   // a century without a leap day
        {4107542400, "p-21000301-000000-7"},   // so March follows February 28
        {2147483648, "p-20380119-031408-7"},   // past a 32-bit time_t
        {253402300799, "p-99991231-235959-7"}, // the last second of four digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(dumpName("p", c.seconds, 7), c.name) << c.seconds;
}

TEST(DumpName, BufferTooSmallGivesNoName)
{
    const std::string whole = "Crashing Host-20261221-103852-27423";
    std::vector<char> name(whole.size() + 1, 'x');
    EXPECT_EQ(formatDumpName(name.data(), name.size(), "Crashing Host", 1797849532, 27423),
              whole.size());
    EXPECT_EQ(std::string(name.data()), whole);
    EXPECT_EQ(formatDumpName(name.data(), whole.size(), "Crashing Host", 1797849532, 27423), 0u);
    EXPECT_EQ(name[0], '\0');
    // The longest product and process id fit in the capacity given for them.
    const std::string longest = fileNameSafe(std::string(500, 'a'));
    char big[dumpNameCapacity];
    EXPECT_GT(
        formatDumpName(big, sizeof big, longest.c_str(), 253402300799, 18446744073709551615ull),
        0u);
}

TEST(DumpName, ProductSafeInFileNamesOfEitherSystem)
{
    EXPECT_EQ(fileNameSafe("Crashing Host"), "Crashing Host");
    EXPECT_EQ(fileNameSafe("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(fileNameSafe(std::string("a\x01\tb\x7f", 5)), "a__b_");
    EXPECT_EQ(fileNameSafe(".hidden.app"), "_hidden.app");
    EXPECT_EQ(fileNameSafe("Zo\u00eb M\u00fcller \u5de5\u5177"),
              "Zo\u00eb M\u00fcller \u5de5\u5177");
    EXPECT_EQ(fileNameSafe(""), "crash");
    // Cut at a character's boundary, never inside one.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\u00e9";
    EXPECT_EQ(fileNameSafe(accents).size(), maxProductBytes);
    EXPECT_EQ(fileNameSafe("a" + accents).size(), maxProductBytes - 1);
    EXPECT_EQ(fileNameSafe(std::string(300, 'x')), std::string(maxProductBytes, 'x'));
}

TEST(ReporterArguments, EightInOrderWithTheNameLeftOpen)
{
    ReporterSettings settings;
    settings.product = "Crashing Host";
    settings.version = "1.0.0.101";
    settings.operatingSystem = "Linux 6.1.0-18-amd64 x86_64";
    settings.language = "en";
    settings.dumpFolder = "/home/zo\u00eb/.local/state/Crashing Host/crashes";
    const std::vector<std::string> arguments = reporterArguments(settings);
    EXPECT_EQ(arguments,
              (std::vector<std::string>{"Crashing Host", "1.0.0.101", "Linux 6.1.0-18-amd64 x86_64",
                                        "en", settings.dumpFolder, "", "", "1"}));
    EXPECT_EQ(baseNameArgument, 5u);
    settings.description = "Saved, then it crashed.";
    settings.actionsEnabled = false;
    EXPECT_EQ(reporterArguments(settings)[6], "Saved, then it crashed.");
    EXPECT_EQ(reporterArguments(settings)[7], "0");
}

TEST(WindowsQuoting, OneArgument)
{
    struct Case {
        const char *argument;
        const char *quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\dir\\file", "C:\\dir\\file"},     // backslashes alone are literal
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""}, // before the closing quote: doubled
        {"say \"hi\"", "\"say \\\"hi\\\"\""},   // quotes escaped
        {"a\\\"b", "\"a\\\\\\\"b\""},           // a backslash before a quote: 2n+1
        {"a\\\\b c", "\"a\\\\b c\""},           // backslashes inside: as they are
        {"Zo\u00eb M\u00fcller", "\"Zo\u00eb M\u00fcller\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
        EXPECT_EQ(readWindowsCommandLine("p " + quoteWindowsArgument(c.argument)),
                  (std::vector<std::string>{"p", c.argument}))
            << c.argument;
    }
}

TEST(WindowsQuoting, WholeCommandLineAroundTheName)
{
    const std::string program = "C:\\Program Files\\Crashing Host\\crashreporter.exe";
    std::vector<std::string> arguments = {"Crashing Host",
                                          "1.0.0.101",
                                          "Windows 10.0.19045 x64",
                                          "en",
                                          "C:\\Users\\Zo\u00eb M\u00fcller\\AppData\\Local\\"
                                          "Crashing Host\\crashes\\",
                                          "",
                                          "He said \"stop\" at C:\\work\\ and \\\"then\\\"",
                                          "1"};
    const WindowsCommandLine line = windowsCommandLine(program, arguments, baseNameArgument);
    const std::string name = "Crashing Host-20261221-103852-4242";
    arguments[baseNameArgument] = name;
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(readWindowsCommandLine(line.beforeName + name + line.afterName), expected);
}
