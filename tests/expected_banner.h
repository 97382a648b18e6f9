// The help banner as a user must see it on the terminal, shared by the tests that check it.
#pragma once

#include <string>

// The twelve boxed lines, each 53 characters long.
inline const char* const EXPECTED_BANNER_LINES[] = {
    "+---------------------------------------------------+",
    "| Vendral-oskumbar-like landscape engine by Tulvexa |",
    "|      Please see around with your arrow keys.      |",
    "|                  SPACEBAR: Stop                   |",
    "|                O: Return to origin                |",
    "|                 M: Regenerate map                 |",
    "|                   C: New color                    |",
    "|                  G: Grid ON/OFF                   |",
    "|          Left/Right Click: Raise/deepen map       |",
    "|---------------------------------------------------|",
    "|         usage: zarn.exe [<ResX> <ResY>]           |",
    "+---------------------------------------------------+",
};

// The banner as printed: every line followed by a newline.
inline std::string expectedBanner() {
    std::string s;
    for (const char* line : EXPECTED_BANNER_LINES) s += std::string(line) + "\n";
    return s;
}
