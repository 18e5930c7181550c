// files/tokens.cpp: the token readers of scripts and counted text shapes, and the one rule that
// turns a real into 16.16. Numbers are converted in the C locale whatever locale the
// application set, so a decimal comma never changes what a file means.
#include "files/tokens.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>

namespace {

// Blanks skipped before a line token: not the newline (it ends the line) and not the form
// feed (it reads as an empty token).
bool isLeadingBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r'; }

bool isSpace(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)) != 0; }

// Stores c unless the buffer is full; characters beyond it are read and dropped.
struct TokenSink {
    char* buffer;
    int32_t size;
    int32_t length = 0;
    void put(int c) {
        if (length < size - 1) buffer[length++] = static_cast<char>(c);
    }
    void finish() { buffer[length] = '\0'; }
};

// Discards the rest of the current line, its newline included.
void skipLine(FILE* stream) {
    int c;
    do c = std::getc(stream);
    while (c != '\n' && c != EOF);
}

// One "%250s" token: leading whitespace (newlines too) skipped, then at most 250 characters
// up to the next whitespace, which stays in the stream. false at the end of the input.
bool scanToken(FILE* stream, char* buffer) {
    int c;
    do c = std::getc(stream);
    while (isSpace(c));
    if (c == EOF) return false;
    int32_t length = 0;
    while (c != EOF && !isSpace(c) && length < ks::kScanTokenSize - 1) {
        buffer[length++] = static_cast<char>(c);
        c = std::getc(stream);
    }
    if (c != EOF) std::ungetc(c, stream);
    buffer[length] = '\0';
    return true;
}

// The next shape-text token that is not a comment; a "#" token drops the rest of its line.
bool scanDataToken(FILE* stream, char* buffer) {
    for (;;) {
        if (!scanToken(stream, buffer)) return false;
        if (buffer[0] != '#') return true;
        skipLine(stream);
    }
}

// The token readers behind the letters of an argument format: "d" a whole number, "f" a real
// (stored as 16.16), "s" a word. Each says whether it read its argument.
struct ArgReaders {
    bool (*readInt)(FILE*, int32_t*);
    bool (*readReal)(FILE*, double*);
    bool (*readWord)(FILE*, char*);
};

// Reads the arguments the format names, in order, through the given readers. Stops at the
// first that cannot be read or at an unknown letter (KS_E_BAD_FORMAT_LETTER); returns how many
// were filled.
int32_t readArgs(FILE* stream, const char* format, va_list args, const ArgReaders& readers) {
    if (format == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    int32_t count = 0;
    for (const char* letter = format; *letter != '\0'; ++letter) {
        bool read = false;
        switch (*letter) {
            case 'd': case 'D':
                read = readers.readInt(stream, va_arg(args, int32_t*));
                break;
            case 'f': case 'F': {
                KsFixed* out = va_arg(args, KsFixed*);
                double value;
                read = readers.readReal(stream, &value);
                if (read) *out = ks::fixedFromReal(value);
                break;
            }
            case 's': case 'S':
                read = readers.readWord(stream, va_arg(args, char*));
                break;
            default:
                KsSetError(KS_E_BAD_FORMAT_LETTER, *letter);
                break;
        }
        if (!read) break;
        ++count;
    }
    return count;
}

}  // namespace

namespace ks {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

KsFixed fixedFromReal(double value) {
    const double product = value * 65536.0;
    if (!(product > -2147483649.0 && product < 2147483648.0)) return INT32_MIN;   // NaN too
    return static_cast<KsFixed>(product);   // truncates toward zero
}

bool writeInCLocale(FILE* stream, const char* format, ...) {
    const locale_t c = cLocale();
    const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : nullptr;
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stream, format, args);
    va_end(args);
    if (previous != static_cast<locale_t>(nullptr)) uselocale(previous);
    return written >= 0;
}

const char* formatFixed(KsFixed value, char (&text)[kFixedTextSize]) {
    const double real = value / 65536.0;
    const locale_t c = cLocale();
    const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : nullptr;
    for (int digits = 6; digits <= 16; ++digits) {
        std::snprintf(text, kFixedTextSize, "%.*f", digits, real);
        double back = 0;
        if (parseReal(text, &back) && fixedFromReal(back) == value) break;
    }
    if (previous != static_cast<locale_t>(nullptr)) uselocale(previous);
    return text;
}

