// devices/dos_control.h: the DOS device's control and query entries.
#ifndef KESTRINE_DEVICES_DOS_CONTROL_H
#define KESTRINE_DEVICES_DOS_CONTROL_H

#include <cstdint>

int32_t KsDosControl(int32_t code, int32_t value, void* block);   // -1 handled, else 0
// -1 answered, else 0. out must point to storage of pointer size (KsQueryDevice gives it):
// KS_QUERY_READ_PALETTE writes a whole intptr_t there, every other code an int32_t.
int32_t KsDosQuery(int32_t code, int32_t* out);

namespace ks {

uint8_t* dosPaletteBuffer();            // 256 entries of 3 bytes: last read or ramp control

}  // namespace ks

#endif
