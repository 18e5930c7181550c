// README.md against what it describes: the settings file's messages are shown as the DOS
// device prints them (the empty lines the page speaks of included), for files of the lines the
// page names; and the example's size is what the page says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doc_support.h"
#include "dos_support.h"
#include "kestrine.h"

namespace {

const std::filesystem::path kRoot = ksRepositoryRoot();

// The lines of the "## " section `heading`, up to the next "## " heading.
std::vector<std::string> section(const std::string& heading) {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : ksLinesOf(ksFileText(kRoot / "README.md"))) {
        if (line.rfind("## ", 0) == 0) inside = line == heading;
        else if (inside) out.push_back(line);
    }
    return out;
}

// The indented code blocks of some lines, each as the text it shows (a newline after each line).
std::vector<std::string> codeBlocks(const std::vector<std::string>& lines) {
    std::vector<std::string> blocks;
    std::string block;
    int32_t pendingBlank = 0;
    for (const std::string& line : lines) {
        if (line.rfind("    ", 0) == 0) {
            block.append(static_cast<size_t>(pendingBlank), '\n');
            pendingBlank = 0;
            block += line.substr(4) + "\n";
        } else if (line.empty() && !block.empty()) {
            ++pendingBlank;
        } else if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
            pendingBlank = 0;
        }
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

using ReadmeDoc = DosTest;

TEST_F(ReadmeDoc, SettingsFileMessagesAsPrinted) {
    const std::vector<std::string> lines = section("## The settings file, DOSKS.INI");
    std::string prose;
    for (const std::string& line : lines) prose += line + " ";
    const std::vector<std::string> blocks = codeBlocks(lines);
    ASSERT_EQ(blocks.size(), 2u);
    // The files the page speaks of, and what the open prints for each: the page says the first
    // message comes after two empty lines.
    struct Case { std::vector<std::string> fileLines; std::string printed; };
    const Case cases[] = {
        {{"# comment", "widht=640", "height=480"}, "\n\n" + blocks[0]},
        {{"width=640", "height=480"}, blocks[1]},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& line : c.fileLines) {
            EXPECT_NE(prose.find("`" + line + "`"), std::string::npos) << "the page names " << line;
            text += line + "\n";
        }
        const IniOpen r = openWithIni(text);
        EXPECT_EQ(r.printed, c.printed) << text;
        EXPECT_EQ(r.exitStatus, -1) << "status 255 for the process: " << text;
    }
}

// "in about N lines": within a tenth of the file's count.
TEST(ReadmeDocPage, ExampleSizeAsStated) {
    std::string prose;
    for (const std::string& line : section("## Use the library")) prose += line + " ";
    const std::string lead = "`examples/render_to_file.cpp` is a whole program in about ";
    const size_t at = prose.find(lead);
    ASSERT_NE(at, std::string::npos);
    const int32_t stated = std::stoi(prose.substr(at + lead.size()));
    const auto actual = static_cast<int32_t>(ksLinesOf(ksFileText(kRoot / "examples" / "render_to_file.cpp")).size());
    EXPECT_LE(std::abs(actual - stated) * 10, actual) << "the page says " << stated << ", the file has " << actual;
}

}  // namespace
