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

}  // namespace ks

#endif
