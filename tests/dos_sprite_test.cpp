// tests/dos_sprite_test.cpp: screen sprites and the mouse pointer of the DOS device: the pool,
// drawing with colour key 0 inside a clip with the background saved and put back, the pointer
// following the mouse only when it is read, presentation cutting around the pointer, shape,
// hot spot and colour changes, and the two image expanders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/dos_present.h"
#include "dos_support.h"

namespace {

class DosSprite : public DosTest {
protected:
    // "DOSMOUSE" in a mode, a screen-sized camera holding a position pattern, presented.
    void openScreen(int32_t w, int32_t h, int32_t depth) {
        ASSERT_EQ(openMode(w, h, depth, true), -1);
        camera_ = KsCreateCamera(w, h, nullptr);
        ASSERT_NE(camera_, nullptr);
        KsSetCameraViewport(camera_, 0, 0, w, h);
        bpp_ = depth == 8 ? 1 : 2;
        paint(0);
        const KsRect whole{0, 0, w, h};
        KsDosShowRect(camera_, &whole, 0);
        // The first event of the mouse only sets the base of its counts.
        PlatMouseMotion(2, 1);
        PlatPump();
    }

    // Camera pixel (x, y) for a picture number: never 0, so it is never transparent.
    uint32_t cameraPixel(int32_t x, int32_t y, int32_t picture) const {
        const uint32_t v = uint32_t(x * 3 + y * 7 + picture * 11);
        return bpp_ == 1 ? 100 + v % 150 : 0x4000 + (v & 0x3FFF);
    }

    void paint(int32_t picture) {
        auto** rows = static_cast<uint8_t**>(camera_->deviceImage.rowTable);
        for (int32_t y = 0; y < camera_->deviceImage.height; ++y) {
            for (int32_t x = 0; x < camera_->deviceImage.width; ++x) {
                const uint32_t p = cameraPixel(x, y, picture);
                if (bpp_ == 1) rows[y][x] = static_cast<uint8_t>(p);
                else std::memcpy(rows[y] + 2 * x, &p, 2);
            }
        }
    }

    // Moves the mouse by whole pixels at shift 0 (horizontal counts are halved).
    static void moveMouse(int32_t dx, int32_t dy) {
        PlatMouseMotion(2 * dx, dy);
        PlatPump();
    }

    static KsDosMouseBlock readMouse() {
        KsDosMouseBlock b{};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &b), -1);
        return b;
    }

    // Checks that the screen shows the picture with the arrow of `image` (16 x 16, this
    // screen's pixels) at (ax, ay), cut to clip. Empty when it does.
    std::string checkScreen(int32_t picture, int32_t ax, int32_t ay, const uint8_t* image,
                            KsRect clip) const {
        const PlatModeState m = PlatCurrentMode();
        for (int32_t y = 0; y < m.height; ++y) {
            for (int32_t x = 0; x < m.width; ++x) {
                uint32_t want = cameraPixel(x, y, picture);
                if (m.bitsPerPixel == 15) want = ((want >> 1) & 0x7FE0) | (want & 0x1F);
                const int32_t ix = x - ax, iy = y - ay;
                const bool inClip = x >= clip.x && x < clip.x + clip.width && y >= clip.y &&
                                    y < clip.y + clip.height;
                if (image != nullptr && inClip && ix >= 0 && iy >= 0 && ix < 16 && iy < 16) {
                    uint32_t p = image[(iy * 16 + ix) * bpp_];
                    if (bpp_ == 2) p |= uint32_t(image[(iy * 16 + ix) * 2 + 1]) << 8;
                    if (p != 0) want = p;
                }
                if (ksScreenPixel(x, y) != want) {
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                           std::to_string(ksScreenPixel(x, y)) + ", not " + std::to_string(want);
                }
            }
        }
        return {};
    }

    KsRect screen() const {
        return KsRect{0, 0, PlatCurrentMode().width, PlatCurrentMode().height};
    }

    KsCamera* camera_ = nullptr;
    int32_t bpp_ = 1;
};

TEST_F(DosSprite, PointerAppearsAtTheFirstReadAndFollowsTheMouse) {
    openScreen(320, 200, 8);
    const uint8_t* arrow = ks::dosPointer().image;
    EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "");     // not drawn before a read
    KsDosMouseBlock b = readMouse();
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(checkScreen(0, 0, 0, arrow, screen()), "");
    // The saved background is the screen under the visible part.
    const KsDosSprite* s = ks::dosPointer().sprite;
    EXPECT_EQ(s->saved.x, 0);
    EXPECT_EQ(s->saved.width, 16);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(s->background[i], cameraPixel(i % 16, i / 16, 0)) << i;

    // A second read without movement touches no video memory.
    PlatTakeScreenChanged();
    readMouse();
    EXPECT_FALSE(PlatTakeScreenChanged());

    // The handler moves the record; only the read moves the pointer.
    moveMouse(100, 60);
    EXPECT_EQ(checkScreen(0, 0, 0, arrow, screen()), "");
    b = readMouse();
    EXPECT_EQ(b.x, 100);
    EXPECT_EQ(b.y, 60);
    EXPECT_EQ(checkScreen(0, 100, 60, arrow, screen()), "");
}

