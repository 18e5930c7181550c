// devices/dos_device.cpp: the DOS device, "DOS" and "DOSMOUSE": puts the library's rasters on
// a VGA or VESA screen. Owns the device state: the settings that survive a close (palette
// gamma, ramp length), the mode text of the current open and the mode that was set, and the
// raster driver entries the device calls on. The open takes its settings from its options or
// from DOSKS.INI, sets the mode (with the mouse first for "DOSMOUSE"), opens the raster driver
// on the same table, loads the palette, installs its own entries and makes the pointer; the
// close undoes it all.
//
// DOSKS.INI is found as KSHOME (default "./") joined with "DOSKS.INI", built without a fixed
// buffer; only a regular file is read. Lines ending in "\r\n" read as if the "\r" were not
// there, a line longer than 255 characters is one line that nothing recognises, and numbers
// saturate at the 32-bit range. An open that fails after the mouse handler went in or the
// mode was touched removes the handler, returns to text mode and releases what it made; when
// the library's open fails after this one succeeded, the library closes the device.
#include "devices/dos_device.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/device.h"
#include "core/memory.h"
#include "devices/dos_control.h"
#include "devices/dos_mouse.h"
#include "devices/dos_palette_text.h"
#include "devices/dos_present.h"
#include "devices/dos_sprite.h"
#include "raster/driver.h"
#include "raster/palette.h"

namespace {

constexpr char kDefaultModeText[] = "320x200x8x1";
constexpr size_t kLineRoom = 256;              // a line holds at most 255 characters
constexpr KsFixed kGammaOn = 0x14CCC;          // 1.3
constexpr KsFixed kGammaOff = 0x10000;

KsDosDeviceState gDevice = [] {
    KsDosDeviceState s{};
    s.gammaOn = 0;
    s.rampLength = 23;
    return s;
}();

// Settings gathered from the options or the file, turned into the mode text at the end.
struct ModeNumbers {
    int32_t width = 320, height = 200, depth = 8, buffers = 1;
};

// "%ix%ix%ix%i" into the 20 characters of the mode text. Numbers too long for it leave a text
// that names no mode: any text above 14 characters is refused by the mode lookup.
void formatModeText(const ModeNumbers& m) {
    std::snprintf(gDevice.modeText, sizeof gDevice.modeText, "%ix%ix%ix%i", m.width, m.height,
                  m.depth, m.buffers);
}

bool startsWithNoCase(const char* text, const char* key) {
    for (; *key != '\0'; ++text, ++key) {
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*key)))
            return false;
    }
    return true;
}

// The leading number of a value as the standard integer conversion reads it (blanks and a
// sign first, 0 without digits), saturated at the 32-bit range.
int32_t valueNumber(const char* value) {
    errno = 0;
    const long n = std::strtol(value, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// The configuration file's name: the directory, a separator unless it ends in one (an empty
// directory included; a final "\\" counts as one and is written "/"), then the file name.
std::string configPath() {
    const char* home = std::getenv("KSHOME");
    std::string path = home != nullptr ? home : "./";
    if (!path.empty() && path.back() == '\\') path.back() = '/';
    if (path.empty() || path.back() != '/') path += '/';
    return path + "DOSKS.INI";
}

std::FILE* openConfig() {
    const std::string path = configPath();
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return std::fopen(path.c_str(), "r");
}

// Reads one line, its newline included when it has one, in pieces of the line room; "\r\n"
// reads as "\n". False at the end of the file.
bool readLine(std::FILE* file, std::string& line) {
    line.clear();
    char piece[kLineRoom];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
        line += piece;
        if (!line.empty() && line.back() == '\n') break;
    }
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
        line.pop_back();
        line.back() = '\n';
    }
    return !line.empty();
}

// Reports a line nothing recognised (given with its newline), after the header the first time.
void report(const std::string& line, bool& reported) {
    if (!reported) std::printf("\n\nParsing DOSKS.INI for control information.\n\n");
    std::printf("Parsing error \"%s\" ignored.\n", line.substr(0, line.size() - 1).c_str());
    reported = true;
}

void writeStatus(int32_t status) {
    if (gDevice.statusOut != nullptr) *gDevice.statusOut = status;
}

// Undoes the display set-up after a later failure: the handler out, text mode back.
void undoDisplay(bool mouseInstalled, bool modeTouched) {
    if (mouseInstalled) KsDosResetMouse();
    if (modeTouched) KsDosRestoreTextMode(&gDevice.currentMode);
}

