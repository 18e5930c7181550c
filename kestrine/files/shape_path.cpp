// files/shape_path.cpp: the shape search path and the file-name helpers. The path is one
// ";"-separated list of directories in a 1024-byte buffer; lookups leave their result in one
// 512-byte buffer, which the next lookup overwrites. "/" and "\" both separate directories in
// the names given; names are joined, and handed back, with "/". What does not fit a buffer is
// refused, never cut into another name.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/memory.h"
#include "kestrine.h"

namespace {

constexpr int32_t kPathSize = 1024;
constexpr int32_t kResultSize = 512;
constexpr char kListSeparator = ';';

char gShapePath[kPathSize] = "";
char gSearchResult[kResultSize] = "";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A readable regular file: directories, devices and pipes are never taken for shape or image
// files (reading one could block for ever or never end).
bool isReadableFile(const char* path) {
    struct stat info;
    return access(path, R_OK) == 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Copies text into out (size bytes) with every "\" turned into "/"; false when it does not fit.
bool copyPath(char* out, int32_t size, const char* text) {
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(size)) return false;
    for (size_t i = 0; i <= length; ++i) out[i] = text[i] == '\\' ? '/' : text[i];
    return true;
}

// Where the file-name part of a path starts: after the last separator, else after a leading
// drive ("C:"), else at the start.
const char* baseNameStart(const char* path) {
    const char* start = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (isSeparator(*p)) start = p + 1;
    }
    if (start == path && path[0] != '\0' && path[1] == ':') start = path + 2;
    return start;
}

}  // namespace

int32_t KsSetShapePath(const char* text, int32_t mode) {
    if (text == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (gShapePath[0] == '\0') mode = 1;
    const size_t current = std::strlen(gShapePath);
    const size_t added = std::strlen(text);
    switch (mode) {
        case 1:   // at most 1023 characters, as an edit may reach
            if (added >= kPathSize) {
                KsSetError(KS_E_PATH_TOO_LONG);
                return 0;
            }
            std::memcpy(gShapePath, text, added + 1);
            return -1;
        case 2:
        case 3: {
            if (current + added + 1 >= kPathSize) {
                KsSetError(KS_E_PATH_TOO_LONG);
                return 0;
            }
            if (mode == 3) {
                gShapePath[current] = kListSeparator;
                std::memcpy(gShapePath + current + 1, text, added + 1);
                return -1;
            }
            auto* old = static_cast<char*>(ks::allocate(current + 1));
            if (old == nullptr) return 0;
            std::memcpy(old, gShapePath, current + 1);
            std::memcpy(gShapePath, text, added);
            gShapePath[added] = kListSeparator;
            std::memcpy(gShapePath + added + 1, old, current + 1);
            ks::release(old);
            return -1;
        }
        default:
            KsSetError(KS_E_BAD_MODE, mode);
            return 0;
    }
}

char* KsGetShapePath(char* buffer) {
    if (buffer == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    std::memcpy(buffer, gShapePath, std::strlen(gShapePath) + 1);
    return buffer;
}

// Entries are taken in order. An empty entry (a ";" first or two in a row) ends the search;
// at the end of the list after a ";" the last entry is tried once more.
int32_t KsSearchShapePath(const char* list, const char* name, char* result) {
    if (list == nullptr || name == nullptr || result == nullptr) return 0;
    char directory[kResultSize] = "";
    bool haveDirectory = false;
    for (const char* p = list;;) {
        if (*p == kListSeparator) return 0;
        if (*p != '\0') {
            const char* end = std::strchr(p, kListSeparator);
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            haveDirectory = length < sizeof directory;
            if (haveDirectory) {
                std::memcpy(directory, p, length);
                directory[length] = '\0';
            }
        }
        char joined[kResultSize];
        if (haveDirectory && KsJoinPath(joined, kResultSize, directory, name) != nullptr &&
            isReadableFile(joined)) {
            std::memcpy(result, joined, std::strlen(joined) + 1);
            return -1;
        }
        const char* next = std::strchr(p, kListSeparator);
        if (next == nullptr) return 0;
        p = next + 1;
    }
}

const char* KsFindShapeFile(const char* name) {
    if (name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (KsIsAbsolutePath(name)) {
        char path[kResultSize];
        if (!copyPath(path, kResultSize, name) || !isReadableFile(path)) return nullptr;
        std::memcpy(gSearchResult, path, std::strlen(path) + 1);
        return gSearchResult;
    }
    return KsSearchShapePath(gShapePath, name, gSearchResult) != 0 ? gSearchResult : nullptr;
}

int32_t KsIsFileAccessible(const char* path, int32_t mode) {
    if (path == nullptr) return -1;
    return access(path, mode == 2 ? W_OK : R_OK) == 0 ? 0 : -1;
}

int32_t KsIsAbsolutePath(const char* name) {
    if (name == nullptr) return 0;
    if (isSeparator(name[0])) return 1;
    const char c = name[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':' ? 1 : 0;
}

char* KsJoinPath(char* out, int32_t size, const char* directory, const char* name) {
    if (out == nullptr || directory == nullptr || name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    const size_t d = std::strlen(directory);
    const size_t n = std::strlen(name);
    if (size <= 0 || d + 1 + n >= static_cast<size_t>(size)) return nullptr;
    for (size_t i = 0; i < d; ++i) out[i] = directory[i] == '\\' ? '/' : directory[i];
    out[d] = '/';
    for (size_t i = 0; i <= n; ++i) out[d + 1 + i] = name[i] == '\\' ? '/' : name[i];
    return out;
}

char* KsAddFileExtension(const char* name, const char* extension, char* out, int32_t size) {
    if (name == nullptr || extension == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (extension[0] != '\0' && std::strchr(baseNameStart(name), extension[0]) != nullptr) return nullptr;
    const size_t n = std::strlen(name);
    const size_t e = std::strlen(extension);
    if (size <= 0 || n + e >= static_cast<size_t>(size)) {
        KsSetError(KS_E_PATH_TOO_LONG);
        return nullptr;
    }
    std::memcpy(out, name, n);
    std::memcpy(out + n, extension, e + 1);
    return out;
}

char* KsGetBaseName(const char* path, char* out, int32_t size) {
    if (path == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    const char* start = baseNameStart(path);
    const char* dot = std::strrchr(path, '.');
    const char* end = dot != nullptr && dot >= start ? dot : path + std::strlen(path);
    const size_t length = static_cast<size_t>(end - start);
    if (size <= 0 || length >= static_cast<size_t>(size)) {
        KsSetError(KS_E_PATH_TOO_LONG);
        return nullptr;
    }
    std::memcpy(out, start, length);
    out[length] = '\0';
    return out + length;
}

int32_t KsNamesEqualNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y) return 0;
    }
    return *a == '\0' && *b == '\0' ? 1 : 0;
}
