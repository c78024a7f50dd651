#pragma once

#include "widestring.h"

// Every key non-empty, every code unit in 0x20..0x7F except the double quote.
bool fieldNamesValid(const ParameterMap &parameters);
// 27 hyphen-minus characters and 16 uppercase hexadecimal digits from two draws of rand().
WideString makeBoundary();
// A boundary of the same form from a generator seeded afresh in every process, for the draws after
// one that the form's content held: rand() is never seeded, so each process draws the same
// sequence from it, and a report that holds its first boundaries would hold every one drawn.
WideString redrawBoundary();
WideString contentTypeHeaderLine(const WideString &boundary);
bool buildFormBody(const ParameterMap &parameters, const WideString &filePath,
                   const WideString &filePartName, const WideString &boundary, ByteString &body);
bool readFileBytes(const WideString &path, ByteString &content);