// A card that reads through window A at A000h and writes through window B at B000h: the
// pointer saves the screen through the read window, so moving it leaves the picture intact.
TEST_F(DosSprite, PointerSavesThroughTheReadWindowAtItsOwnSegment) {
    PlatProfile profile = PlatDefaultProfile();
    PlatVesaMode& m = *PlatFindProfileMode(profile, 0x101);
    m.winAAttributes = 0x03;                            // readable only, at A000h
    m.winBAttributes = 0x05;                            // writable only
    m.winBSegment = 0xB000;
    PlatResetMachine(profile);
    openScreen(640, 480, 8);
    const uint8_t* arrow = ks::dosPointer().image;
    moveMouse(100, 100);
    KsDosMouseBlock b = readMouse();
    ASSERT_EQ(b.x, 100);
    EXPECT_EQ(checkScreen(0, 100, 100, arrow, screen()), "");
    moveMouse(150, 120);
    b = readMouse();
    EXPECT_EQ(checkScreen(0, b.x, b.y, arrow, screen()), "");
    EXPECT_EQ(ksScreenPixel(105, 105), cameraPixel(105, 105, 0));
    EXPECT_EQ(PlatVideoRefusals(), 0u);
}

TEST_F(DosSprite, PointerIsClippedAtTheScreenAndItsClip) {
    openScreen(640, 480, 16);
    const uint8_t* arrow = ks::dosPointer().image;
    moveMouse(635, 470);                     // mostly past the right and bottom edges
    readMouse();
    EXPECT_EQ(checkScreen(0, 635, 470, arrow, screen()), "");
    const KsDosSprite* s = ks::dosPointer().sprite;
    EXPECT_EQ(s->saved.x, 635);
    EXPECT_EQ(s->saved.width, 5);
    EXPECT_EQ(s->saved.height, 10);
    EXPECT_EQ(PlatVideoRefusals(), 0u);

    moveMouse(100, 100);                     // held at the limit (640, 480): nothing visible
    const KsDosMouseBlock b = readMouse();
    EXPECT_EQ(b.x, 640);
    EXPECT_EQ(b.y, 480);
    EXPECT_EQ(s->saved.width, 0);
    EXPECT_EQ(s->saved.x, -1);
    EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "");

    // A clip rectangle, cut to the screen: the pointer is drawn only inside it.
    const KsRect clip{50, 40, 100, 1000};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER_CLIP, 0, const_cast<KsRect*>(&clip)), -1);
    EXPECT_EQ(s->clip.height, 440);
    moveMouse(-(640 - 140), -(480 - 35));   // to (140, 35): cut by the clip's right and top
    readMouse();
    EXPECT_EQ(checkScreen(0, 140, 35, arrow, KsRect{50, 40, 100, 440}), "");
    EXPECT_EQ(s->saved.x, 140);
    EXPECT_EQ(s->saved.y, 40);
    EXPECT_EQ(s->saved.width, 10);
    EXPECT_EQ(s->saved.height, 11);
    // Touching the clip's edge counts as meeting it, but leaves nothing to draw.
    moveMouse(10, 0);
    readMouse();
    EXPECT_EQ(s->saved.width, 0);
    EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "");
}

TEST_F(DosSprite, ShowThenHidePutsTheScreenBack) {
    for (const int32_t depth : {8, 15}) {
        openScreen(depth == 8 ? 320 : 640, depth == 8 ? 200 : 480, depth);
        moveMouse(30, 20);
        readMouse();
        EXPECT_NE(checkScreen(0, 0, 0, nullptr, screen()), "");
        EXPECT_EQ(KsControlDevice(KS_CONTROL_HIDE_POINTER, 0, nullptr), -1);
        EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "") << depth;
        EXPECT_EQ(ks::dosActiveSpriteCount(), 0);
        readMouse();                         // shown again at the next read
        EXPECT_EQ(checkScreen(0, 30, 20, ks::dosPointer().image, screen()), "") << depth;
        closeLibrary();
    }
}

