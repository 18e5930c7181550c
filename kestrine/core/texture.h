// core/texture.h: the texture dictionary stack and the texture read settings, for the
// library's own modules and tests.
#ifndef KESTRINE_CORE_TEXTURE_H
#define KESTRINE_CORE_TEXTURE_H

#include "kestrine.h"

// The library's stack of texture dictionaries. Entry 0 is the base dictionary, never popped;
// new textures are registered in the top one.
struct KsTextureDictionaryStack {
    KsTextureDictionary** dictionaries; // capacity entries; null while the stack is closed
    int32_t capacity;                   // 4 at open, grows by half
    int32_t count;
    int32_t lookupScope;                // KS_TEXTURE_SCOPE_TOP or KS_TEXTURE_SCOPE_ALL; kept across close
};

namespace ks {

const KsTextureDictionaryStack& textureStack();

// The image read flags every texture image is read with (KS_IMAGE_* bits); kept across
// close and reopen.
int32_t textureReadFlags();

// The name a texture loaded from fileName is registered under: the file name without its
// directories, drive and last extension. False when that is empty or does not fit
// KS_TEXTURE_NAME_SIZE bytes.
bool textureKey(const char* fileName, char out[KS_TEXTURE_NAME_SIZE]);

}  // namespace ks

#endif
