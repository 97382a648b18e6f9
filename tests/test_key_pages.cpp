// Unit tests of the pages against the frame loop's keys: the key tables of the README, the manual
// page and the design page each name every key of the loop's table and no key it lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loop_key_names.h"

namespace {

std::vector<std::string> linesOf(const std::string& relative) {
    std::ifstream in(std::string(ZARN_SOURCE_DIR) + "/" + relative);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The inputs a first cell names: "M, C, G" three, "Escape, or the window's close button" two.
void addNames(std::string cell, std::set<std::string>& names) {
    for (const char* separator : {", or ", ", "}) {
        for (size_t at; (at = cell.find(separator)) != std::string::npos;) {
            cell.replace(at, std::string(separator).size(), "\n");
        }
    }
    std::istringstream parts(cell);
    for (std::string part; std::getline(parts, part);) names.insert(lower(trimmed(part)));
}

// The first cells of the Markdown table that begins after the first line that starts with `after`.
std::set<std::string> markdownTable(const std::string& page, const std::string& after) {
    const std::vector<std::string> lines = linesOf(page);
    std::set<std::string> names;
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(after, 0) == 0; });
    while (line != lines.end() && (++line)->rfind('|', 0) != 0) {
    }
    for (int row = 0; line != lines.end() && line->rfind('|', 0) == 0; ++line, ++row) {
        if (row >= 2) addNames(line->substr(1, line->find('|', 1) - 1), names);  // past the head
    }
    return names;
}

// The tags (the line after each .TP) of the manual page's section `section`.
std::set<std::string> manualTags(const std::string& page, const std::string& section) {
    const std::vector<std::string> lines = linesOf(page);
    std::set<std::string> names;
    bool inSection = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SH", 0) == 0) inSection = lines[i] == ".SH " + section;
        if (!inSection || lines[i] != ".TP") continue;
        std::string tag = lines[i + 1];
        tag = tag.substr(tag.find(' ') + 1);
        tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
        names.insert(lower(trimmed(tag)));
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + n + "\"";
    return s;
}

TEST(KeyPages, EachPagesKeyTableNamesExactlyTheLoopsKeys) {
    const struct {
        const char* page;
        std::set<std::string> names;
        std::set<std::string> notKeys;  // the inputs beside the keys
    } pages[] = {
        {"README.md",
         markdownTable("README.md", "## Keys and mouse"),
         {"the window's close button", "left button release", "right button release"}},
        {"packaging/zarn.6.in",
         manualTags("packaging/zarn.6.in", "KEYS AND MOUSE"),
         {"close button", "left button", "right button"}},
        {"docs/design.md",
         markdownTable("docs/design.md", "What each key does"),
         {"mouse buttons"}},
    };
    std::set<std::string> keys;
    for (const LoopKeyName& k : LOOP_KEY_NAMES) keys.insert(lower(k.pageName));
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        ASSERT_FALSE(p.names.empty()) << "no key table read";
        std::set<std::string> missing, extra;
        for (const std::string& k : keys) {
            if (p.names.count(k) == 0) missing.insert(k);
        }
        for (const std::string& n : p.names) {
            if (keys.count(n) == 0 && p.notKeys.count(n) == 0) extra.insert(n);
        }
        EXPECT_TRUE(missing.empty()) << "no entry for " << joined(missing);
        EXPECT_TRUE(extra.empty()) << "entries for no key of the loop: " << joined(extra);
    }
}

}  // namespace
