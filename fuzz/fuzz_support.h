// fuzz/fuzz_support.h: what every fuzz target shares: the library opened once on the null
// device, a private directory for the input file, and the shape search path through it.
#ifndef KESTRINE_FUZZ_SUPPORT_H
#define KESTRINE_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrine.h"

namespace ks_fuzz {

// A directory of this process's own, made once; files the targets write live there.
inline const std::string& workDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kestrine-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return dir;
}

// Writes the input to a file of the work directory; returns its full name.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
    const std::string path = workDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Opens the library on the null device, with the work directory first on the shape path and
// then the directories named by KESTRINE_FUZZ_DATA (";"-separated), where includes and
// textures of the inputs are found.
inline void openLibrary() {
    if (KsOpen("NullDevice", nullptr) != -1) std::abort();
    std::string path = workDir();
    if (const char* data = std::getenv("KESTRINE_FUZZ_DATA")) path += std::string(";") + data;
    KsSetShapePath(path.c_str(), 1);
    KsGetAndClearError();
}

}  // namespace ks_fuzz

#endif