bool parseInt(const char* text, int32_t* value) {
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *value = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
    return true;
}

bool parseReal(const char* text, double* value, const char** end) {
    char* stop = nullptr;
    const locale_t c = cLocale();
    const double d = c != static_cast<locale_t>(nullptr) ? strtod_l(text, &stop, c)
                                                         : std::strtod(text, &stop);
    if (end != nullptr) *end = stop;
    if (stop == text) return false;
    *value = d;
    return true;
}

}  // namespace ks

int32_t KsReadToken(FILE* stream, char* buffer, int32_t size) {
    if (stream == nullptr || buffer == nullptr || size < 1) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return KS_TOKEN_END_OF_FILE;
    }
    TokenSink sink{buffer, size};
    int c;
    do c = std::getc(stream);
    while (isLeadingBlank(c));

    if (c == '"') {
        // Quoted: up to the closing quote, which is consumed; a backslash stores the next
        // character as it is. A line end or the end of the input cuts the token short and is
        // left for the caller, even straight after a backslash, so a token never swallows
        // the newline that ends its statement.
        for (;;) {
            c = std::getc(stream);
            if (c == '\\') c = std::getc(stream);
            else if (c == '"') break;
            if (c == '\r' || c == '\n' || c == EOF) {
                if (c != EOF) std::ungetc(c, stream);
                break;
            }
            sink.put(c);
        }
    } else {
        while (c != EOF && !isSpace(c)) {
            sink.put(c);
            c = std::getc(stream);
        }
        if (c != EOF) std::ungetc(c, stream);
    }
    sink.finish();
    if (sink.length > 0) return KS_TOKEN_READ;
    return c == EOF ? KS_TOKEN_END_OF_FILE : KS_TOKEN_END_OF_LINE;
}

int32_t KsReadIntToken(FILE* stream, int32_t* value) {
    char token[ks::kNumberTokenSize];
    if (KsReadToken(stream, token, sizeof token) != KS_TOKEN_READ || token[0] == '#') return 0;
    return ks::parseInt(token, value) ? 1 : 0;
}

int32_t KsReadRealToken(FILE* stream, double* value) {
    char token[ks::kNumberTokenSize];
    if (KsReadToken(stream, token, sizeof token) != KS_TOKEN_READ || token[0] == '#') return 0;
    return ks::parseReal(token, value) ? 1 : 0;
}

// Line tokens: a word argument is read unless the line has ended.
int32_t KsReadArgs(FILE* stream, const char* format, ...) {
    static constexpr ArgReaders kLineReaders{
        [](FILE* s, int32_t* v) { return KsReadIntToken(s, v) != 0; },
        [](FILE* s, double* v) { return KsReadRealToken(s, v) != 0; },
        [](FILE* s, char* w) { return KsReadToken(s, w, ks::kWordArgSize) != KS_TOKEN_END_OF_LINE; },
    };
    va_list args;
    va_start(args, format);
    const int32_t count = readArgs(stream, format, args, kLineReaders);
    va_end(args);
    return count;
}

int32_t KsScanInt(FILE* stream, int32_t* value) {
    char token[ks::kScanTokenSize];
    if (!scanDataToken(stream, token)) return 0;
    return ks::parseInt(token, value) ? 1 : 0;
}

int32_t KsScanDouble(FILE* stream, double* value) {
    char token[ks::kScanTokenSize];
    while (scanDataToken(stream, token)) {
        if (ks::parseReal(token, value)) return 1;
    }
    return 0;
}

int32_t KsScanString(FILE* stream, char* buffer) {
    return scanDataToken(stream, buffer) ? 1 : 0;
}

// Shape-text tokens, across lines and past comments.
int32_t KsScanArgs(FILE* stream, const char* format, ...) {
    static constexpr ArgReaders kShapeTextReaders{
        [](FILE* s, int32_t* v) { return KsScanInt(s, v) != 0; },
        [](FILE* s, double* v) { return KsScanDouble(s, v) != 0; },
        [](FILE* s, char* w) { return KsScanString(s, w) != 0; },
    };
    va_list args;
    va_start(args, format);
    const int32_t count = readArgs(stream, format, args, kShapeTextReaders);
    va_end(args);
    return count;
}

char* KsLowerCaseString(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return text;
}
