#pragma once

#include "expected.h"
#include "widestring.h"

#include <functional>
#include <optional>

// Every key non-empty, every code unit in 0x20..0x7F except the double quote.
bool fieldNamesValid(const ParameterMap &parameters);
// 27 hyphen-minus characters and 16 uppercase hexadecimal digits from two draws of rand().
WideString makeBoundary();
// A boundary of the same form from a generator seeded afresh in every process, for the draws after
// one that the form's content held: rand() is never seeded, so each process draws the same
// sequence from it, and a report that holds its first boundaries would hold every one drawn.
WideString redrawBoundary();

// Boundaries an upload draws before it gives up on a form that holds every one of them.
constexpr int boundaryDrawLimit = 64;

// The boundaries one upload tries, in turn: makeBoundary's, then redrawBoundary's, and none
// after boundaryDrawLimit of them.
class BoundaryDraws
{
public:
    std::optional<WideString> next();

private:
    int drawn = 0;
};

// Tries the boundaries that next gives, in turn, until holds says that the form does not hold
// the one it was given (holds opens the body under it): that boundary. Otherwise why none can be
// used: holds' failure, or NoBoundary once next gives no more.
Expected<WideString>
firstFreeBoundary(const std::function<std::optional<WideString>()> &next,
                  const std::function<Expected<bool>(const WideString &)> &holds);
WideString contentTypeHeaderLine(const WideString &boundary);
// The whole multipart body in memory: the field parts, then the file's part with its bytes as they
// are, under boundary. Otherwise why not: the file cannot be opened, sized or read whole
// (ReportUnreadable), the body would not fit in memory (ReportTooLarge), or the frame cannot be
// laid out (buildMultipartFrame's reasons).
Expected<ByteString> buildFormBody(const ParameterMap &parameters, const WideString &filePath,
                                   const WideString &filePartName, const WideString &boundary);
// Every byte of the file at path, or why not (ReportUnreadable, ReportTooLarge).
Expected<ByteString> readFileBytes(const WideString &path);
