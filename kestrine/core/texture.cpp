// core/texture.cpp: textures, texture dictionaries and the dictionary stack, the texture read
// settings, per-vertex texture coordinates with their five generators, and the texture mask.
// Owns the dictionary stack; the lookup scope and the read settings live here too and keep
// their values across close and reopen.
//
// Textures are not reference-counted. Destroying one (directly, by replacing it under its
// name, or with its dictionary) makes every polygon of every scene and every free-standing
// material that still names it let go of it (they draw untextured from then on), so nothing
// is left pointing at freed memory; the destroy itself always goes ahead, as the library's
// own close and the dictionary operations rely on. The library's own loaders only find or
// add, never replace.
#include "core/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/clump.h"
#include "core/device.h"
#include "core/draw_scope.h"
#include "core/fixed.h"
#include "core/image.h"
#include "core/iteration.h"
#include "core/material.h"
#include "core/memory.h"
#include "core/scene.h"
#include "core/vertex.h"

namespace {

KsTextureDictionaryStack gStack{nullptr, 0, 0, KS_TEXTURE_SCOPE_ALL};

// Dithering automatic, resampling to texture size, colours taken linearly ("gamma
// correction on" in the settings' terms).
int32_t gReadFlags = KS_IMAGE_DITHER_AUTO | KS_IMAGE_TEXTURE_SIZE | KS_IMAGE_SKIP_GAMMA;

constexpr int32_t kFrameSide = 128;
constexpr int32_t kFramePixels = kFrameSide * kFrameSide;
constexpr int32_t kDictionaryCapacity = 8;
constexpr int32_t kStackCapacity = 4;
constexpr int32_t kDitherBits = KS_IMAGE_DITHER_AUTO | KS_IMAGE_DITHER;

// Bytes of one texel: frames and masks step by it.
int32_t texelBytes(int32_t depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 3; }

template <class T>
T* refuse(int32_t code) {
    KsSetError(code);
    return nullptr;
}

// Why an image cannot be a texture's (0 when it can). Frames are found at multiples of
// 128 x 128 texels from the first pixel, so the rows must be exactly 128 texels long and the
// texels of a depth the frame arithmetic knows. A device that draws texels itself reads them
// at its own depth only: texels of another depth would draw nothing, so they are refused.
int32_t textureImageFault(const KsImage* image) {
    if (image->width != kFrameSide) return KS_E_TEXTURE_WIDTH;
    if (image->height / kFrameSide < 1) return KS_E_TEXTURE_HEIGHT;
    const int32_t d = image->depth;
    if ((d != 8 && d != 16 && d != 24) || image->pixels == nullptr ||
        image->stride != kFrameSide * texelBytes(d)) {
        return KS_E_DEPTH_MISMATCH;
    }
    const int32_t drawn = ks::deviceTexelDepth();
    if (drawn != 0 && d != drawn) return KS_E_DEPTH_MISMATCH;
    return 0;
}

// The textures going, sorted, for the polygons and materials to look up.
struct Going {
    std::vector<const KsTexture*> textures;
    bool has(const KsTexture* t) const {
        return t != nullptr && std::binary_search(textures.begin(), textures.end(), t);
    }
};

void dropFromMaterial(KsMaterial* m, void* data) {
    if (static_cast<const Going*>(data)->has(m->texture)) KsSetMaterialTexture(m, nullptr);
}

// Whole polygons first: a head passes the change down its own triangles.
void dropFromClump(KsClump* clump, void* data) {
    for (const KsPtrArray* list : {clump->decomposedPolygons, clump->renderPolygons}) {
        if (list == nullptr) continue;
        for (int32_t i = 0; i < list->count; ++i) dropFromMaterial(&static_cast<KsPolygon*>(list->items[i])->material, data);
    }
}

// Every polygon of every scene and every free-standing material lets go of the textures.
void letGo(std::vector<const KsTexture*> textures) {
    if (textures.empty()) return;
    Going going{std::move(textures)};
    std::sort(going.textures.begin(), going.textures.end());
    ks::forEveryFreeMaterial(dropFromMaterial, &going);
    ks::forEveryClump(dropFromClump, &going);
}

// The destroy itself, once the users have let go of the texture. A texture that failed to be
// made has no users and goes straight here, even while a drawing is under way.
int32_t destroyTexture(KsTexture* texture) {
    bool ok = true;
    if (texture->dictionary != nullptr) {
        const int32_t index = KsFindTextureIndex(texture);
        if (index >= 0) {
            KsRemoveTextureAt(texture->dictionary, index);
        } else {
            KsSetError(KS_E_NOT_IN_DICTIONARY);
            ok = false;
        }
    }
    if (KsImage* image = texture->image) {
        image->owner = nullptr;
        if (KsDestroyImage(image) == 0) ok = false;
    }
    ks::forgetItem(texture);
    ks::release(texture);
    return ok ? -1 : 0;
}

// A dictionary and its textures, in entry order; its users let go of them all at once.
int32_t destroyDictionary(KsTextureDictionary* dictionary) {
    std::vector<const KsTexture*> textures;
    for (int32_t i = 0; i < dictionary->count; ++i) textures.push_back(dictionary->entries[i].texture);
    letGo(std::move(textures));
    bool ok = true;
    for (int32_t i = 0; i < dictionary->count; ++i) {
        KsTextureEntry& entry = dictionary->entries[i];
        ks::release(entry.name);
        entry.texture->dictionary = nullptr;
        if (destroyTexture(entry.texture) == 0) ok = false;
    }
    ks::release(dictionary->entries);
    ks::release(dictionary);
    return ok ? -1 : 0;
}

char* copyName(const char* name) {
    const size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(ks::allocate(length + 1));
    if (copy != nullptr) std::memcpy(copy, name, length + 1);
    return copy;
}

bool stackOpen() { return gStack.dictionaries != nullptr && gStack.count > 0; }

bool onTheStack(const KsTextureDictionary* dictionary) {
    for (int32_t i = 0; i < gStack.count; ++i)
        if (gStack.dictionaries[i] == dictionary) return true;
    return false;
}

KsTextureDictionary* topDictionary() {
    return stackOpen() ? gStack.dictionaries[gStack.count - 1] : nullptr;
}

// The dictionaries in scope, top first: [first, count) walked downward.
int32_t lowestInScope() {
    if (!stackOpen()) return gStack.count;
    return gStack.lookupScope == KS_TEXTURE_SCOPE_TOP ? gStack.count - 1 : 0;
}

template <class Visit>
int32_t forAllTextures(bool haveFn, const Visit& visit) {
    if (!haveFn) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    int32_t count = 0;
    KsTextureEntry* entries = KsSnapshotTextures(&count);
    if (count == 0) return -1;
    if (entries == nullptr) return 0;
    auto* items = static_cast<KsTexture**>(ks::allocate(sizeof(KsTexture*) * static_cast<size_t>(count)));
    if (items != nullptr)
        for (int32_t i = 0; i < count; ++i) items[i] = entries[i].texture;
    ks::release(entries);
    if (items == nullptr) return 0;
    const bool ok = ks::runSnapshot(std::span<KsTexture*>(items, static_cast<size_t>(count)), visit);
    ks::release(items);
    return ok ? -1 : 0;
}

}  // namespace