void loadPalette() {
    const int32_t base = ks::rasterState().rampBase;
    const int32_t entries = ks::rasterState().rampEntries;
    if (entries < 1 || base + entries > 256) return;
    uint8_t* buffer = ks::dosPaletteBuffer() + 3 * base;
    for (int32_t e = 0; e < entries; ++e) {
        buffer[3 * e] = KsRasterPalette.red[e] >> 2;
        buffer[3 * e + 1] = KsRasterPalette.green[e] >> 2;
        buffer[3 * e + 2] = KsRasterPalette.blue[e] >> 2;
    }
    KsDosWritePalette(buffer, base, entries);
}

// Runs a step whose failure does not fail the open: whatever it raises is dropped and the
// code pending before it stays.
template <class Step>
void withoutRaisedError(Step&& step) {
    const int32_t pending = KsGetError() != 0 ? KsGetRawError() : 0;
    KsGetAndClearError();
    step();
    KsGetAndClearError();
    if (pending != 0) KsRestoreError(pending);
}

int32_t pixelOf(KsFixed r, KsFixed g, KsFixed b) {
    KsColor c{r, g, b};
    return KsDosControl(KS_CONTROL_RGB_TO_PIXEL, 0, &c);
}

}  // namespace

namespace ks {

KsDosDeviceState& dosDevice() { return gDevice; }

}  // namespace ks

KsDeviceOpenRoutine KsDosFindDevice(const char* name) {
    if (name == nullptr) return nullptr;
    auto same = [name](const char* wanted) {
        return std::strlen(name) == std::strlen(wanted) && startsWithNoCase(name, wanted);
    };
    if (same("DOS")) {
        gDevice.mouseWanted = 0;
        return KsDosOpenDevice;
    }
    if (same("DOSMOUSE")) {
        gDevice.mouseWanted = -1;
        return KsDosOpenDevice;
    }
    return nullptr;
}

int32_t KsDosOpenDevice(KsDeviceTable* table, void* deviceArgument, int32_t count,
                        KsOpenOption* options) {
    if (table == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    gDevice.statusOut = static_cast<int32_t*>(deviceArgument);
    std::snprintf(gDevice.modeText, sizeof gDevice.modeText, "%s", kDefaultModeText);
    if (count > 0) KsDosApplyOptions(count, options);
    else KsDosReadConfig();

    if (KsDosOpenDisplay(table) == 0) return 0;
    const KsDosMode& mode = gDevice.currentMode;
    gDevice.paletteMode = mode.depth == 8 ? 1 : 0;
    gDevice.storageDepth = mode.depth == 15 ? 16 : mode.depth;
    ks::rasterState().rampBase = 1;         // palette index 0 stays outside the ramps
    ks::dosDisplay().font = kKsDosFont;
    withoutRaisedError(KsDosAllocGlyphBuffer);   // a failure only means that text draws nothing
    KsSetGamma(gDevice.gammaOn != 0 ? kGammaOn : kGammaOff);
    if (KsRasterOpen(table, mode.width, mode.height, gDevice.storageDepth, gDevice.rampLength) == 0) {
        undoDisplay(gDevice.mouseWanted != 0, true);
        KsDosFreeGlyphBuffer();
        KsRasterClose();
        return 0;
    }
    if (gDevice.paletteMode != 0) loadPalette();

    table->isFrontFacing = KsRasterFacingTest;
    table->createCamera = KsDosCreateCamera;
    table->destroyCamera = KsDosDestroyCamera;
    table->showRect = KsDosShowRect;
    table->close = KsDosCloseDevice;
    table->endUpdate = KsDosDoNothing;
    gDevice.savedQuery = table->query;
    table->query = KsDosQuery;
    gDevice.savedControl = KsDosDoNothingControl;
    table->control = KsDosControl;
    gDevice.savedBeginUpdate = table->beginUpdate;
    table->beginUpdate = KsDosBeginUpdate;

    // The default pointer: a black outline and a white body. Its pixels are made anew for
    // this mode's pixel size, and a pointer that cannot be made is simply not drawn.
    ks::dosPointer() = KsDosPointer{};
    ks::release(gDevice.defaultPointerPixels);
    gDevice.defaultPointerPixels = nullptr;
    const int32_t black = pixelOf(0, 0, 0);
    const int32_t white = pixelOf(KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE);
    withoutRaisedError([=] { KsDosCreatePointer(0, 0, black, white); });
    return -1;
}

void KsDosApplyOptions(int32_t count, KsOpenOption* options) {
    ModeNumbers m;
    for (int32_t i = 0; options != nullptr && i < count; ++i) {
        KsOpenOption& o = options[i];
        switch (o.code) {
            case KS_DOS_OPTION_GAMMA: gDevice.gammaOn = o.value; break;
            case KS_DOS_OPTION_RAMP_LENGTH:
                if (o.value >= 10 && o.value <= 23) gDevice.rampLength = o.value;
                break;
            case KS_DOS_OPTION_WIDTH: m.width = o.value; break;
            case KS_DOS_OPTION_HEIGHT: m.height = o.value; break;
            case KS_DOS_OPTION_DEPTH: m.depth = o.value; break;
            case KS_DOS_OPTION_BUFFERS: m.buffers = o.value; break;
            default: continue;
        }
        o.code = KS_OPTION_TAKEN;
    }
    formatModeText(m);
}

const char* KsDosSkipToValue(const char* line) {
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr) return line + std::strlen(line);
    const char* value = equals + 1;
    while (*value == ' ') ++value;
    return value;
}

