// demos/common/demo_common.cpp: the demo programs' helper routines (see demo_common.h).
#include "demo_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform.h"

namespace {

constexpr size_t kProgramPathBuffer = 128;     // the set-up's copy of the program path
constexpr size_t kFolderEntryRoom = 8;         // "TEXTURES", appended to the folder part

int gFolderHandle = -1;                        // the folder an alias names; open for good
std::string gAliasPath;

// Whether the set-up takes the path as it is: the path, and its folder part followed by
// "TEXTURES", each fit its program-path buffer.
bool fitsProgramPathBuffer(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return path.size() < kProgramPathBuffer &&
           (cut == std::string::npos || cut + 1 + kFolderEntryRoom < kProgramPathBuffer);
}

// A whole number of pixels as 16.16, computed without signed overflow.
int32_t toFixed(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }

void plotPixel(uint8_t* pixels, int32_t stride, int32_t depth, int32_t column, int32_t row,
               int32_t colour) {
    uint8_t* at = pixels + static_cast<intptr_t>(row) * stride;
    if (depth == 8) {
        at[column] = static_cast<uint8_t>(colour);
    } else {
        at[2 * column] = static_cast<uint8_t>(colour);
        at[2 * column + 1] = static_cast<uint8_t>(colour >> 8);
    }
}

}  // namespace

int DrawChar(int x, int y, char ch, int colour) {
    KsDosCharBlock block{x, y, static_cast<unsigned char>(ch), colour};
    return KsControlDevice(KS_CONTROL_DRAW_CHAR, 0, &block);
}

int HidePointer(void) { return KsControlDevice(KS_CONTROL_HIDE_POINTER, 0, nullptr); }

void ReadMouse(int* x, int* y, int* buttons) {
    KsDosMouseBlock block{0, 0, 0};
    KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &block);
    *x = block.x;
    *y = block.y;
    *buttons = block.buttons;
}

void* MakeMonoImage(const uint8_t* bits, int width, int height, int colour, void* buffer) {
    KsDosBitmapBlock block{bits, width, height, colour, 0, buffer};
    KsControlDevice(KS_CONTROL_EXPAND_BITMAP, 0, &block);
    return block.buffer;
}

void* MakePatternImage(const char* pattern, int width, int height, int colourA, int colourB,
                       void* buffer) {
    KsDosPatternBlock block{pattern, width, height, colourA, colourB, buffer};
    KsControlDevice(KS_CONTROL_EXPAND_PATTERN, 0, &block);
    return block.buffer;
}

int SetMouseRange(int x1, int y1, int x2, int y2) {
    KsRect rect{x1, y1, x2 - x1, y2 - y1};
    return KsControlDevice(KS_CONTROL_SET_MOUSE_RANGE, 0, &rect);
}

int SetPointerClip(int x1, int y1, int x2, int y2) {
    KsRect rect{x1, y1, x2 - x1, y2 - y1};
    return KsControlDevice(KS_CONTROL_SET_POINTER_CLIP, 0, &rect);
}

int SetPointerImage(int hotX, int hotY, int width, int height, const void* pixels) {
    KsDosPointerBlock block{hotX, hotY, width, height, pixels};
    return KsControlDevice(KS_CONTROL_SET_POINTER, 0, &block);
}

void DrawString(int x, int y, const char* text, int colour) {
    for (; *text != '\0'; ++text, x += 8) DrawChar(x, y, *text, colour);
}

// A 16.16 DDA from the first end. The first end must lie inside the raster; the second is
// trusted to lie inside or on the right or bottom border, which the two border rules pull
// in. Pixels that still fall outside the raster (a border pixel the rules keep, or a second
// end the caller placed further out) are skipped, so the raster is never written outside.
void DrawLine(KsCamera* camera, int x1, int y1, int x2, int y2, int colour) {
    const KsImage* raster = KsGetCameraRaster(camera);
    const int32_t w = KsGetImageWidth(raster), h = KsGetImageHeight(raster);
    const int32_t depth = KsGetImageDepth(raster), stride = KsGetImageStride(raster);
    uint8_t* pixels = KsGetImagePixels(raster);
    if (pixels == nullptr || x1 < 0 || x1 >= w || y1 < 0 || y1 >= h) return;

    int32_t xa = toFixed(x1), ya = toFixed(y1), xb = toFixed(x2), yb = toFixed(y2);
    const int32_t wf = toFixed(w), hf = toFixed(h);
    if (xb < xa) {
        std::swap(xa, xb);
        std::swap(ya, yb);
    }
    // Right border: a line ending on x = W that is steeper than 45 degrees ends one column in.
    if (xb == wf) {
        if (xa == wf) return;
        if (std::abs(int64_t{yb} - ya) > int64_t{wf} - xa) xb = wf - KS_FIXED_ONE;
    }
    // Bottom border, on the ends as the right border left them.
    if (ya == hf || yb == hf) {
        if (ya == yb) return;
        if (ya == hf) ya = hf - KS_FIXED_ONE;
        else if (int64_t{yb} - ya < int64_t{xb} - xa) yb = hf - KS_FIXED_ONE;
    }
    const int64_t dx = int64_t{xb} - xa, dy = int64_t{yb} - ya;
    const int64_t n = std::max(dx >> 16, (dy < 0 ? -dy : dy) >> 16);
    if (n > 0x7FFF) return;             // a second end no raster reaches
    int32_t sx = 0, sy = 0;
    if (n > 0) {
        sx = KsFixedDiv(static_cast<KsFixed>(dx), toFixed(static_cast<int32_t>(n)));
        sy = KsFixedDiv(static_cast<KsFixed>(dy), toFixed(static_cast<int32_t>(n)));
    }
    int32_t x = xa, y = ya;
    for (int64_t i = 0; i <= n; ++i) {
        const int32_t column = x >> 16, row = y >> 16;
        if (column >= 0 && column < w && row >= 0 && row < h)
            plotPixel(pixels, stride, depth, column, row, colour);
        x += sx;
        y += sy;
    }
}