namespace ks {

const KsTextureDictionaryStack& textureStack() { return gStack; }

int32_t textureReadFlags() { return gReadFlags; }

// The file's base name (directories and the last extension dropped); a buffer as long as the
// whole name always holds it, so only the key's own limit refuses.
bool textureKey(const char* fileName, char out[KS_TEXTURE_NAME_SIZE]) {
    std::string base(std::strlen(fileName) + 1, '\0');
    if (KsGetBaseName(fileName, base.data(), static_cast<int32_t>(base.size())) == nullptr) return false;
    const size_t length = std::strlen(base.c_str());
    if (length == 0 || length >= KS_TEXTURE_NAME_SIZE) return false;
    std::memcpy(out, base.c_str(), length + 1);
    return true;
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Textures
//------------------------------------------------------------------------------------------

KsTexture* KsCreateTexture(void) {
    auto* texture = ks::allocateRecord<KsTexture>();
    if (texture != nullptr) texture->frameStep = 1;
    return texture;
}

// The previous image goes only once the new one is accepted; frameStep is kept.
KsTexture* KsSetTextureImage(KsTexture* texture, KsImage* image) {
    if (texture == nullptr || image == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (ks::refuseHandle(image)) return nullptr;
    if (image->owner == texture) return texture;
    if (image->owner != nullptr) return refuse<KsTexture>(KS_E_IMAGE_IN_USE);
    if (const int32_t fault = textureImageFault(image)) return refuse<KsTexture>(fault);
    if (KsImage* old = texture->image) {
        old->owner = nullptr;
        KsDestroyImage(old);
    }
    image->owner = texture;
    texture->image = image;
    texture->frameCount = image->height / kFrameSide;
    texture->frame = 0;
    texture->pixels = image->pixels;
    return texture;
}

KsTexture* KsCreateTextureFromImage(KsImage* image) {
    if (image == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (ks::refuseHandle(image)) return nullptr;
    KsTexture* texture = KsCreateTexture();
    if (texture == nullptr) return nullptr;
    if (KsSetTextureImage(texture, image) == nullptr) {
        destroyTexture(texture);
        return nullptr;
    }
    return texture;
}

KsImage* KsReadTextureImage(const char* fileName) {
    if (fileName == nullptr) return refuse<KsImage>(KS_E_NULL_ARGUMENT);
    KsImage* image = KsReadRaster(fileName, gReadFlags);
    if (image == nullptr) return nullptr;
    if (const int32_t fault = textureImageFault(image)) {
        KsSetError(fault);
        KsDestroyImage(image);
        return nullptr;
    }
    return image;
}

KsTexture* KsReadTexture(const char* fileName) {
    KsTexture* texture = KsCreateTexture();
    if (texture == nullptr) return nullptr;
    KsImage* image = KsReadTextureImage(fileName);
    if (image == nullptr || KsSetTextureImage(texture, image) == nullptr) {
        if (image != nullptr) KsDestroyImage(image);
        destroyTexture(texture);
        return nullptr;
    }
    return texture;
}

// A texture without an image has nothing to destroy there: that is not a failure. Polygons and
// materials that use the texture let go of it first. No texture goes while a drawing is under
// way: the clipped copies of the polygon being drawn still carry theirs, and no user list
// knows them.
int32_t KsDestroyTexture(KsTexture* texture) {
    if (texture == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::refuseWhileDrawing()) return 0;
    letGo({texture});
    return destroyTexture(texture);
}

KsImage* KsGetTextureImage(const KsTexture* texture) {
    return texture != nullptr ? texture->image : refuse<KsImage>(KS_E_NULL_ARGUMENT);
}

KsTexture* KsSetTextureFrame(KsTexture* texture, int32_t frame) {
    if (texture == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (texture->image == nullptr) return refuse<KsTexture>(KS_E_NO_IMAGE);
    if (frame < 0 || frame >= texture->frameCount) return refuse<KsTexture>(KS_E_BAD_FRAME);
    texture->frame = frame;
    const size_t offset = size_t(frame) * kFramePixels * size_t(texelBytes(texture->image->depth));
    texture->pixels = texture->image->pixels + offset;
    return texture;
}

int32_t KsGetTextureFrame(const KsTexture* texture) {
    if (texture != nullptr) return texture->frame;
    KsSetError(KS_E_NULL_ARGUMENT);
    return -1;
}

int32_t KsGetTextureFrameCount(const KsTexture* texture) {
    if (texture != nullptr) return texture->frameCount;
    KsSetError(KS_E_NULL_ARGUMENT);
    return -1;
}

// A texture without an image has no frames, so it accepts no step.
KsTexture* KsSetTextureFrameStep(KsTexture* texture, int32_t step) {
    if (texture == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (step < -texture->frameCount || step > texture->frameCount - 1) {
        return refuse<KsTexture>(KS_E_BAD_FRAME_STEP);
    }
    texture->frameStep = step;
    return texture;
}

int32_t KsGetTextureFrameStep(const KsTexture* texture) {
    if (texture != nullptr) return texture->frameStep;
    KsSetError(KS_E_NULL_ARGUMENT);
    return 0;
}

// The step may be out of range for an image bound after it was set: the remainder copes.
KsTexture* KsNextTextureFrame(KsTexture* texture) {
    if (texture == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (texture->image == nullptr) return refuse<KsTexture>(KS_E_NO_IMAGE);
    const int64_t count = texture->frameCount;
    int64_t next = (int64_t{texture->frame} + texture->frameStep) % count;
    if (next < 0) next += count;
    return KsSetTextureFrame(texture, static_cast<int32_t>(next));
}

KsTexture* KsSetTextureData(KsTexture* texture, intptr_t data) {
    if (texture == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    texture->userData = data;
    return texture;
}

intptr_t KsGetTextureData(const KsTexture* texture) {
    if (texture != nullptr) return texture->userData;
    KsSetError(KS_E_NULL_ARGUMENT);
    return 0;
}

const char* KsGetTextureName(const KsTexture* texture) {
    if (texture == nullptr) return refuse<const char>(KS_E_NULL_ARGUMENT);
    if (texture->dictionary == nullptr) return nullptr;
    const int32_t index = KsFindTextureIndex(texture);
    if (index < 0) return refuse<const char>(KS_E_NOT_IN_DICTIONARY);
    return texture->dictionary->entries[index].name;
}

//------------------------------------------------------------------------------------------
// Dictionaries
//------------------------------------------------------------------------------------------

KsTextureDictionary* KsCreateTextureDictionary(void) {
    auto* dictionary = ks::allocateRecord<KsTextureDictionary>();
    if (dictionary == nullptr) return nullptr;
    dictionary->entries =
        static_cast<KsTextureEntry*>(ks::allocate(sizeof(KsTextureEntry) * kDictionaryCapacity));
    if (dictionary->entries == nullptr) {
        ks::release(dictionary);
        return nullptr;
    }
    dictionary->capacity = kDictionaryCapacity;
    return dictionary;
}

// A dictionary of the library's stack is the stack's: it goes by a pop or the library's
// close, and destroying it directly (which would leave the stack pointing at it) is refused
// with KS_E_INTERNAL.
int32_t KsDestroyTextureDictionary(KsTextureDictionary* dictionary) {
    if (dictionary == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (onTheStack(dictionary)) {
        KsSetError(KS_E_INTERNAL);
        return 0;
    }
    if (ks::refuseWhileDrawing()) return 0;
    return destroyDictionary(dictionary);
}

int32_t KsFindTextureNameIndex(const KsTextureDictionary* dictionary, const char* name) {
    if (dictionary == nullptr || name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    for (int32_t i = 0; i < dictionary->count; ++i) {
        if (KsNamesEqualNoCase(dictionary->entries[i].name, name) != 0) return i;
    }
    return -1;
}

int32_t KsFindTextureIndex(const KsTexture* texture) {
    if (texture == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    const KsTextureDictionary* dictionary = texture->dictionary;
    if (dictionary == nullptr) return -1;
    for (int32_t i = 0; i < dictionary->count; ++i) {
        if (dictionary->entries[i].texture == texture) return i;
    }
    return -1;
}

KsTexture* KsRemoveTextureAt(KsTextureDictionary* dictionary, int32_t index) {
    if (dictionary == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (index < 0 || index >= dictionary->count) return nullptr;
    KsTextureEntry* entries = dictionary->entries;
    KsTexture* texture = entries[index].texture;
    ks::release(entries[index].name);
    texture->dictionary = nullptr;
    std::memmove(entries + index, entries + index + 1,
                 sizeof(KsTextureEntry) * size_t(dictionary->count - index - 1));
    --dictionary->count;
    return texture;
}

int32_t KsDictionaryAddTexture(KsTextureDictionary* dictionary, const char* name,
                               KsTexture* texture) {
    if (dictionary == nullptr || name == nullptr || texture == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    if (texture->dictionary != nullptr) {
        KsSetError(KS_E_ALREADY_IN_DICTIONARY);
        return -1;
    }
    char* copy = copyName(name);
    if (copy == nullptr) return -1;
    if (dictionary->count == dictionary->capacity) {
        const int32_t capacity = dictionary->capacity + std::max(1, dictionary->capacity / 2);
        void* grown = ks::reallocate(dictionary->entries, sizeof(KsTextureEntry) * size_t(capacity));
        if (grown == nullptr) {
            ks::release(copy);
            return -1;
        }
        dictionary->entries = static_cast<KsTextureEntry*>(grown);
        dictionary->capacity = capacity;
    }
    dictionary->entries[dictionary->count] = KsTextureEntry{copy, texture};
    texture->dictionary = dictionary;
    return dictionary->count++;
}

KsTexture* KsAddTextureToDictionary(KsTextureDictionary* dictionary, const char* name,
                                    KsTexture* texture) {
    if (dictionary == nullptr || name == nullptr || texture == nullptr) {
        return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    }
    if (KsFindTextureNameIndex(dictionary, name) >= 0) {
        return refuse<KsTexture>(KS_E_ALREADY_IN_DICTIONARY);
    }
    return KsDictionaryAddTexture(dictionary, name, texture) >= 0 ? texture : nullptr;
}

// A texture already registered under the name is replaced: the new one takes its entry (and
// its spelling of the name) before the old one is destroyed, so no entry is ever left empty.
KsTexture* KsPutTextureInDictionary(KsTextureDictionary* dictionary, const char* name,
                                    KsTexture* texture) {
    if (dictionary == nullptr || name == nullptr || texture == nullptr) {
        return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    }
    if (texture->dictionary != nullptr) return refuse<KsTexture>(KS_E_ALREADY_IN_DICTIONARY);
    const int32_t index = KsFindTextureNameIndex(dictionary, name);
    if (index < 0) return KsDictionaryAddTexture(dictionary, name, texture) >= 0 ? texture : nullptr;
    if (ks::refuseWhileDrawing()) return nullptr;   // the replaced texture would be destroyed
    KsTexture* old = dictionary->entries[index].texture;
    old->dictionary = nullptr;
    dictionary->entries[index].texture = texture;
    texture->dictionary = dictionary;
    KsDestroyTexture(old);
    return texture;
}

//------------------------------------------------------------------------------------------
// The dictionary stack and lookup
//------------------------------------------------------------------------------------------

// An earlier open that was never closed is closed first, so nothing it held leaks.
// An open stack is replaced: refused while drawing, as its close is, before anything changes.
int32_t KsOpenTextureDictionaries(void) {
    if (gStack.dictionaries != nullptr) {
        if (ks::refuseWhileDrawing()) return 0;
        KsCloseTextureDictionaries();
    }
    auto* array = static_cast<KsTextureDictionary**>(
        ks::allocateZeroed(sizeof(KsTextureDictionary*) * kStackCapacity));
    if (array == nullptr) return 0;
    gStack.dictionaries = array;
    gStack.capacity = kStackCapacity;
    gStack.count = 0;
    if (KsPushTextureDictionary() == 0) {
        ks::release(array);
        gStack.dictionaries = nullptr;
        gStack.capacity = 0;
        return 0;
    }
    return -1;
}

int32_t KsCloseTextureDictionaries(void) {
    if (gStack.dictionaries == nullptr) return -1;
    if (ks::refuseWhileDrawing()) return 0;
    bool ok = true;
    for (int32_t i = 0; i < gStack.count; ++i) {
        if (destroyDictionary(gStack.dictionaries[i]) == 0) ok = false;
    }
    ks::release(gStack.dictionaries);
    gStack.dictionaries = nullptr;
    gStack.capacity = 0;
    gStack.count = 0;
    return ok ? -1 : 0;
}

// While the stack is closed there is nothing to push onto.
int32_t KsPushTextureDictionary(void) {
    if (gStack.dictionaries == nullptr) return 0;
    KsTextureDictionary* dictionary = KsCreateTextureDictionary();
    if (dictionary == nullptr) return 0;
    if (gStack.count == gStack.capacity) {
        const int32_t capacity = gStack.capacity + std::max(1, gStack.capacity / 2);
        void* grown = ks::reallocate(gStack.dictionaries, sizeof(KsTextureDictionary*) * size_t(capacity));
        if (grown == nullptr) {
            KsDestroyTextureDictionary(dictionary);
            return 0;
        }
        gStack.dictionaries = static_cast<KsTextureDictionary**>(grown);
        gStack.capacity = capacity;
    }
    gStack.dictionaries[gStack.count++] = dictionary;
    return -1;
}

int32_t KsPopTextureDictionary(void) {
    if (!stackOpen() || gStack.count == 1) {
        KsSetError(KS_E_NOTHING_TO_END);
        return 0;
    }
    if (ks::refuseWhileDrawing()) return 0;   // its textures would be destroyed
    KsTextureDictionary* top = gStack.dictionaries[--gStack.count];
    gStack.dictionaries[gStack.count] = nullptr;
    return KsDestroyTextureDictionary(top);
}

int32_t KsSetTextureLookupScope(int32_t scope) {
    if (scope != KS_TEXTURE_SCOPE_TOP && scope != KS_TEXTURE_SCOPE_ALL) {
        KsSetError(KS_E_BAD_LOOKUP_SCOPE);
        return 0;
    }
    gStack.lookupScope = scope;
    return -1;
}

int32_t KsGetTextureLookupScope(void) { return gStack.lookupScope; }

KsTexture* KsFindTexture(const char* fileName) {
    if (fileName == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    char key[KS_TEXTURE_NAME_SIZE];
    if (!ks::textureKey(fileName, key)) return refuse<KsTexture>(KS_E_TEXTURE_KEY);
    for (int32_t i = gStack.count - 1; i >= lowestInScope(); --i) {
        KsTextureDictionary* d = gStack.dictionaries[i];
        const int32_t index = KsFindTextureNameIndex(d, key);
        if (index >= 0) return d->entries[index].texture;
    }
    return nullptr;
}

// Whatever fails after the image was read releases what was made, the new texture included.
KsTexture* KsLoadTexture(const char* fileName) {
    KsImage* image = KsReadTextureImage(fileName);
    if (image == nullptr) return nullptr;
    KsTexture* texture = KsCreateTexture();
    if (texture == nullptr) {
        KsDestroyImage(image);
        return nullptr;
    }
    KsSetTextureImage(texture, image);   // already checked by the read
    char key[KS_TEXTURE_NAME_SIZE];
    if (!ks::textureKey(fileName, key)) {
        KsSetError(KS_E_TEXTURE_KEY);
        destroyTexture(texture);
        return nullptr;
    }
    KsTextureDictionary* top = topDictionary();
    if (top == nullptr || KsPutTextureInDictionary(top, key, texture) == nullptr) {
        destroyTexture(texture);
        return nullptr;
    }
    return texture;
}

KsTexture* KsFindOrLoadTexture(const char* fileName) {
    if (fileName == nullptr) return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    if (KsTexture* found = KsFindTexture(fileName)) return found;
    return KsLoadTexture(fileName);
}

int32_t KsGetTextureCount(void) {
    int32_t total = 0;
    for (int32_t i = gStack.count - 1; i >= lowestInScope(); --i) total += gStack.dictionaries[i]->count;
    return total;
}

KsTextureEntry* KsSnapshotTextures(int32_t* count) {
    if (count == nullptr) return refuse<KsTextureEntry>(KS_E_NULL_ARGUMENT);
    *count = KsGetTextureCount();
    if (*count == 0) return nullptr;
    auto* items = static_cast<KsTextureEntry*>(ks::allocate(sizeof(KsTextureEntry) * size_t(*count)));
    if (items == nullptr) return nullptr;
    KsTextureEntry* out = items;
    for (int32_t i = gStack.count - 1; i >= lowestInScope(); --i) {
        const KsTextureDictionary* d = gStack.dictionaries[i];
        out = std::copy(d->entries, d->entries + d->count, out);
    }
    return items;
}

//------------------------------------------------------------------------------------------
// Read settings
//------------------------------------------------------------------------------------------

int32_t KsSetTextureDithering(int32_t mode) {
    int32_t bits;
    switch (mode) {
        case KS_DITHER_ON: bits = KS_IMAGE_DITHER; break;
        case KS_DITHER_OFF: bits = 0; break;
        case KS_DITHER_AUTO: bits = KS_IMAGE_DITHER_AUTO; break;
        default:
            KsSetError(KS_E_BAD_DITHER_MODE);
            return 0;
    }
    gReadFlags = (gReadFlags & ~kDitherBits) | bits;
    return -1;
}

// Both dither bits set is no setting at all: 0.
int32_t KsGetTextureDithering(void) {
    switch (gReadFlags & kDitherBits) {
        case KS_IMAGE_DITHER: return KS_DITHER_ON;
        case 0: return KS_DITHER_OFF;
        case KS_IMAGE_DITHER_AUTO: return KS_DITHER_AUTO;
        default: return 0;
    }
}

// "Gamma correction on" takes the file's colours as they are (KS_IMAGE_SKIP_GAMMA): the
// files are taken to be gamma-corrected already.
int32_t KsSetTextureGammaCorrection(int32_t mode) {
    if (mode == KS_GAMMA_CORRECTION_ON) {
        gReadFlags |= KS_IMAGE_SKIP_GAMMA;
    } else if (mode == KS_GAMMA_CORRECTION_OFF) {
        gReadFlags &= ~KS_IMAGE_SKIP_GAMMA;
    } else {
        KsSetError(KS_E_BAD_ON_OFF);
        return 0;
    }
    return -1;
}

int32_t KsGetTextureGammaCorrection(void) {
    return (gReadFlags & KS_IMAGE_SKIP_GAMMA) != 0 ? KS_GAMMA_CORRECTION_ON : KS_GAMMA_CORRECTION_OFF;
}

//------------------------------------------------------------------------------------------
// Iterators
//------------------------------------------------------------------------------------------

int32_t KsForAllTextures(KsTextureCallback fn) {
    return forAllTextures(fn != nullptr, [&](KsTexture* t) { fn(t); });
}
int32_t KsForAllTexturesWithArg(KsTextureCallbackWithData fn, intptr_t data) {
    return forAllTextures(fn != nullptr, [&](KsTexture* t) { fn(t, data); });
}
int32_t KsForAllTexturesWithArg2(KsTextureCallbackWithData fn, intptr_t data) {
    return forAllTextures(fn != nullptr, [&](KsTexture* t) { fn(t, data); });
}
int32_t KsForAllTexturesWithValue(KsTextureCallbackWithData fn, intptr_t data) {
    return forAllTextures(fn != nullptr, [&](KsTexture* t) { fn(t, data); });
}
int32_t KsForAllTexturesWithData(KsTextureCallbackWithData fn, intptr_t data) {
    return forAllTextures(fn != nullptr, [&](KsTexture* t) { fn(t, data); });
}

//------------------------------------------------------------------------------------------
// Texture coordinates
//------------------------------------------------------------------------------------------

namespace {

constexpr KsFixed k126 = 126 << 16;
constexpr KsFixed k63 = 63 << 16;

// User vertex n of the clump, or null with KS_E_BAD_VERTEX_INDEX.
KsVertex* userVertex(KsClump* clump, int32_t n) {
    KsVertexArray* array = clump->vertices;
    if (array == nullptr || n < 1 || n > array->count - KS_CORNER_COUNT) {
        return refuse<KsVertex>(KS_E_BAD_VERTEX_INDEX);
    }
    return KsVertexFromIndex(array, n);
}

}  // namespace

KsClump* KsSetVertexUV(KsClump* clump, int32_t n, KsFixed u, KsFixed v) {
    if (clump == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    if (u < 0 || u > KS_FIXED_ONE || v < 0 || v > KS_FIXED_ONE) return refuse<KsClump>(KS_E_OUT_OF_RANGE);
    KsVertex* vertex = userVertex(clump, n);
    if (vertex == nullptr) return nullptr;
    vertex->uv = ks::packUV(u, v);
    vertex->flags |= KS_VERTEX_HAS_UV;
    return clump;
}

KsFixed* KsGetVertexUV(KsClump* clump, int32_t n, KsFixed out[2]) {
    if (clump == nullptr || out == nullptr) return refuse<KsFixed>(KS_E_NULL_ARGUMENT);
    const KsVertex* vertex = userVertex(clump, n);
    if (vertex == nullptr) return nullptr;
    const uint32_t w = vertex->uv - 0x01000100u;
    out[0] = KsFixedDiv(static_cast<KsFixed>((w << 8) & 0x7FFF00u), k126);
    out[1] = KsFixedDiv(static_cast<KsFixed>((w >> 8) & 0x7FFF00u), k126);
    return out;
}

KsPolygon* KsSetPolygonUVs(KsPolygon* polygon, const KsFixed uv[][2]) {
    if (polygon == nullptr || uv == nullptr) return refuse<KsPolygon>(KS_E_NULL_ARGUMENT);
    KsClump* clump = polygon->clump;
    if (clump == nullptr) return refuse<KsPolygon>(KS_E_NULL_ARGUMENT);
    for (int32_t i = 0; i < polygon->vertexCount; ++i) {
        const int32_t n = KsVertexIndex(clump->vertices, polygon->vertices[i]);
        if (KsSetVertexUV(clump, n, uv[i][0], uv[i][1]) == nullptr) return nullptr;
    }
    return polygon;
}

KsFixed* KsGetPolygonUVs(KsPolygon* polygon, KsFixed uv[][2]) {
    if (polygon == nullptr || uv == nullptr) return refuse<KsFixed>(KS_E_NULL_ARGUMENT);
    KsClump* clump = polygon->clump;
    if (clump == nullptr) return refuse<KsFixed>(KS_E_NULL_ARGUMENT);
    for (int32_t i = 0; i < polygon->vertexCount; ++i) {
        const int32_t n = KsVertexIndex(clump->vertices, polygon->vertices[i]);
        if (KsGetVertexUV(clump, n, uv[i]) == nullptr) return nullptr;
    }
    return &uv[0][0];
}

//------------------------------------------------------------------------------------------
// Mask
//------------------------------------------------------------------------------------------

// Texel and mask rows are walked by each image's own stride and texel size, so neither is
// read or written past its rows. A texel is cleared whole (every byte of it).
KsTexture* KsApplyTextureMask(KsTexture* texture, const KsImage* mask) {
    if (ks::refuseHandle(mask)) return nullptr;
    if (texture == nullptr || mask == nullptr || mask->pixels == nullptr) {
        return refuse<KsTexture>(KS_E_NULL_ARGUMENT);
    }
    const KsImage* image = texture->image;
    if (image == nullptr) return refuse<KsTexture>(KS_E_NO_IMAGE);
    if (mask->width != image->width || mask->height != image->height) {
        return refuse<KsTexture>(KS_E_BAD_IMAGE_SIZE);
    }
    const int32_t maskBytes = texelBytes(mask->depth);
    if ((mask->depth != 8 && mask->depth != 16 && mask->depth != 24) ||
        int64_t{mask->stride} < int64_t{mask->width} * maskBytes) {
        return refuse<KsTexture>(KS_E_DEPTH_MISMATCH);
    }
    const int32_t bytes = texelBytes(image->depth);
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* texel = image->pixels + size_t(y) * size_t(image->stride);
        const uint8_t* m = mask->pixels + size_t(y) * size_t(mask->stride);
        for (int32_t x = 0; x < image->width; ++x, texel += bytes, m += maskBytes) {
            const bool off = maskBytes == 1 ? m[0] < 128 : (m[0] & 0x1F) < 16;
            if (off) std::memset(texel, 0, size_t(bytes));
        }
    }
    return texture;
}

//------------------------------------------------------------------------------------------
// Generators
//------------------------------------------------------------------------------------------

namespace {

constexpr KsFixed kPi = 0x3243F;
constexpr KsFixed kHalfPi = 0x1921F;

// The packed word of two 16.16 texel positions; positions outside 0..127 wrap through the
// 15-bit mask.
uint32_t packTexels(KsFixed tu, KsFixed tv) {
    const auto half = [](KsFixed t) { return ((static_cast<uint32_t>(t) & 0x7FFF00u) >> 8) + 0x100u; };
    return half(tv) << 16 | half(tu);
}

// The 2.14 normal as 16.16.
KsVector normalOf(const KsVertex& v) {
    return {v.normal[0] * 4, v.normal[1] * 4, v.normal[2] * 4};
}

KsFixed clampUnit(KsFixed c) { return std::clamp(c, -KS_FIXED_ONE, KS_FIXED_ONE); }

// The angle (16.16 radians, truncated) whose sine is the x of the normal's horizontal
// direction; a vertical normal counts as pointing along x.
KsFixed horizontalAngle(const KsVector& n) {
    KsVector h{n.x, 0, n.z};
    if (h.x == 0 && h.z == 0) h.x = KS_FIXED_ONE;
    KsUnitVectorInPlace(&h);
    const double a = std::trunc(std::asin(clampUnit(h.x) / 65536.0) * 65536.0);
    return static_cast<KsFixed>(a);   // within +-pi/2, so it fits
}

// Row r of the matrix's 3x3 part as a vector.
KsVector rowOf(const KsMatrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// The dot product of a 16.16 row with a raw 2.14 normal, in 32-bit integer arithmetic: 16.16.
int32_t dotNormal(const KsVector& r, const int16_t n[3]) {
    const uint32_t sum = static_cast<uint32_t>(r.x) * static_cast<uint32_t>(int32_t{n[0]}) +
                         static_cast<uint32_t>(r.y) * static_cast<uint32_t>(int32_t{n[1]}) +
                         static_cast<uint32_t>(r.z) * static_cast<uint32_t>(int32_t{n[2]});
    return static_cast<int32_t>(sum) >> 14;
}

// 16.16 dot product with each product truncated.
KsFixed dotTrunc(const KsVector& a, const KsVector& b) {
    return ks::wrapAdd(ks::wrapAdd(ks::mulTrunc(a.x, b.x), ks::mulTrunc(a.y, b.y)), ks::mulTrunc(a.z, b.z));
}

// t x 63.0 + 63.0: positions -1.0 .. 1.0 to texels 0 .. 126.
KsFixed toTexel63(KsFixed t) { return ks::wrapAdd(ks::mulTrunc(t, k63), k63); }

template <class Each>
KsClump* forEachUserVertex(KsClump* clump, const Each& each) {
    KsVertexArray* array = clump->vertices;
    if (array == nullptr) return clump;
    for (int32_t n = 1; n <= array->count - KS_CORNER_COUNT; ++n) each(*KsVertexFromIndex(array, n));
    return clump;
}

// The world matrix brought up to date and its inverse with it.
const KsMatrix& freshInverseWorld(KsClump* clump) {
    KsUpdateClumpWorldMatrix(clump);
    return ks::refreshInverseWorld(clump);
}

}  // namespace

KsClump* KsGenerateCylindricalUVs(KsClump* clump) {
    if (clump == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    KsVector min{}, max{};
    KsGetClumpBounds(clump, &min, &max);
    const KsFixed height = ks::wrapSub(max.y, min.y);
    return forEachUserVertex(clump, [&](KsVertex& v) {
        const KsFixed a = horizontalAngle(normalOf(v));
        const KsFixed tu = ks::mulTrunc(ks::wrapAdd(KsFixedDiv(a, kPi), KS_FIXED_ONE / 2), k126);
        const KsFixed tv = ks::mulTrunc(KsFixedDiv(ks::wrapSub(max.y, v.y), height), k126);
        v.uv = packTexels(tu, tv);
        v.flags |= KS_VERTEX_HAS_UV;
    });
}

// From the normal's direction relative to the clump's world orientation: a normal facing
// along world z lands in the middle of the texture.
KsClump* KsGenerateNormalUVs(KsClump* clump) {
    if (clump == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    const KsMatrix& inverse = freshInverseWorld(clump);
    KsVector a = rowOf(inverse, 0), b = rowOf(inverse, 1);
    KsUnitVectorInPlace(&a);
    KsUnitVectorInPlace(&b);
    return forEachUserVertex(clump, [&](KsVertex& v) {
        const int64_t d = dotNormal(a, v.normal), e = dotNormal(b, v.normal);
        const int64_t lo = ((int64_t{1} << 30) - 16383 * d) >> 16;
        const int64_t hi = ((int64_t{1} << 30) - 16383 * e) >> 16;
        v.uv = static_cast<uint32_t>(hi) << 16 | (static_cast<uint32_t>(lo) & 0xFFFFu);
    });
}

// Projects each vertex onto the axis plane its normal faces most.
KsClump* KsGeneratePlanarUVs(KsClump* clump) {
    if (clump == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    return forEachUserVertex(clump, [&](KsVertex& v) {
        const KsVector n = normalOf(v);
        const uint32_t x = ks::magnitude(n.x), y = ks::magnitude(n.y), z = ks::magnitude(n.z);
        KsFixed s, t;
        if (x <= y) {
            s = v.x;
            t = y <= z ? v.y : v.z;
        } else {
            s = x <= z ? v.x : v.z;
            t = v.y;
        }
        v.uv = packTexels(toTexel63(s), toTexel63(ks::wrapNeg(t)));
        v.flags |= KS_VERTEX_HAS_UV;
    });
}

KsClump* KsGenerateSphericalUVs(KsClump* clump) {
    if (clump == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    return forEachUserVertex(clump, [&](KsVertex& v) {
        const KsVector n = normalOf(v);
        const KsFixed a = horizontalAngle(n);
        v.uv = packTexels(toTexel63(KsFixedDiv(a, kHalfPi)), toTexel63(n.y));
        v.flags |= KS_VERTEX_HAS_UV;
    });
}

// An environment map seen in each vertex: the eye vector reflected about the world-space
// normal. Without a current camera there is no eye: refused.
KsClump* KsGenerateReflectionUVs(KsClump* clump) {
    const KsCamera* camera = KsCurrentCamera;
    if (clump == nullptr || camera == nullptr) return refuse<KsClump>(KS_E_NULL_ARGUMENT);
    const KsMatrix& inverse = freshInverseWorld(clump);
    const KsVector r0 = rowOf(inverse, 0), r1 = rowOf(inverse, 1), r2 = rowOf(inverse, 2);
    const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
    return forEachUserVertex(clump, [&](KsVertex& v) {
        KsVector w{dotNormal(r0, v.normal), dotNormal(r1, v.normal), dotNormal(r2, v.normal)};
        KsUnitVectorInPlace(&w);
        KsVector e = camera->lookAt;
        if (!parallel) {
            KsVector p{v.x, v.y, v.z};
            KsTransformPoint(&p, &clump->world);
            KsSubVector(&p, &camera->position, &e);
        }
        if (ks::wrapAdd(ks::mulTrunc(e.x, w.x), ks::mulTrunc(e.z, w.z)) > 0) {
            e.x = ks::wrapNeg(e.x);
            e.z = ks::wrapNeg(e.z);
        }
        const KsFixed twice = ks::wrapAdd(dotTrunc(e, w), dotTrunc(e, w));
        KsVector r{ks::wrapSub(e.x, ks::mulTrunc(twice, w.x)), ks::wrapSub(e.y, ks::mulTrunc(twice, w.y)),
                   ks::wrapSub(e.z, ks::mulTrunc(twice, w.z))};
        KsUnitVectorInPlace(&r);
        v.uv = packTexels(toTexel63(clampUnit(r.x)), toTexel63(clampUnit(ks::wrapNeg(r.y))));
    });
}