void KsDosReadConfig(void) {
    std::FILE* file = openConfig();
    if (file == nullptr) return;
    ModeNumbers m;
    bool reported = false;
    bool width = false, height = false, depth = false;
    std::string text;
    while (readLine(file, text)) {
        const char* line = text.c_str();
        const size_t length = text.size();
        const bool ended = length > 0 && line[length - 1] == '\n';
        // A line longer than its room is one line that nothing recognises: no piece of it is
        // ever read as a setting.
        if (length - (ended ? 1 : 0) > kLineRoom - 1) {
            if (ended) report(text, reported);
            continue;
        }
        bool recognised = length == 0 || line[0] == ';' || line[0] == '[' || line[0] == '\n';
        const char* value = KsDosSkipToValue(line);
        if (startsWithNoCase(line, "colormap")) {
            if (startsWithNoCase(value, "small")) {
                gDevice.rampLength = 16;
                recognised = true;
            } else if (startsWithNoCase(value, "medium")) {
                gDevice.rampLength = 21;
                recognised = true;
            } else if (startsWithNoCase(value, "large")) {
                gDevice.rampLength = 25;
                recognised = true;
            }
        }
        if (startsWithNoCase(line, "width")) {
            m.width = valueNumber(value);
            width = recognised = true;
        }
        if (startsWithNoCase(line, "height")) {
            m.height = valueNumber(value);
            height = recognised = true;
        }
        if (startsWithNoCase(line, "depth")) {
            m.depth = valueNumber(value);
            depth = recognised = true;
        }
        if (startsWithNoCase(line, "backing")) {
            m.buffers = 2;
            recognised = true;
        }
        if (startsWithNoCase(line, "gamma=yes")) {
            gDevice.gammaOn = -1;
            recognised = true;
        }
        if (startsWithNoCase(line, "gamma=no")) {
            gDevice.gammaOn = 0;
            recognised = true;
        }
        // A last line without its newline is let go.
        if (!recognised && ended) report(text, reported);
    }
    std::fclose(file);
    if (reported) PlatExit(-1);
    const int32_t given = int32_t{width} + int32_t{height} + int32_t{depth};
    if (given == 1 || given == 2) {
        std::printf("All components of a resolution must be specified.\n");
        std::printf("width,height and depth are not supplied.\n");
        PlatExit(-1);
    }
    formatModeText(m);
}

int32_t KsDosOpenDisplay(KsDeviceTable* table) {
    if (table == nullptr) return 0;
    const bool mouse = gDevice.mouseWanted != 0;
    if (mouse && KsDosInitMouse() != 0) {
        writeStatus(KS_DOS_STATUS_NO_MOUSE);
        return 0;
    }
    const int32_t result = KsDosSetVideoMode(gDevice.modeText, &gDevice.currentMode);
    if (result != 0) {
        writeStatus(result > 0 ? KS_DOS_STATUS_MODE_FAILED
                    : result == -2 ? KS_DOS_STATUS_OLD_VESA
                                   : KS_DOS_STATUS_NO_VESA);
        undoDisplay(mouse, true);
        return 0;
    }
    const KsRect limits{0, 0, gDevice.currentMode.width - 1, gDevice.currentMode.height - 1};
    KsDosSetMouseLimits(&limits);
    KsDosInitSprites();
    return -1;
}

void KsDosCloseDevice(void) {
    if (gDevice.mouseWanted != 0) KsDosResetMouse();
    KsDosRestoreTextMode(&gDevice.currentMode);
    KsDosFreeGlyphBuffer();
    KsDosPointer& pointer = ks::dosPointer();
    ks::release(gDevice.defaultPointerPixels);
    gDevice.defaultPointerPixels = nullptr;
    pointer.image = nullptr;
    KsDosFreeSprite(pointer.sprite);
    pointer.sprite = nullptr;
    KsRasterClose();
}

void KsDosGetScreenSize(int32_t* width, int32_t* height) {
    if (width != nullptr) *width = gDevice.currentMode.width;
    if (height != nullptr) *height = gDevice.currentMode.height;
}

void KsDosDoNothing(KsCamera*) {}

int32_t KsDosDoNothingControl(int32_t, int32_t, void*) { return 0; }
