// devices/dos_sprite.h: screen sprites (images drawn with colour key 0 straight into video
// memory, the screen under them saved) and the mouse pointer built on one, for presentation,
// the control codes and tests.
#ifndef KESTRINE_DEVICES_DOS_SPRITE_H
#define KESTRINE_DEVICES_DOS_SPRITE_H

#include <cstdint>

#include "kestrine.h"

struct KsDosSprite {
    uint8_t shown;                      // 1 while on the active list
    uint8_t* background;                // screen content under the visible part, packed
    int32_t width, height;              // image size in pixels
    KsRect saved;                       // screen rectangle held in background; x -1, width 0: none
    KsRect clip;                        // drawn only inside this screen rectangle
    const uint8_t* image;               // width x height pixels, packed; not owned
    int32_t lastX, lastY;               // screen position of the image at the last draw
    KsRect covered;                     // part of a presented rectangle the sprite covered
};

struct KsDosPointer {
    KsDosSprite* sprite;                // null when none could be made: the pointer is not drawn
    const uint8_t* image;               // pixels in use
    int32_t hotX, hotY;                 // image point placed at the mouse position
};

constexpr int32_t kKsDosSpriteCount = 5;

void KsDosInitSprites(void);
KsDosSprite* KsDosCreateSprite(int32_t width, int32_t height);   // null: pool empty, no memory
void KsDosFreeSprite(KsDosSprite* sprite);                       // also takes it off the screen list
void KsDosShowSprite(KsDosSprite* sprite, int32_t x, int32_t y, const uint8_t* image);
void KsDosHideSprite(KsDosSprite* sprite, int32_t keep);
void KsDosDeactivateSprite(KsDosSprite* sprite);
int32_t KsDosDrawSprite(const KsRect* clip, const KsRect* target, const uint8_t* image,
                        uint8_t* background, KsRect* saved);      // 1 drawn, 0 nothing visible
void KsDosRestoreRect(const KsRect* rect, const uint8_t* pixels);
void KsDosSetSpriteClip(KsDosSprite* sprite, const KsRect* clip);  // cut to the screen

void KsDosCreatePointer(int32_t hotX, int32_t hotY, int32_t colorA, int32_t colorB);
int32_t KsDosSetPointerShape(int32_t hotX, int32_t hotY, int32_t width, int32_t height,
                             const uint8_t* pixels);              // -1, 0 for a refused size
void KsDosMovePointer(int32_t* x, int32_t* y, int32_t* buttons);
void KsDosHidePointer(void);
void KsDosSetPointerClip(const KsRect* clip);

// Pixels of the screen mode from a 1-bit bitmap or an 'a'/'b' pattern, into buffer or a new
// block when buffer is null. Null when the size is refused or memory runs out.
uint8_t* KsDosExpandBitmap(const uint8_t* bits, int32_t width, int32_t height, int32_t color,
                           uint8_t* buffer);
uint8_t* KsDosExpandPattern(const char* pattern, int32_t width, int32_t height, int32_t colorA,
                            int32_t colorB, uint8_t* buffer);

extern const char kKsDosArrowPattern[257];   // the built-in 16 x 16 arrow

namespace ks {

KsDosPointer& dosPointer();
int32_t dosActiveSpriteCount();
KsDosSprite* dosActiveSprite(int32_t i);     // in activation order

}  // namespace ks

#endif
