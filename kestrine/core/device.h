// core/device.h: the device table and the current camera, for the library's own modules.
#ifndef KESTRINE_CORE_DEVICE_H
#define KESTRINE_CORE_DEVICE_H

#include "kestrine.h"

extern KsDeviceTable KsDevice;      // the one device table; zero before the first open
extern KsCamera* KsCurrentCamera;   // set between begin and end of a camera update, and by picks

namespace ks {

// The render routine word of a slot 13..36 (materials choose pairs by slot number); null for
// any other slot.
KsRenderRoutine* renderSlot(KsDeviceTable& table, int32_t slot);

// Whether a device's open routine has filled the table and the device has not been closed
// since. Before the first open and after a close the table's routines are not to be called.
bool deviceOpen();
// Raises KS_E_NO_DEVICE when no device is open; true when one is.
bool requireDevice();
void markDeviceClosed();   // by the library's close of the device

// The depth of the texels the device's textured render routines read (8 or 16), set by the
// raster driver as it fills the table; 0 for a device that reads no texels (one that draws
// nothing, or hands triangles to the application), which takes textures of any depth.
int32_t deviceTexelDepth();
void setDeviceTexelDepth(int32_t depth);

// Whether the device keeps, in each camera's raster field, a handle of its own rather than an
// image (the MetaDevice keeps the application's buffer there). Such a handle is never read as
// an image. Set by the device as it opens; the installer clears it.
bool deviceRastersAreHandles();
void setDeviceRastersAreHandles(bool handles);

}  // namespace ks

#endif