// Presentation draws the new picture around the pointer, lifts it, presents what lay under
// it and draws it again, so its saved background is the new picture.
TEST_F(DosSprite, PresentationCutsAroundThePointer) {
    for (const int32_t depth : {8, 16}) {
        openScreen(depth == 8 ? 320 : 800, depth == 8 ? 200 : 600, depth);
        const uint8_t* arrow = ks::dosPointer().image;
        moveMouse(100, 50);
        readMouse();
        paint(1);
        // A rectangle across the pointer, one wholly under it, and one beside it.
        const KsRect across{90, 40, 40, 30};
        KsDosShowRect(camera_, &across, 0);
        const KsRect under{102, 52, 3, 3};
        KsDosShowRect(camera_, &under, 0);
        for (int32_t y = 0; y < PlatCurrentMode().height; ++y) {
            for (int32_t x = 0; x < PlatCurrentMode().width; ++x) {
                const int32_t ix = x - 100, iy = y - 50;
                const bool inArrow = ix >= 0 && iy >= 0 && ix < 16 && iy < 16 &&
                                     kKsDosArrowPattern[iy * 16 + ix] != ' ';
                const bool shown = x >= 90 && x < 130 && y >= 40 && y < 70;
                if (inArrow) continue;
                ASSERT_EQ(ksScreenPixel(x, y), cameraPixel(x, y, shown ? 1 : 0)) << x << "," << y;
            }
        }
        EXPECT_EQ(ks::dosActiveSpriteCount(), 1);
        EXPECT_EQ(KsControlDevice(KS_CONTROL_HIDE_POINTER, 0, nullptr), -1);
        // The background saved under the pointer holds the new picture.
        for (int32_t y = 50; y < 66; ++y)
            for (int32_t x = 100; x < 116; ++x)
                ASSERT_EQ(ksScreenPixel(x, y), cameraPixel(x, y, 1)) << x << "," << y;
        readMouse();
        EXPECT_EQ(ksScreenPixel(100, 50), uint32_t(arrow[0] | (bpp_ == 2 ? arrow[1] << 8 : 0)));
        closeLibrary();
    }
}

TEST_F(DosSprite, HotSpotAndShapeChangesShowAtTheNextRead) {
    openScreen(320, 200, 8);
    moveMouse(100, 50);
    readMouse();
    const uint8_t* arrow = ks::dosPointer().image;
    // Changing only the hot spot hides the pointer until the next read.
    KsDosPointerBlock block{5, 3, 16, 16, arrow};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &block), -1);
    EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "");
    readMouse();
    EXPECT_EQ(checkScreen(0, 95, 47, arrow, screen()), "");

    // An image of the application's, 8 x 4, whose pixel 0 is transparent.
    std::vector<uint8_t> image(32, 0);
    for (int32_t i = 0; i < 32; ++i) image[size_t(i)] = i % 3 == 0 ? 0 : uint8_t(1 + i);
    KsDosPointerBlock own{0, 0, 8, 4, image.data()};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &own), -1);
    EXPECT_EQ(ks::dosPointer().sprite->width, 8);
    readMouse();
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const uint8_t p = image[size_t(y * 8 + x)];
            EXPECT_EQ(ksScreenPixel(100 + x, 50 + y), p != 0 ? p : cameraPixel(100 + x, 50 + y, 0));
        }
    }
    // The same pixel block with a new size makes a sprite of the new size.
    KsDosPointerBlock wider{0, 0, 16, 2, image.data()};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &wider), -1);
    EXPECT_EQ(ks::dosPointer().sprite->width, 16);
    EXPECT_EQ(ks::dosPointer().sprite->height, 2);
    EXPECT_EQ(checkScreen(0, 0, 0, nullptr, screen()), "");
    // Refused sizes keep the pointer as it is.
    KsDosPointerBlock bad{0, 0, 0, 4, image.data()};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &bad), 0);
    KsDosPointerBlock huge{0, 0, 100000, 100000, image.data()};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &huge), 0);
    EXPECT_EQ(ks::dosPointer().sprite->width, 16);
}

TEST_F(DosSprite, ArrowInNewColoursShowsAtTheNextRead) {
    openScreen(320, 200, 8);
    moveMouse(10, 10);
    readMouse();
    KsDosPointerBlock colours{0, 0, 1, 23, nullptr};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &colours), -1);
    readMouse();                             // no movement, yet the new colours are drawn
    for (int32_t i = 0; i < 256; ++i) {
        const char ch = kKsDosArrowPattern[i];
        const uint32_t want = ch == 'a' ? 1 : ch == 'b' ? 23 : cameraPixel(10 + i % 16, 10 + i / 16, 0);
        ASSERT_EQ(ksScreenPixel(10 + i % 16, 10 + i / 16), want) << i;
    }
    KsDosPointerBlock again{0, 0, 7, 9, nullptr};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_POINTER, 0, &again), -1);
    readMouse();
    EXPECT_EQ(ksScreenPixel(10, 10), 7u);
    EXPECT_EQ(ksScreenPixel(11, 11), 9u);
}

