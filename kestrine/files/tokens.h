// files/tokens.h: the token readers shared by the script reader and the counted text form of
// shape files. Two families read from an open standard-library stream:
//  - line tokens (KsReadToken and the typed readers built on it): blank-separated words that
//    never cross a newline; the character that ends a token is pushed back, so a reader that
//    runs past its last argument keeps seeing the end of the line;
//  - shape-text tokens (KsScan...): whitespace-separated words that may be spread over lines,
//    with "#" tokens starting a comment that runs to the end of its line.
#ifndef KESTRINE_FILES_TOKENS_H
#define KESTRINE_FILES_TOKENS_H

#include <cstdint>
#include <cstdio>
#include <locale.h>

#include "kestrine.h"

enum KsTokenResult : int32_t {
    KS_TOKEN_END_OF_FILE = -1,          // no token before the end of the input
    KS_TOKEN_END_OF_LINE = 0,           // no token before the end of the line (or "")
    KS_TOKEN_READ = 1,                  // a non-empty token was stored
};

// One token into buffer (at most size - 1 characters kept, always terminated).
int32_t KsReadToken(FILE* stream, char* buffer, int32_t size);
// A token read as a decimal integer; 1 when a number was stored, else 0.
int32_t KsReadIntToken(FILE* stream, int32_t* value);
// A token read as a real; 1 when a number was stored, else 0.
int32_t KsReadRealToken(FILE* stream, double* value);
// One argument per letter of format ("d" int32_t*, "f" KsFixed*, "s" char[100]); the count
// read before the first that was not. An unknown letter raises KS_E_BAD_FORMAT_LETTER.
int32_t KsReadArgs(FILE* stream, const char* format, ...);

// Shape-text readers: 1 when a value was stored, 0 at the end of the input (KsScanInt also
// 0 for a token that is not a number, which it consumes).
int32_t KsScanInt(FILE* stream, int32_t* value);
int32_t KsScanDouble(FILE* stream, double* value);   // skips tokens that are not numbers
int32_t KsScanString(FILE* stream, char* buffer);    // buffer of at least 251 bytes
int32_t KsScanArgs(FILE* stream, const char* format, ...);   // as KsReadArgs

char* KsLowerCaseString(char* text);   // "A".."Z" lowered in place; returns text

namespace ks {

constexpr int32_t kNumberTokenSize = 256;   // buffer of the typed line-token readers
constexpr int32_t kWordArgSize = 100;       // buffer of an "s" argument
constexpr int32_t kScanTokenSize = 251;     // shape-text token: at most 250 characters

// A real as 16.16: value x 65536 truncated toward zero; a product outside the int32 range
// (or not a number) gives 0x80000000.
KsFixed fixedFromReal(double value);

// fprintf in the C locale, so that numbers are written as the readers read them; false when
// the write failed.
bool writeInCLocale(FILE* stream, const char* format, ...);

// Text for a 16.16 value that reads back to the same value through fixedFromReal: "%f" when
// that is exact, otherwise as many more decimals as it takes (every value is exact at 16).
constexpr int32_t kFixedTextSize = 40;
const char* formatFixed(KsFixed value, char (&text)[kFixedTextSize]);

// Reads "%d" / "%lf" from the start of text in the C locale, ignoring any tail; false when
// text does not start with a number. Integers beyond the int32 range saturate. end, when
// given, receives the first character after the number.
bool parseInt(const char* text, int32_t* value);
bool parseReal(const char* text, double* value, const char** end = nullptr);

// The "C" locale, for conversions that must not follow the application's locale; null in the
// unlikely case that it cannot be made.
locale_t cLocale();

}  // namespace ks

#endif
