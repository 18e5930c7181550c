// core/library.h: library-wide settings that other modules read.
#ifndef KESTRINE_CORE_LIBRARY_H
#define KESTRINE_CORE_LIBRARY_H

#include "kestrine.h"

namespace ks {

constexpr KsFixed kDefaultGamma = 145635;   // 2.2222, set again by every device installation

KsFixed libraryGamma();      // read by the palette ramps and the colour cube
void resetLibraryGamma();    // the installer's reset to kDefaultGamma

}  // namespace ks

#endif
