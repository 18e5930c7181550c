// core/library.cpp: the library's front door. Opens the device and every module in a fixed
// order, closes them in the reverse dependency order, answers information queries and holds
// the library-wide settings (gamma, script trace flag, reserved settings), which keep their
// values across close and reopen.
#include "core/library.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/draw_scope.h"
#include "core/decompose.h"
#include "core/device.h"
#include "files/script_state.h"

namespace {

KsFixed gGamma = ks::kDefaultGamma;
int32_t gScriptTrace = 1;        // 1 off, 2 on
int32_t gReserved1 = 2;
int32_t gReserved2 = 2;
int32_t gReserved3 = 1;
bool gOpen = false;              // from a successful open to the close

constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 3;
constexpr char kReleaseTag[] = "FCS";
constexpr int32_t kReleaseTagWord = 0x00534346;   // "FCS\0" read as a little-endian word

// The open routine for a device name: exact names for the built-in devices; every other name
// goes to the DOS device's own lookup.
KsDeviceOpenRoutine chooseDevice(const char* name) {
    if (std::strcmp(name, "NullDevice") == 0) return KsNullOpenDevice;
    if (std::strcmp(name, "MetaDevice") == 0) return KsMetaOpenDevice;
    return KsDosFindDevice(name);
}

uint8_t rampByte(KsFixed c) {
    const int64_t byte = (int64_t{c} * 255) >> 16;
    return static_cast<uint8_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
}

}  // namespace

namespace ks {
KsFixed libraryGamma() { return gGamma; }
void resetLibraryGamma() { gGamma = kDefaultGamma; }
}  // namespace ks

int32_t KsOpen(const char* deviceName, void* deviceArgument) {
    return KsOpenInternal(deviceName, deviceArgument, 0, nullptr);
}

int32_t KsOpenWithOptions(const char* deviceName, void* deviceArgument, int32_t count,
                          KsOpenOption* options) {
    // With no options of the caller's, pass one already taken: a device that looks at its
    // options then uses its built-in defaults instead of its settings file.
    KsOpenOption placeholder{KS_OPTION_TAKEN, 0};
    if (count == 0) return KsOpenInternal(deviceName, deviceArgument, 1, &placeholder);
    return KsOpenInternal(deviceName, deviceArgument, count, options);
}

namespace {

// The modules after the device, in their order, then the option check; 0 as soon as one
// fails, with its code pending.
int32_t openModules(int32_t count, const KsOpenOption* options) {
    // Square-root table.
    if (KsBuildSqrtTable() == nullptr) return 0;

    // Model and application matrix stacks.
    if (KsOpenMatrixStacks() == 0) return 0;

    // Lighting table.
    if (KsOpenLighting() == 0) return 0;

    // Material stack.
    if (KsOpenMaterialStack() == 0) return 0;

    // Texture dictionaries.
    if (KsOpenTextureDictionaries() == 0) return 0;

    // Camera list.
    if (KsOpenCameras() == 0) return 0;

    // Default scene.
    if (KsOpenDefaultScene() == 0) return 0;

    // Script reader contexts.
    if (KsOpenScriptReader() == 0) return 0;

    // Polygon-decomposition buffer.
    KsOpenPolygonDecomposition();

    // Every option must have been taken by the device.
    for (int32_t i = 0; i < count; ++i) {
        if (options[i].code != KS_OPTION_TAKEN) {
            KsSetError(KS_E_BAD_OPTION, options[i].code);
            return 0;
        }
    }
    return -1;
}

}  // namespace

// Each failing step returns 0 at once. The modules opened so far stay open (the next open or
// a close replaces them), but a device that opened is closed again when a later step fails:
// what it did to the machine (a screen mode, a mouse handler, its pointer blocks) must not
// outlive a failed open, and the close it would otherwise never get is the one that undoes
// it. Its close slot is then emptied, so a close after the failed open does not run it twice.
//
// An open library is not opened again: the second open is refused with KS_E_INTERNAL and the
// library stays as it was (opening again would drop the cameras, scenes and textures the
// application holds). Cameras left listed without a close (made on a device installed
// without an open) are destroyed through the device that made them before a new one is
// installed.
int32_t KsOpenInternal(const char* deviceName, void* deviceArgument, int32_t count,
                       KsOpenOption* options) {
    if (gOpen) {
        KsSetError(KS_E_INTERNAL);
        return 0;
    }
    const char* name = deviceName != nullptr ? deviceName : std::getenv("KSDEVICE");
    if (name == nullptr) {
        KsSetError(KS_E_NO_DEVICE);
        return 0;
    }
    const KsDeviceOpenRoutine open = chooseDevice(name);
    if (open == nullptr) return 0;
    if (KsPlatformOpen() == 0) return 0;
    KsCloseCameras();
    if (KsInstallDevice(open, deviceArgument, count, options) == 0) return 0;
    if (openModules(count, options) == 0) {
        KsCloseDevice();
        KsDevice.close = nullptr;
        return 0;
    }

    // Shape search path from the environment.
    if (const char* path = std::getenv("KSSHAPEPATH")) KsSetShapePath(path, KS_SHAPE_PATH_SET);

    gOpen = true;
    return -1;
}

// Every close step tolerates a module that never opened, so a close after a failed open is
// safe. A close from a callback of a drawing under way is refused with KS_E_INTERNAL: the
// drawing holds the scene, the camera and the device that the close would free.
int32_t KsClose(void) {
    if (ks::refuseWhileDrawing()) return 0;
    gOpen = false;

    // Polygon-decomposition buffer.
    KsClosePolygonDecomposition();

    // Script reader contexts.
    KsCloseScriptReader();

    // Default scene.
    KsCloseDefaultScene();

    // Cameras.
    KsCloseCameras();

    // Material stack.
    KsCloseMaterialStack();

    // Texture dictionaries.
    KsCloseTextureDictionaries();

    // Lighting table.
    KsCloseLighting();

    // Matrix stacks.
    KsCloseMatrixStacks();

    // Square-root table.
    KsFreeSqrtTable();

    KsCloseDevice();
    KsPlatformClose();
    return -1;
}

