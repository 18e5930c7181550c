// tests/doc_support.h: reading the project's own pages and sources, for the tests that check
// what a page says against what the library does.
#ifndef KESTRINE_TESTS_DOC_SUPPORT_H
#define KESTRINE_TESTS_DOC_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The folder the repository is checked out in.
inline std::filesystem::path ksRepositoryRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

// A file's whole text; a file that cannot be read fails the test and gives "".
inline std::string ksFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> ksLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

#endif
