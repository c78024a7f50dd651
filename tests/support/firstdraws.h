#pragma once

#include "formrequest.h"
#include "textconversion.h"

#include <cstdlib>
#include <string>
#include <vector>

// Every process that has not seeded rand() draws the sequence that srand(1) starts: a report may
// hold the boundaries every process draws first. The content of one that holds the first count
// of them (the first inside a longer run of hyphens), with the draws in draws; rand() is then
// seeded as a fresh process has it.
inline std::string reportHoldingFirstDraws(int count, std::vector<std::string> &draws)
{
    std::srand(1);
    draws.clear();
    std::string content = "MDMP " + std::string(100, '-');
    for (int i = 0; i < count; ++i) {
        draws.push_back(toUtf8(makeBoundary()));
        content += (i == 0 ? draws[i].substr(27) : draws[i]) + "\n";
    }
    std::srand(1);
    return content;
}
