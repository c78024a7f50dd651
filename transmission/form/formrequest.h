#pragma once

#include "widestring.h"

// Every key non-empty, every code unit in 0x20..0x7F except the double quote.
bool fieldNamesValid(const ParameterMap &parameters);
// 27 hyphen-minus characters and 16 uppercase hexadecimal digits from two draws of rand().
WideString makeBoundary();
WideString contentTypeHeaderLine(const WideString &boundary);
bool buildFormBody(const ParameterMap &parameters, const WideString &filePath,
                   const WideString &filePartName, const WideString &boundary, ByteString &body);
bool readFileBytes(const WideString &path, ByteString &content);