TEST_F(DosSprite, PoolHoldsFiveSprites) {
    ASSERT_EQ(openMode(320, 200, 8), -1);    // the pointer holds one record
    std::vector<KsDosSprite*> sprites;
    for (int32_t i = 0; i < 4; ++i) sprites.push_back(KsDosCreateSprite(4, 4));
    for (KsDosSprite* s : sprites) ASSERT_NE(s, nullptr);
    EXPECT_EQ(KsDosCreateSprite(4, 4), nullptr);
    const uint8_t image[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int32_t i = 0; i < 4; ++i) KsDosShowSprite(sprites[size_t(i)], 10 * i, 0, image);
    EXPECT_EQ(ks::dosActiveSpriteCount(), 4);
    KsDosDeactivateSprite(sprites[1]);
    EXPECT_EQ(ks::dosActiveSpriteCount(), 3);
    EXPECT_EQ(ks::dosActiveSprite(0), sprites[0]);
    EXPECT_EQ(ks::dosActiveSprite(1), sprites[2]);
    EXPECT_EQ(ks::dosActiveSprite(2), sprites[3]);
    KsDosFreeSprite(sprites[2]);             // leaves the active list too
    EXPECT_EQ(ks::dosActiveSpriteCount(), 2);
    KsDosSprite* again = KsDosCreateSprite(2, 2);
    EXPECT_NE(again, nullptr);
    for (KsDosSprite* s : {sprites[0], sprites[1], sprites[3], again}) KsDosFreeSprite(s);
}

TEST_F(DosSprite, ExpandersGivePixelsOfTheScreen) {
    struct Case { int32_t w, h, depth; int32_t color; uint32_t stored; };
    for (const Case c : {Case{320, 200, 8, 0x1234, 0x34}, Case{800, 600, 16, 0, 1},
                         Case{800, 600, 16, 0xF800, 0xF800}, Case{640, 480, 15, 0xF800, 0x7C00},
                         Case{640, 480, 15, 0x07E0, 0x03E0}, Case{640, 480, 15, 0x0020, 1}}) {
        ASSERT_EQ(openMode(c.w, c.h, c.depth), -1);
        const int32_t bpp = c.depth == 8 ? 1 : 2;
        // A 12-pixel-wide bitmap has rows of two bytes.
        const uint8_t bits[6] = {0xA5, 0xF0, 0x00, 0x30, 0xFF, 0xFF};
        KsDosBitmapBlock b{bits, 12, 3, c.color, 0, nullptr};
        ASSERT_EQ(KsControlDevice(KS_CONTROL_EXPAND_BITMAP, 0, &b), -1);
        ASSERT_NE(b.buffer, nullptr);
        const auto* px = static_cast<const uint8_t*>(b.buffer);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 12; ++x) {
                const bool set = (bits[y * 2 + x / 8] & (0x80 >> (x % 8))) != 0;
                uint32_t p = px[(y * 12 + x) * bpp];
                if (bpp == 2) p |= uint32_t(px[(y * 12 + x) * 2 + 1]) << 8;
                EXPECT_EQ(p, set ? c.stored : 0u) << x << "," << y;
            }
        }
        std::free(b.buffer);
        // Patterns: 'a' and 'b' in their colours, anything else clear; a short text ends early.
        std::vector<uint8_t> buffer(size_t(6 * bpp), 0xCC);
        KsDosPatternBlock pb{"ab a", 3, 2, c.color, 0x3, buffer.data()};
        ASSERT_EQ(KsControlDevice(KS_CONTROL_EXPAND_PATTERN, 0, &pb), -1);
        EXPECT_EQ(pb.buffer, buffer.data());
        const uint32_t want[6] = {c.stored, 3, 0, c.stored, 0, 0};
        for (int32_t i = 0; i < 6; ++i) {
            uint32_t p = buffer[size_t(i * bpp)];
            if (bpp == 2) p |= uint32_t(buffer[size_t(i * 2 + 1)]) << 8;
            EXPECT_EQ(p, want[i]) << i;
        }
        // Refused sizes and missing inputs give no buffer.
        KsDosBitmapBlock none{bits, 0, 3, 1, 0, nullptr};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_EXPAND_BITMAP, 0, &none), -1);
        EXPECT_EQ(none.buffer, nullptr);
        KsDosPatternBlock empty{nullptr, 3, 2, 1, 1, nullptr};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_EXPAND_PATTERN, 0, &empty), -1);
        EXPECT_EQ(empty.buffer, nullptr);
        closeLibrary();
    }
}

}  // namespace