uint32_t ReadTimeMs(void) {
    PlatRegs r{};
    r.eax = 0x0000;
    PlatIntCall(0x1A, &r, &r, nullptr);
    const uint32_t ticks = ((r.ecx & 0xFFFFu) << 16) | (r.edx & 0xFFFFu);
    return ticks * 55u;
}

int PollKey(void) {
    PlatRegs r{};
    r.eax = 0x0600;
    r.edx = 0xFF;
    PlatIntCall(0x21, &r, &r, nullptr);
    if ((r.flags & PLAT_FLAG_ZERO) != 0) return 0;
    const int code = static_cast<int>(r.eax & 0xFF);
    if (code != 0) return code;
    // The first code of an extended key: its second code comes with the next call.
    PlatRegs second{};
    second.eax = 0x0600;
    second.edx = 0xFF;
    PlatIntCall(0x21, &second, &second, nullptr);
    if ((second.flags & PLAT_FLAG_ZERO) != 0) return 0x80;
    return static_cast<int>(second.eax & 0xFF) | 0x80;
}

int ReadShiftState(void) {
    PlatRegs r{};
    r.eax = 0x0200;
    PlatIntCall(0x16, &r, &r, nullptr);
    return static_cast<int>(r.eax & 0xFF);
}

// The texts both programs print when the library cannot open, by the DOS device's status word.
void PrintOpenFailure(int32_t status) {
    std::fputs("Unable to access kestrine!!\n", stdout);
    switch (status) {
        case KS_DOS_STATUS_MODE_FAILED:
            std::fputs("The installed VESA card is unable to switch to the resolution", stdout);
            std::fputs(" requested.\n", stdout);
            std::fputs("Either install a different video adapter or use a ", stdout);
            std::fputs("supported video mode.", stdout);
            break;
        case KS_DOS_STATUS_NO_VESA:
            std::fputs("A VESA bios is unavailable on this machine.\n", stdout);
            std::fputs("Either use a VESA compatible Video Adapter or install a ", stdout);
            std::fputs("VESA bios emulation TSR.\n", stdout);
            break;
        case KS_DOS_STATUS_OLD_VESA:
            std::fputs("The VESA bios on this machine is not of high enough version ", stdout);
            std::fputs("to function\ncorrectly with Kestrine. Use a version 1.0 or", stdout);
            std::fputs(" higher VESA bios or TSR.\n", stdout);
            break;
        case KS_DOS_STATUS_NO_MOUSE:
            std::fputs("No Microsoft compatible mouse driver present.\n", stdout);
            std::fputs("Install a microsoft compatible mouse driver and try again.\n", stdout);
            break;
        default:
            std::fputs("Unknown Error !!!!!!!!!!!!!!!\n", stdout);
            break;
    }
}

// The folder is opened once and named through the process's descriptor table: the kernel
// resolves "/proc/self/fd/N/TEXTURES/x" to the file in that folder whatever its path's length,
// while the library's search buffers hold only a few hundred characters.
char* DemoProgramPath(char* programPath) {
    if (programPath == nullptr) return programPath;
    const std::string path = programPath;
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || fitsProgramPathBuffer(path)) return programPath;
    std::string folder = path.substr(0, cut + 1);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const int handle = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return programPath;
    const std::string alias = "/proc/self/fd/" + std::to_string(handle) + "/";
    struct stat viaAlias{}, viaHandle{};
    if (stat(alias.c_str(), &viaAlias) != 0 || fstat(handle, &viaHandle) != 0 ||
        viaAlias.st_dev != viaHandle.st_dev || viaAlias.st_ino != viaHandle.st_ino) {
        close(handle);                         // no /proc: the path as it is
        return programPath;
    }
    if (gFolderHandle >= 0) close(gFolderHandle);
    gFolderHandle = handle;
    const std::string named = alias + path.substr(cut + 1);
    gAliasPath = fitsProgramPathBuffer(named) ? named : alias;
    return gAliasPath.data();
}