int32_t KsGetLibraryInfo(int32_t code, void* out) {
    if (out == nullptr && code >= KS_INFO_VERSION_TEXT && code <= KS_INFO_RESERVED_6) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    int32_t* word = static_cast<int32_t*>(out);
    switch (code) {
        case KS_INFO_VERSION_TEXT:
            std::snprintf(static_cast<char*>(out), 8, "%d.%d %s", kMajorVersion, kMinorVersion,
                          kReleaseTag);
            return -1;
        case KS_INFO_MAJOR_VERSION: *word = kMajorVersion; return -1;
        case KS_INFO_MINOR_VERSION: *word = kMinorVersion; return -1;
        case KS_INFO_RELEASE_TAG: *word = kReleaseTagWord; return -1;
        case KS_INFO_FIXED_POINT: *word = -1; return -1;
        case KS_INFO_RESERVED_6: *word = 0; return -1;
        default:
            KsSetError(KS_E_BAD_INFO_CODE);
            return 0;
    }
}

// Every answer is pointer-sized. The device's entry writes a number as an int32_t, or an
// address (the palette read) as a whole intptr_t, into storage of pointer size given here, so
// whatever it writes fits; a number is then widened with its sign. Nothing is written to the
// caller's word when the code is not answered. Every device needs the word, so a missing one
// is refused here for all of them, as is a call while no device is open.
int32_t KsQueryDevice(int32_t code, intptr_t* out) {
    if (!ks::requireDevice()) return 0;
    if (out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    alignas(intptr_t) unsigned char answer[sizeof(intptr_t)] = {};
    const int32_t result = KsDevice.query(code, reinterpret_cast<int32_t*>(answer));
    if (result == 0) return 0;
    if (code == KS_QUERY_READ_PALETTE) {
        std::memcpy(out, answer, sizeof *out);
    } else {
        int32_t number = 0;
        std::memcpy(&number, answer, sizeof number);
        *out = number;
    }
    return result;
}

// A device may leave the control slot empty (the installer clears it): nothing is handled.
int32_t KsControlDevice(int32_t code, int32_t value, void* block) {
    if (!ks::requireDevice()) return 0;
    return KsDevice.control != nullptr ? KsDevice.control(code, value, block) : 0;
}

// Refused while a camera update is open or a drawing runs: both draw with what it closes.
void KsCloseDevice(void) {
    if (ks::refuseWhileUpdating()) return;
    if (KsDevice.close != nullptr && ks::deviceOpen()) KsDevice.close();   // a closed device is not closed again
    ks::markDeviceClosed();
}

void KsSetGamma(KsFixed gamma) {
    if (gamma <= 0) {
        KsSetError(KS_E_BAD_GAMMA);
        return;
    }
    gGamma = gamma;
}

int32_t KsPlatformOpen(void) { return 1; }
void KsPlatformClose(void) {}

void KsSetScriptTrace(int32_t value) { gScriptTrace = value; }
int32_t KsGetScriptTrace(void) { return gScriptTrace; }
void KsSetReservedSetting1(int32_t value) { gReserved1 = value; }
int32_t KsGetReservedSetting1(void) { return gReserved1; }
void KsSetReservedSetting2(int32_t value) { gReserved2 = value; }
int32_t KsGetReservedSetting2(void) { return gReserved2; }
void KsSetReservedSetting3(int32_t value) { gReserved3 = value; }
int32_t KsGetReservedSetting3(void) { return gReserved3; }

void KsSetReservedSettings(int32_t value) {
    gReserved1 = value;
    gReserved2 = value;
    gScriptTrace = value;
}

// A ramp of `length` entries: black to the colour through the library gamma, then linearly
// on to white. Bytes are clamped to 0..255, since the second half of an odd-length ramp
// steps past 1.0.
void KsBuildRgbRamp(KsFixed r, KsFixed g, KsFixed b, uint8_t* buffer, int32_t length,
                    int32_t offsetR, int32_t offsetG, int32_t offsetB) {
    if (buffer == nullptr || length <= 0) return;
    const KsFixed colour[3] = {r, g, b};
    uint8_t* const runs[3] = {buffer + offsetR, buffer + offsetG, buffer + offsetB};
    const int32_t half = length / 2;
    const KsFixed e = KsFixedDiv(KS_FIXED_ONE, gGamma);
    for (int32_t i = 0; i < half; ++i) {
        const KsFixed x = KsFixedDiv(i << 16, (half - 1) << 16);
        const double p = std::pow(x / 65536.0, e / 65536.0) * 65536.0;
        const int64_t pw = p >= 2147483647.0 ? INT32_MAX : static_cast<int64_t>(p);
        for (int c = 0; c < 3; ++c) {
            const int64_t t = (int64_t{colour[c]} * pw) >> 16;
            runs[c][i] = rampByte(static_cast<KsFixed>(t));
        }
    }
    const KsFixed n = KsFixedDiv(length << 16, 2 << 16);
    for (int c = 0; c < 3; ++c) {
        const KsFixed step = KsFixedDiv(KS_FIXED_ONE - colour[c], n);
        uint32_t value = static_cast<uint32_t>(colour[c]);
        for (int32_t i = half; i < length; ++i) {
            value += static_cast<uint32_t>(step);
            runs[c][i] = rampByte(static_cast<KsFixed>(value));
        }
    }
}
