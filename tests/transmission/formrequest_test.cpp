/*
 * Tests how an upload's multipart/form-data request is made: the check of field names, the
 * boundary strings, the request body and the reading of the report file. The expected bodies are
 * put together here by fieldPart, filePart and closing around one fixed boundary, then compared
 * byte for byte with what buildFormBody returns and, for the filename cases, with what
 * FormBodySource streams. Most checks are tables run through parameterized fixtures, which write
 * their files into a temporary directory. Tests that predict a boundary depend on rand()'s state,
 * which the whole process shares, so they seed it again before each sequence they compare.
 */
#include "formrequest.h"

#include "formbodysource.h"
#include "loopbackserver.h"
#include "textconversion.h"
#include "widetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{

struct NameCase {
    // Also becomes the end of the test's name through the lambda given to the table, so it must be
    // unique in its table and hold only characters GoogleTest accepts in a name.
    const char *label;
    ParameterMap parameters;
    bool valid;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// NameCase; without it a failure would show the struct's raw bytes.
void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class FieldNames : public testing::TestWithParam<NameCase>
{
};

TEST_P(FieldNames, AreChecked)
{
    EXPECT_EQ(fieldNamesValid(GetParam().parameters), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldNames,
    testing::Values(NameCase{"emptyMap", {}, true},
                    NameCase{
                        "uploadFields", {{u"comments_", u""}, {u"os", u""}, {u"prod", u""}}, true},
                    NameCase{"spaceAndDel", {{u"a b", u""}, {u"\x7F", u""}, {u" ", u""}}, true},
                    NameCase{"valuesNeverExamined", {{u"v", u"\"quoted\"\r\n\u00E9"}}, true},
                    NameCase{"emptyKey", {{u"", u"x"}}, false},
                    NameCase{"doubleQuote", {{u"a\"b", u""}}, false},
                    NameCase{"tab", {{u"a\tb", u""}}, false},
                    NameCase{"lineFeed", {{u"a\nb", u""}}, false},
                    NameCase{"belowSpace", {{u"\x1F", u""}}, false},
                    NameCase{"aboveDel", {{u"\x80", u""}}, false},
                    NameCase{"accentedLetter", {{u"caf\u00E9", u""}}, false},
                    NameCase{"surrogate", {{WideString{0xD800}, u""}}, false},
                    NameCase{"oneBadAmongGood", {{u"a", u""}, {u"b\"", u""}, {u"c", u""}}, false}),
    [](const auto &info) { return info.param.label; });

// The form is 27 hyphens and then 16 hexadecimal digits, 43 units in all: index 26 must still be a
// hyphen, index 27 is the first digit. Lower-case digits are rejected.
bool isBoundary(const WideString &boundary)
{
    if (boundary.size() != 43)
        return false;
    for (std::size_t i = 0; i < 43; ++i) {
        const char16_t c = boundary[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (i < 27 ? c != u'-' : !hex)
            return false;
    }
    return true;
}

TEST(Boundary, HasItsFormEveryTime)
{
    // A draw below 0x10000000 fills its eight digits only with leading zeros; many rounds let such
    // draws turn up.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(isBoundary(makeBoundary()));
        ASSERT_TRUE(isBoundary(redrawBoundary()));
    }
}

// A redraw does not follow rand(): after the same seed it gives another boundary, and it leaves
// rand()'s sequence where it was.
TEST(Boundary, RedrawIsApartFromRand)
{
    std::srand(77);
    const WideString redrawn = redrawBoundary();
    const WideString drawn = makeBoundary();
    std::srand(77);
    // In the first run a redraw stood between the seeding and this draw, here nothing does. The
    // two agree only if redrawBoundary leaves rand()'s sequence alone.
    EXPECT_EQ(makeBoundary(), drawn);
    EXPECT_NE(redrawBoundary(), redrawn);
    EXPECT_NE(redrawn, drawn);
}

TEST(Boundary, IsMadeOfTwoDrawsFirstOneFirst)
{
    std::srand(77);
    // Two statements fix which draw comes first; as arguments of one call their order of
    // evaluation would be unspecified.
    const int r1 = std::rand();
    const int r2 = std::rand();
    // 27 hyphens, twice eight digits and the terminating zero make 44. The padding matters: a draw
    // of 255 is written 000000FF.
    char expected[44];
    std::snprintf(expected, sizeof expected, "---------------------------%08X%08X", unsigned(r1),
                  unsigned(r2));
    std::srand(77);
    EXPECT_EQ(makeBoundary(), wide(expected));
}

TEST(Boundary, HeaderLine)
{
    const WideString boundary = makeBoundary();
    const WideString line = contentTypeHeaderLine(boundary);
    EXPECT_EQ(line, u"Content-Type: multipart/form-data; boundary=" + boundary);
    // 44 characters up to the equals sign and 43 of boundary; a line break at the end would make
    // it longer.
    EXPECT_EQ(line.size(), 87u);
}

// The same text in both widths: this one is handed to the code under test, the narrow one goes
// into the expected bytes, so they must be changed together.
const WideString fixedBoundary = u"---------------------------0123456789ABCDEF";
// Has to be defined ahead of closing and dump, which are initialized from it in the order of
// definition.
const ByteString b = "---------------------------0123456789ABCDEF";

// Puts name and value in as they are, so callers pass the bytes expected on the wire, already
// converted to UTF-8.
ByteString fieldPart(const ByteString &name, const ByteString &value)
{
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}

// Does no escaping of its own: a path with quotes or line breaks must be passed in the form in
// which it is to be sent.
ByteString filePart(const ByteString &name, const ByteString &path, const ByteString &content)
{
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
           path + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// The two hyphens after the boundary tell the end of the body from the start of another part.
const ByteString closing = "--" + b + "--\r\n";

struct BodyCase {
    const char *label;
    ParameterMap parameters;
    ByteString fileContent;
    // The field parts only, in key order; the test itself adds the file part and the closing line.
    ByteString expectedFields;
};

void PrintTo(const BodyCase &c, std::ostream *out)
{
    *out << c.label;
}

class Body : public testing::TestWithParam<BodyCase>
{
protected:
    TemporaryDirectory temporary;
};

// The file sits in subdirectories: the filename attribute carries the whole path.
TEST_P(Body, IsByteExact)
{
    const BodyCase &c = GetParam();
    std::filesystem::create_directories(temporary.file("reports/today"));
    const std::string path = temporary.file("reports/today/crash 1.dmp");
    writeWholeFile(path, c.fileContent);

    const Expected<ByteString> body =
        buildFormBody(c.parameters, wide(path), u"upload_file_minidump", fixedBoundary);
    // ASSERT and not EXPECT, because the next check dereferences the body, which a failure does
    // not have.
    ASSERT_TRUE(body) << body.failure().detail;
    EXPECT_EQ(*body,
              c.expectedFields + filePart("upload_file_minidump", path, c.fileContent) + closing);
}

// Eleven bytes without the literal's terminator. The length is passed explicitly when dump is
// made, since a plain pointer would end the content at the zero after MDMP.
const char dumpStart[] = "MDMP\0\x01\xFF\r\n--";
// Holds a delimiter line of the boundary: the builder sends content as it is.
const ByteString dump = ByteString(dumpStart, sizeof dumpStart - 1) + b;

// The fields of the second case are listed out of order and expected sorted by key. In
// zeroUnitsCut the explicit lengths, 9 and 10, carry the zero unit into the strings; without them
// the constructor would already stop there and nothing would be tested. In utf8Values the
// surrogate pair of U+1F600 must become one four-byte sequence, not two of three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Body,
    testing::Values(BodyCase{"emptyMapEmptyFile", {}, "", ""},
                    BodyCase{
                        "uploadFieldsInKeyOrder",
                        {{u"ver", u"1.0"},
                         {u"prod", u"Orvel"},
                         {u"os", u"Windows 10"},
                         {u"comments_", u"me@example.org\nIt said \"no\"\r\nthen froze"}},
                        dump,
                        fieldPart("comments_", "me@example.org\nIt said \"no\"\r\nthen froze") +
                            fieldPart("os", "Windows 10") + fieldPart("prod", "Orvel") +
                            fieldPart("ver", "1.0")},
                    BodyCase{"emptyValue", {{u"os", u""}}, "x", fieldPart("os", "")},
                    BodyCase{"spaceAndDelKeys",
                             {{u"a b", u"1"}, {u"\x7F", u"2"}},
                             "x",
                             fieldPart("a b", "1") + fieldPart("\x7F", "2")},
                    BodyCase{"zeroUnitsCut",
                             {{WideString(u"os\0hidden", 9), WideString(u"ten\0hidden", 10)}},
                             "x",
                             fieldPart("os", "ten")},
                    BodyCase{"utf8Values",
                             {{u"comments_", u"caf\u00E9 \u20AC \U0001F600"}},
                             "x",
                             fieldPart("comments_", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")}),
    [](const auto &info) { return info.param.label; });

TEST(Body, LargeFileIsCopiedWhole)
{
    // TEST shares only the name with the Body fixture and does not derive from it, so there is no
    // inherited directory to use.
    TemporaryDirectory temporary;
    ByteString content(3 * 1024 * 1024 + 7, '\0');
    // Bytes that vary with their position let a dropped or misplaced piece show, which a file of
    // zeros would hide. The odd size leaves a partial last piece for a reader that works in
    // even-sized ones.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeWholeFile(temporary.file("big.dmp"), content);
    const Expected<ByteString> body =
        buildFormBody({{u"os", u"x"}}, wide(temporary.file("big.dmp")), u"f", fixedBoundary);
    ASSERT_TRUE(body) << body.failure().detail;
    // EXPECT_EQ would print both bodies, over three megabytes each, on a mismatch.
    EXPECT_TRUE(*body ==
                fieldPart("os", "x") + filePart("f", temporary.file("big.dmp"), content) + closing);
}

struct FilenameCase {
    const char *label;
    const char *folder;   // UTF-8, inside the temporary folder
    const char *baseName; // UTF-8
    const char *sent;     // folder and base name as the filename attribute carries them
    // Set by hand to match folder and baseName; it lets the case be skipped where the file system
    // cannot hold such a name.
    bool quotesOrLineBreaks;
};

void PrintTo(const FilenameCase &c, std::ostream *out)
{
    *out << c.label;
}

class FilenameAttribute : public testing::TestWithParam<FilenameCase>
{
protected:
    TemporaryDirectory temporary;
};

// A quote, CR or LF in the path would end the quoted value or the header line early: they go out
// as browsers write them in form data, in the built body and in the streamed one alike, and
// nothing else in the path changes.
TEST_P(FilenameAttribute, EscapesQuotesAndLineBreaksOnly)
{
    const FilenameCase &c = GetParam();
    if (c.quotesOrLineBreaks && !fileNamesMayHoldQuotes())
        GTEST_SKIP() << "no file name here holds a quote, CR or LF";
    const std::string folder = temporary.file(c.folder);
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string path = folder + "/" + c.baseName;
    // By its UTF-8 name: a narrow name is read in the ANSI code page on Windows.
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << "MDMP";
    // The temporary directory's own path is put in unescaped, so this holds only while that path
    // has no quote or line break itself.
    const ByteString expected =
        fieldPart("os", "x") +
        filePart("upload_file_minidump", temporary.path() + "/" + c.sent, "MDMP") + closing;
    const ParameterMap parameters{{u"os", u"x"}};

    const Expected<ByteString> built =
        buildFormBody(parameters, fromUtf8(path), u"upload_file_minidump", fixedBoundary);
    ASSERT_TRUE(built) << built.failure().detail;
    EXPECT_EQ(*built, expected);

    FormBodySource streamed;
    ASSERT_TRUE(streamed.open(parameters, fromUtf8(path), u"upload_file_minidump", fixedBoundary));
    // Asked before the first read, so the size must be the whole total from the start and not a
    // running count.
    EXPECT_EQ(streamed.size(), expected.size());
    ByteString sent;
    // Seven bytes are fewer than any delimiter line or header, so reads split these and run across
    // the joins between fields, file and closing line.
    char piece[7];
    // Starts at 1 only to enter the loop; a successful read that delivers zero bytes marks the
    // end.
    for (std::size_t count = 1; count > 0;) {
        ASSERT_TRUE(streamed.read(piece, sizeof piece, count)) << streamed.failure().detail;
        sent.append(piece, count);
    }
    EXPECT_EQ(sent, expected);
}

// Only the double quote, CR and LF change, each to its own escape, so a CR LF pair becomes %0D%0A.
// Apostrophes, semicolons and UTF-8 bytes stay, and so does a percent sign: a name that literally
// holds %22 goes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, FilenameAttribute,
    testing::Values(
        FilenameCase{"quotes", "q/a\"b'c", "na\"me;x=y.dmp", "q/a%22b'c/na%22me;x=y.dmp", true},
        FilenameCase{"lineBreaks", "line\r\nbreak", "a\nb\r.dmp", "line%0D%0Abreak/a%0Ab%0D.dmp",
                     true},
        FilenameCase{"othersAsTheyAre", "100% sure; it's \xC3\xA9t\xC3\xA9", "%22 (1) name=x.dmp",
                     "100% sure; it's \xC3\xA9t\xC3\xA9/%22 (1) name=x.dmp", false}),
    [](const auto &info) { return info.param.label; });

// A sysfs attribute claims 4096 bytes to a seek and delivers a few: a real short read.
const char *const shortReadFile = "/sys/kernel/mm/transparent_hugepage/enabled";

using R = FailureReason;

struct FailureCase {
    const char *label;
    const char *file; // under the temporary folder, or an absolute path
    WideString partName;
    WideString boundary;
    FailureReason reason;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.label;
}

class BodyFailure : public testing::TestWithParam<FailureCase>
{
protected:
    TemporaryDirectory temporary;
};

// A failure says why, and hands on no body: not the fields laid out before the fault either.
TEST_P(BodyFailure, SaysWhyAndGivesNoBody)
{
    const FailureCase &c = GetParam();
    // Written for every case, so that where the boundary or the part name is at fault, the file
    // cannot be the cause of the failure.
    writeWholeFile(temporary.file("present.dmp"), "dump");
    // A leading slash marks an absolute path; anything else is taken under the temporary
    // directory, where "." names the directory itself.
    const std::string path = c.file[0] == '/' ? c.file : temporary.file(c.file);
    // Only the sysfs file may be missing without a verdict; for absent.dmp, being missing is the
    // case under test.
    if (!std::filesystem::exists(path) && std::string(c.file) == shortReadFile)
        GTEST_SKIP() << "no " << shortReadFile << " here";
    const ParameterMap parameters{{u"os", u"x"}};
    const Expected<ByteString> body = buildFormBody(parameters, wide(path), c.partName, c.boundary);
    // The message is evaluated only when the assertion fails, which is when there is a body whose
    // size can be read.
    ASSERT_FALSE(body) << body->size() << " bytes";
    EXPECT_EQ(body.failure().reason, c.reason) << body.failure().detail;
    EXPECT_FALSE(body.failure().detail.empty());
}

// The boundary of boundaryCutToNothing has four units but begins with a zero, so nothing is left
// of it and the reason is the same as for an empty one. An empty part name is expected to give the
// reason of an unreadable file.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyFailure,
    testing::Values(
        FailureCase{"missingFile", "absent.dmp", u"f", fixedBoundary, R::ReportUnreadable},
        FailureCase{"directory", ".", u"f", fixedBoundary, R::ReportUnreadable},
        FailureCase{"shortRead", shortReadFile, u"f", fixedBoundary, R::ReportUnreadable},
        FailureCase{"emptyBoundary", "present.dmp", u"f", u"", R::NoBoundary},
        FailureCase{"boundaryCutToNothing", "present.dmp", u"f", WideString(u"\0---", 4),
                    R::NoBoundary},
        FailureCase{"emptyPartName", "present.dmp", u"", fixedBoundary, R::ReportUnreadable}),
    [](const auto &info) { return info.param.label; });

TEST(ReadFileBytes, ReadsEveryByte)
{
    TemporaryDirectory temporary;
    // Holds what a text-mode read on Windows would alter: CR LF, and 0x1A, which ends the input
    // there. The leading zero is why the length is passed: from a plain pointer the content would
    // be empty.
    const char bytes[] = "\0\x01\r\n\x1A\xFFtail";
    const ByteString content(bytes, sizeof bytes - 1);
    writeWholeFile(temporary.file("a.dmp"), content);
    writeWholeFile(temporary.file("empty.dmp"), "");
    const Expected<ByteString> read = readFileBytes(wide(temporary.file("a.dmp")));
    ASSERT_TRUE(read) << read.failure().detail;
    EXPECT_EQ(*read, content);
    // An empty file is a success with no bytes, not a failure.
    const Expected<ByteString> empty = readFileBytes(wide(temporary.file("empty.dmp")));
    ASSERT_TRUE(empty) << empty.failure().detail;
    EXPECT_EQ(*empty, "");
}

TEST(ReadFileBytes, FailsSayingWhy)
{
    TemporaryDirectory temporary;
    std::vector<std::string> paths{temporary.file("absent.dmp"), temporary.path()};
    // Added only where it exists; elsewhere it would merely repeat the case of the absent file.
    if (std::filesystem::exists(shortReadFile))
        paths.push_back(shortReadFile);
    for (const std::string &path : paths) {
        const Expected<ByteString> content = readFileBytes(wide(path));
        ASSERT_FALSE(content) << path;
        EXPECT_EQ(content.failure().reason, FailureReason::ReportUnreadable) << path;
    }
}

} // namespace
