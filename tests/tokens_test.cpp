// Token readers of scripts and counted text shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/tokens.h"

namespace {

// A stream holding a string, positioned at its start and closed at the end of the scope.
class TextStream {
public:
    // Writes the whole string into an anonymous temporary file and rewinds it, so the reader under
    // test starts at the first character just as it would with a script file.
    explicit TextStream(const std::string& text) : stream_(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), stream_);
        std::rewind(stream_);
    }
    ~TextStream() { std::fclose(stream_); }
    FILE* get() const { return stream_; }
    // Reads from the current position to the end and so consumes the stream; the tests call it
    // only after the reader under test, to see what that reader left unread.
    std::string rest() const {
        std::string out;
        for (int c; (c = std::getc(stream_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    FILE* stream_;
};

class Tokens : public ::testing::Test {
protected:
    // Clears the error state before each test, so later KsGetError and KsGetRawError checks see
    // only errors raised within that test.
    void SetUp() override { KsGetAndClearError(); }
};

// One row of the KsReadToken table: size is the buffer length passed in, token is the expected
// terminated text, and result is the expected return code.
struct TokenCase {
    const char* input;
    int32_t size;
    const char* token;
    int32_t result;
    const char* rest;   // what the stream still holds afterwards
};

TEST_F(Tokens, ReadTokenTable) {
    // With size 4, at most three characters are kept before the terminator; the rest of the token
    // is still read, so the stream stops at the following separator. An unterminated quote ends at
    // a line end or at the end of input, and the line end stays in the stream.
    const TokenCase cases[] = {
        {"  word next", 25, "word", KS_TOKEN_READ, " next"},
        {"\t\v\rword\n", 25, "word", KS_TOKEN_READ, "\n"},
        {"word", 25, "word", KS_TOKEN_READ, ""},                       // ends at the input's end
        {"\nword", 25, "", KS_TOKEN_END_OF_LINE, "\nword"},            // newline is not skipped
        {"   \r\n", 25, "", KS_TOKEN_END_OF_LINE, "\n"},               // CRLF reads as LF
        {"\fword", 25, "", KS_TOKEN_END_OF_LINE, "\fword"},            // a form feed first
        {"   ", 25, "", KS_TOKEN_END_OF_FILE, ""},
        {"abcdefgh x", 4, "abc", KS_TOKEN_READ, " x"},                 // excess read and dropped
        {"#comment x", 25, "#comment", KS_TOKEN_READ, " x"},           // "#" is ordinary
        {"\"a b\\\"c\" x", 25, "a b\"c", KS_TOKEN_READ, " x"},         // quoted, escaped quote
        {"\"a\\\\b\"", 25, "a\\b", KS_TOKEN_READ, ""},                 // escaped backslash
        {"\"\" x", 25, "", KS_TOKEN_END_OF_LINE, " x"},                // empty quotes
        {"\"open\nnext", 25, "open", KS_TOKEN_READ, "\nnext"},         // cut by the newline
        {"\"open\r\n", 25, "open", KS_TOKEN_READ, "\r\n"},
        {"\"open", 25, "open", KS_TOKEN_READ, ""},
        {"\"", 25, "", KS_TOKEN_END_OF_FILE, ""},
        {"\"ab\\\ncd", 25, "ab", KS_TOKEN_READ, "\ncd"},               // escape never eats a line end
        {"\"abcdefgh\" y", 4, "abc", KS_TOKEN_READ, " y"},
    };
    for (const auto& c : cases) {
        TextStream in(c.input);
        char buffer[32];
        // Filling the buffer with 'Z' first means a missing terminator or a buffer left unwritten
        // would show as stray 'Z' characters in the string comparison.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(KsReadToken(in.get(), buffer, c.size), c.result) << c.input;
        EXPECT_STREQ(buffer, c.token) << c.input;
        EXPECT_EQ(in.rest(), c.rest) << c.input;
    }
}

// A reader that runs past its arguments keeps getting the end of the line.
TEST_F(Tokens, EndOfLineIsSticky) {
    // The first call reads "a" and stops before the newline; because the newline is never
    // consumed, each later call sees it again.
    TextStream in("a\nb");
    char buffer[8];
    EXPECT_EQ(KsReadToken(in.get(), buffer, 8), KS_TOKEN_READ);
    EXPECT_EQ(KsReadToken(in.get(), buffer, 8), KS_TOKEN_END_OF_LINE);
    EXPECT_EQ(KsReadToken(in.get(), buffer, 8), KS_TOKEN_END_OF_LINE);
    EXPECT_EQ(in.rest(), "\nb");
}

// KsFixed has 16 fractional bits, so 1.0 maps to 65536; 1.5 plus 1/131072 scales to 98304.5 and
// truncates to 98304. 40000.0, the infinities and NaN fall outside the range and give INT32_MIN,
// while -32768.0 is exactly INT32_MIN.
TEST_F(Tokens, RealsBecomeFixedByTruncation) {
    struct Case { double value; KsFixed fixed; };
    const Case cases[] = {
        {1.0, 65536}, {-0.5, -32768}, {0.00001, 0}, {-0.00001, 0}, {40000.0, INT32_MIN},
        {32767.99999, 0x7FFFFFFF}, {-32768.0, INT32_MIN}, {-32768.00001, INT32_MIN},
        {1.5 + 1.0 / 131072, 98304},   // 1.5 and half a unit: truncated
        {std::numeric_limits<double>::infinity(), INT32_MIN},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(ks::fixedFromReal(c.value), c.fixed) << c.value;
}

// Both readers take a leading numeric prefix: "12abc" gives 12, "1.5" gives 1 as an int, and
// "0x10" gives 0 as an int but 16.0 as a real. Integers beyond 32 bits saturate at INT32_MAX or
// INT32_MIN.
TEST_F(Tokens, TypedTokensReadPrefixesAndRefuseComments) {
    struct Case { const char* input; int32_t intResult; int32_t intValue; int32_t realResult; double realValue; };
    const Case cases[] = {
        {"12", 1, 12, 1, 12.0},
        {"12abc", 1, 12, 1, 12.0},
        {"-7", 1, -7, 1, -7.0},
        {"+3", 1, 3, 1, 3.0},
        {"1.5", 1, 1, 1, 1.5},
        {"0x10", 1, 0, 1, 16.0},
        {"abc", 0, 0, 0, 0.0},
        {"#5", 0, 0, 0, 0.0},                    // a comment is not a number
        {"99999999999", 1, INT32_MAX, 1, 99999999999.0},
        {"-99999999999", 1, INT32_MIN, 1, -99999999999.0},
        {"\n5", 0, 0, 0, 0.0},                   // the number is on the next line
        {"", 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        {
            TextStream in(c.input);
            int32_t value = 0;
            EXPECT_EQ(KsReadIntToken(in.get(), &value), c.intResult) << c.input;
            // The value is compared only on success, since a failed read makes no promise about
            // the output.
            if (c.intResult == 1) {
                EXPECT_EQ(value, c.intValue) << c.input;
            }
        }
        {
            TextStream in(c.input);
            double value = 0.0;
            EXPECT_EQ(KsReadRealToken(in.get(), &value), c.realResult) << c.input;
            if (c.realResult == 1) {
                EXPECT_EQ(value, c.realValue) << c.input;
            }
        }
    }
}

TEST_F(Tokens, ReadArgsStopsAtTheFirstMissingArgument) {
    {
        TextStream in("1 0 0 0.5\n");
        KsFixed r = 0, g = 0, b = 0;
        // The format has three letters, so only three tokens are read; the fourth stays in the
        // stream.
        EXPECT_EQ(KsReadArgs(in.get(), "fff", &r, &g, &b), 3);
        EXPECT_EQ(r, 65536);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(in.rest(), " 0.5\n");   // extra tokens stay for the loop to discard
    }
    {
        TextStream in("1 # 0 0\n");
        KsFixed r = 0, g = 0, b = 0;
        // A token starting with "#" fails as a number, so reading stops after the first argument.
        EXPECT_EQ(KsReadArgs(in.get(), "fff", &r, &g, &b), 1);
    }
    {
        TextStream in("7 -2.25 name 9\n");
        int32_t d = 0;
        KsFixed f = 0;
        char word[ks::kWordArgSize];
        int32_t e = 0;
        // Upper-case letters read the same kinds as lower-case ones here; -2.25 in 16.16 fixed
        // point is -2.25 * 65536 = -147456.
        EXPECT_EQ(KsReadArgs(in.get(), "DFSd", &d, &f, word, &e), 4);
        EXPECT_EQ(d, 7);
        EXPECT_EQ(f, -147456);
        EXPECT_STREQ(word, "name");
        EXPECT_EQ(e, 9);
    }
    {
        TextStream in("#word");   // a word may start with "#"; at the end an empty word counts
        char first[ks::kWordArgSize], second[ks::kWordArgSize];
        EXPECT_EQ(KsReadArgs(in.get(), "ss", first, second), 2);
        EXPECT_STREQ(first, "#word");
        EXPECT_STREQ(second, "");
    }
    {
        TextStream in("word\nnext");
        char first[ks::kWordArgSize], second[ks::kWordArgSize];
        // The newline ends the argument list, so the second word is never read and the count is 1.
        EXPECT_EQ(KsReadArgs(in.get(), "ss", first, second), 1);
    }
    // None of the short reads above counted as an error.
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Tokens, UnknownFormatLetterIsRaised) {
    TextStream in("1 2");
    int32_t a = 0;
    // After "d" succeeds, the unknown "x" stops the reader with a count of 1; the public error is
    // the generic internal one, while the raw error keeps the specific cause.
    EXPECT_EQ(KsReadArgs(in.get(), "dx", &a), 1);
    EXPECT_EQ(KsGetError(), KS_E_INTERNAL);
    EXPECT_EQ(KsGetRawError(), KS_E_BAD_FORMAT_LETTER);
    KsGetAndClearError();
    TextStream in2("1 2");
    EXPECT_EQ(KsScanArgs(in2.get(), "q"), 0);
    EXPECT_EQ(KsGetRawError(), KS_E_BAD_FORMAT_LETTER);
}

TEST_F(Tokens, ScanReadersCrossLinesAndSkipComments) {
    TextStream in("# header comment 1 2 3\n  4\n\n 5 # trailing 6\n#x\n7.5 word 8");
    int32_t a = 0, b = 0;
    // Unlike KsReadArgs, the scan readers skip "#" comments to the end of their lines and pass
    // over newlines and blank lines, so the first two numbers found are 4 and 5.
    EXPECT_EQ(KsScanArgs(in.get(), "dd", &a, &b), 2);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
    double d = 0.0;
    EXPECT_EQ(KsScanDouble(in.get(), &d), 1);
    EXPECT_EQ(d, 7.5);
    EXPECT_EQ(KsScanDouble(in.get(), &d), 1);   // "word" is skipped
    EXPECT_EQ(d, 8.0);
    EXPECT_EQ(KsScanDouble(in.get(), &d), 0);   // end of input
    int32_t n = 0;
    EXPECT_EQ(KsScanInt(in.get(), &n), 0);
}

TEST_F(Tokens, ScanIntConsumesAWordThatIsNotANumber) {
    TextStream in("word 12");
    int32_t n = -1;
    // KsScanInt consumes the word and returns 0, so the next call starts at 12.
    EXPECT_EQ(KsScanInt(in.get(), &n), 0);
    EXPECT_EQ(KsScanInt(in.get(), &n), 1);
    EXPECT_EQ(n, 12);
}

// A comment line longer than any line buffer is still dropped whole: its tail never reads as
// data.
TEST_F(Tokens, LongCommentLinesAreDroppedWhole) {
    // The comment is far longer than 250 characters, so the numbers after it would surface as data
    // if only part of the line were dropped.
    std::string text = "#" + std::string(600, 'c') + " 99 98\n5";
    TextStream in(text);
    int32_t n = 0;
    EXPECT_EQ(KsScanInt(in.get(), &n), 1);
    EXPECT_EQ(n, 5);
}

TEST_F(Tokens, ScanTokensAreCutAt250Characters) {
    // The first 250 characters form one token, and the ten left over are read as a separate token.
    std::string text = std::string(260, 'w') + " 3";
    TextStream in(text);
    char word[ks::kScanTokenSize];
    EXPECT_EQ(KsScanString(in.get(), word), 1);
    EXPECT_EQ(std::strlen(word), 250u);
    EXPECT_EQ(KsScanString(in.get(), word), 1);   // the rest reads as the next token
    EXPECT_STREQ(word, "wwwwwwwwww");
    int32_t n = 0;
    EXPECT_EQ(KsScanInt(in.get(), &n), 1);
    EXPECT_EQ(n, 3);
}

TEST_F(Tokens, ScanArgsConvertsReals) {
    TextStream in("0.5\n-1 word");
    KsFixed a = 0, b = 0;
    char word[ks::kScanTokenSize];
    // Each "f" scans a real and converts it to fixed point: 0.5 gives 32768 and -1 on the next
    // line gives -65536.
    EXPECT_EQ(KsScanArgs(in.get(), "ffs", &a, &b, word), 3);
    EXPECT_EQ(a, 32768);
    EXPECT_EQ(b, -65536);
    EXPECT_STREQ(word, "word");
}

TEST_F(Tokens, LowerCaseTouchesOnlyAsciiCapitals) {
    // The byte \xC4 lies outside ASCII and must stay unchanged; the function returns the same
    // pointer it was given.
    char text[] = "ClumpBEGIN_09\xC4z";
    EXPECT_EQ(KsLowerCaseString(text), text);
    EXPECT_STREQ(text, "clumpbegin_09\xC4z");
}

}  // namespace

namespace {

TEST(FixedText, EveryValueReadsBackExactly) {
    std::vector<KsFixed> values = {0, 1, -1, 0x10000, -0x10000, 0x8000, 0x7FFFFFFF, INT32_MIN,
                                   12345, -98765};
    // A fixed linear congruential recurrence on unsigned 32-bit values, which wraps, fills the
    // list with 2990 repeatable bit patterns.
    for (uint32_t seed = 1; values.size() < 3000; seed = seed * 1103515245u + 12345u)
        values.push_back(static_cast<KsFixed>(seed));
    for (KsFixed v : values) {
        char text[ks::kFixedTextSize];
        double back = 0;
        // formatFixed writes text that parseReal must accept, and converting the parsed value back
        // must restore the exact KsFixed, so the text has to keep enough digits for every 32-bit
        // value.
        ASSERT_TRUE(ks::parseReal(ks::formatFixed(v, text), &back)) << v;
        EXPECT_EQ(ks::fixedFromReal(back), v) << text;
    }
    char text[ks::kFixedTextSize];
    // 0x18000 is 1.5 in 16.16 fixed point, and six decimals show it exactly.
    EXPECT_STREQ(ks::formatFixed(0x18000, text), "1.500000");   // "%f" when that is exact
}

}  // namespace
