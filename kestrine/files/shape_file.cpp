// files/shape_file.cpp: shape files. A shape file holds one clump hierarchy as a big-endian
// binary body (after a header beginning "ABRH"), as a counted text body (two counts, then the
// records), or as a script; the reader tells them apart by their first bytes. Shapes are
// written as scripts, to a temporary file beside the target that replaces it only when
// complete.
#include <cstdio>
#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/shape_stream.h"
#include "files/byte_order.h"
#include "files/script_state.h"
#include "files/tokens.h"
#include "kestrine.h"

namespace {

constexpr int32_t kNameSize = 512;
constexpr int32_t kOldHeaderBytes = 12;
constexpr int32_t kHeaderBytes = 16;

// Opens a regular file only: a directory, device or pipe named as a shape is refused.
FILE* openRegular(const char* name, const char* mode) {
    FILE* f = std::fopen(name, mode);
    if (f == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f != nullptr) std::fclose(f);
    }
};

// The form of a found file: -1 when its first word could not be read, 1 for the binary form,
// 0 for a text form (or a file that could not be opened as binary: the text open reports it).
int32_t binaryForm(const char* name) {
    FILE* f = openRegular(name, "rb");
    if (f == nullptr) return 0;
    int32_t word = 0;
    const int32_t read = KsReadBigEndian(f, &word, 4, 4);
    std::fclose(f);
    if (read == 0) return -1;   // KsReadBigEndian raised KS_E_READ_FAILED
    return read == 4 && word == KS_SHAPE_MAGIC ? 1 : 0;
}

KsClump* readTextForms(const char* name) {
    FileCloser file{openRegular(name, "r")};
    if (file.f == nullptr) {
        KsSetError(KS_E_CANNOT_OPEN, name);
        return nullptr;
    }
    int32_t nv = -1, np = -1;
    const int32_t counts = KsScanArgs(file.f, "dd", &nv, &np);
    if (counts >= 1 && nv != -1 && np != -1) {
        KsVertexArray* array = KsReadVertexArrayText(file.f, nv);
        return array != nullptr ? KsReadClumpText(file.f, array, np) : nullptr;
    }
    std::rewind(file.f);
    return KsReadScript(file.f);
}

}  // namespace

// The found name is copied first: a script's includes look up names of their own, which
// overwrite the shared search result.
KsClump* KsReadShape(const char* name) {
    if (name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    const char* found = KsFindShapeFile(name);
    if (found == nullptr) {
        KsSetError(KS_E_FILE_NOT_FOUND, name);
        return nullptr;
    }
    char path[kNameSize];
    std::memcpy(path, found, std::strlen(found) + 1);
    const ks::BulkBuildScope keepBuild(ks::scriptReaderState().bulkBuildFlag);
    switch (binaryForm(path)) {
        case -1: return nullptr;
        case 1: return KsReadBinaryShape(path);
        default: return readTextForms(path);
    }
}

// The whole header must be there: an old 12-byte one, or 16 bytes whose last word carries
// the version tag and two digits.
KsClump* KsReadBinaryShape(const char* fileName) {
    if (fileName == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    FileCloser file{openRegular(fileName, "rb")};
    if (file.f == nullptr) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return nullptr;
    }
    int32_t header[4] = {};
    const int32_t read = KsReadBigEndian(file.f, header, kHeaderBytes, 4);
    if (read < kOldHeaderBytes) {
        if (read > 0) KsSetError(KS_E_READ_FAILED);
        return nullptr;
    }
    int32_t format = -1;
    const auto version = static_cast<uint32_t>(header[3]);
    if (read == kHeaderBytes && (version >> 16) == static_cast<uint32_t>(KS_SHAPE_VERSION_TAG)) {
        const int32_t d1 = static_cast<int32_t>((version >> 8) & 0xFF) - '0';
        const int32_t d2 = static_cast<int32_t>(version & 0xFF) - '0';
        format = d1 * 256 + d2;
    } else if (std::fseek(file.f, kOldHeaderBytes, SEEK_SET) != 0) {
        KsSetError(KS_E_READ_FAILED);
        return nullptr;
    }
    KsVertexArray* array = KsReadVertexArrayBinary(file.f, header[1], format);
    if (array == nullptr) return nullptr;
    return KsReadClumpBinary(file.f, array, header[2], format);
}

int32_t KsWriteShape(const char* fileName, KsClump* clump) {
    if (fileName == nullptr || clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    // A temporary file beside the target, so the rename never crosses file systems.
    const size_t length = std::strlen(fileName);
    constexpr char kSuffix[] = ".XXXXXX";
    if (length + sizeof kSuffix > static_cast<size_t>(kNameSize)) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return 0;
    }
    char temporary[kNameSize];
    std::memcpy(temporary, fileName, length);
    std::memcpy(temporary + length, kSuffix, sizeof kSuffix);
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return 0;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(temporary);
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return 0;
    }
    const bool written = KsWriteModel(clump, f) != nullptr;
    const bool closed = std::fclose(f) == 0;
    if (written && !closed) KsSetError(KS_E_WRITE_FAILED, fileName);
    if (!written || !closed || std::rename(temporary, fileName) != 0) {
        if (written && closed) KsSetError(KS_E_WRITE_FAILED, fileName);
        unlink(temporary);
        return 0;
    }
    return -1;
}
