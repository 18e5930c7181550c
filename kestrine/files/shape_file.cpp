// files/shape_file.cpp: shape files. A shape file holds one clump hierarchy as a big-endian
// binary body (after a header beginning "ABRH"), as a counted text body (two counts, then the
// records), or as a script; the reader tells them apart by their first bytes. Shapes are
// written as scripts: a regular file through a temporary file beside it that replaces it only
// when complete, other files (through links, with more names, pipes, devices) directly.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/draw_scope.h"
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

// The file a shape is written to: the name, or where its symbolic links lead.
struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

constexpr int kMaxLinks = 40;   // as many links in a row as the system itself follows

// Follows symbolic links from the name the way opening it would: a relative link is taken
// from the link's own directory. False for a loop of links or a name that cannot be looked at
// (a directory on the way missing or unreadable).
bool findTarget(const char* name, Target& target) {
    target.path = name;
    for (int links = 0;; ++links) {
        if (lstat(target.path.c_str(), &target.info) != 0) {
            target.exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return true;
        }
        if (links == kMaxLinks) return false;
        std::string link(static_cast<size_t>(target.info.st_size > 0 ? target.info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) return false;
        link.resize(static_cast<size_t>(length));
        const size_t slash = target.path.rfind('/');
        target.path = link[0] == '/' || slash == std::string::npos ? link : target.path.substr(0, slash + 1) + link;
    }
}

// Writes the model into a temporary file beside the target and renames it over the target.
bool replaceFile(const char* fileName, const Target& target, KsClump* clump) {
    std::string temporary = target.path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return false;
    }
    if (target.exists) {
        // Owner and group first: changing them clears the set-id bits the mode then restores.
        struct stat made;
        if (fstat(fd, &made) == 0 && (made.st_uid != target.info.st_uid || made.st_gid != target.info.st_gid) &&
            fchown(fd, target.info.st_uid, target.info.st_gid) != 0) {
            [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), target.info.st_gid);
        }
        fchmod(fd, target.info.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return false;
    }
    const bool written = KsWriteModel(clump, f) != nullptr;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.path.c_str()) != 0) {
        if (written) KsSetError(KS_E_WRITE_FAILED, fileName);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Writes all of the bytes to the descriptor. A pipe whose reader has gone reports a failed
// write instead of ending the program: the broken-pipe signal is held back while writing and
// one it raised is taken off again.
bool writeAll(int fd, const char* bytes, size_t size) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// Makes the whole text in memory, then opens the target for writing (a pipe waits there for
// its reader, as any writer to it does) and writes it.
bool writeInPlace(const char* fileName, const Target& target, KsClump* clump) {
    char* text = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&text, &size);
    if (memory == nullptr) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return false;
    }
    const bool written = KsWriteModel(clump, memory) != nullptr;
    const bool closed = std::fclose(memory) == 0;
    if (!written || !closed) {
        if (written) KsSetError(KS_E_OUT_OF_MEMORY);
        std::free(text);
        return false;
    }
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | (S_ISREG(target.info.st_mode) ? O_TRUNC : 0);
    int fd;
    do fd = open(target.path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        std::free(text);
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return false;
    }
    const bool ok = writeAll(fd, text, size);
    std::free(text);
    if (!(close(fd) == 0 && ok)) {
        KsSetError(KS_E_WRITE_FAILED, fileName);
        return false;
    }
    return true;
}

}  // namespace

// The found name is copied first: a script's includes look up names of their own, which
// overwrite the shared search result.
KsClump* KsReadShape(const char* name) {
    if (name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseNewClump()) return nullptr;   // its clumps would join the default scene while drawn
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
    if (ks::refuseNewClump()) return nullptr;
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

// Symbolic links are followed to the file they name, which is written (a link left dangling
// names the file to create). A regular file with one name is replaced through a temporary file
// beside it, which takes the old file's permissions (and owner, where the system allows), so a
// failed write keeps the old file whole. A file with more names, or anything that is not a
// regular file (a pipe, a device), is written into directly, so every name and the kind of file
// stay; its text is made whole in memory first, so only a failure while the bytes go out (a
// full disk) can leave such a file cut short.
int32_t KsWriteShape(const char* fileName, KsClump* clump) {
    if (fileName == nullptr || clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    Target target;
    if (!findTarget(fileName, target)) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);
        return 0;
    }
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        KsSetError(KS_E_CANNOT_OPEN, fileName);   // write-protected: not replaced behind its back
        return 0;
    }
    const bool replace = !target.exists || (S_ISREG(target.info.st_mode) && target.info.st_nlink == 1);
    return (replace ? replaceFile(fileName, target, clump) : writeInPlace(fileName, target, clump)) ? -1 : 0;
}
