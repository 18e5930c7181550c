// devices/dos_device.h: the DOS device's own state (settings kept from one open to the next,
// the mode that was set, the entries of the raster driver it calls on, the glyph buffer and
// the default pointer pixels), for the device's other files and for tests.
#ifndef KESTRINE_DEVICES_DOS_DEVICE_H
#define KESTRINE_DEVICES_DOS_DEVICE_H

#include <cstdint>

#include "devices/video_modes.h"
#include "kestrine.h"

struct KsDosDeviceState {
    int32_t* statusOut;                 // the device argument of the current open; may be null
    int32_t mouseWanted;                // -1 for "DOSMOUSE", 0 for "DOS"
    char modeText[20];                  // width x height x depth x buffers, e.g. "320x200x8x1"
    KsDosMode currentMode;              // the mode-table row that was set
    int32_t paletteMode;                // 1 when pixels are palette indices (depth 8)
    int32_t storageDepth;               // bits per raster pixel: 16 for a 15-bit mode
    int32_t gammaOn;                    // non-zero: palette gamma 1.3; kept across opens
    int32_t rampLength;                 // light levels per ramp; kept across opens
    int32_t (*savedQuery)(int32_t code, int32_t* out);
    int32_t (*savedControl)(int32_t code, int32_t value, void* block);
    void (*savedBeginUpdate)(KsCamera* camera);
    uint8_t* glyphBuffer;               // 64 pixels of 8x8 text; null when not allocated
    uint8_t* defaultPointerPixels;      // 16 x 16 pixels of the built-in arrow
};

void KsDosApplyOptions(int32_t count, KsOpenOption* options);
void KsDosReadConfig(void);             // may end the process after reporting bad lines
const char* KsDosSkipToValue(const char* line);   // after "=" and spaces; the end without "="
int32_t KsDosOpenDisplay(KsDeviceTable* table);   // -1, or 0 with the status word written
void KsDosCloseDevice(void);
void KsDosGetScreenSize(int32_t* width, int32_t* height);
void KsDosDoNothing(KsCamera* camera);                          // the end-update entry
int32_t KsDosDoNothingControl(int32_t code, int32_t value, void* block);  // 0: not handled

namespace ks {

KsDosDeviceState& dosDevice();

// Bytes per screen pixel of the current mode: 1 at 8 bits, 2 at 15 and 16 bits.
inline int32_t dosScreenBytes() { return (dosDevice().currentMode.depth + 1) / 8; }

}  // namespace ks

#endif
