// Textures and texture dictionaries: frames, binding, dictionaries and the dictionary stack,
// names from file names, read settings, iterators, texture coordinates, the mask and the
// coordinate generators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "core/texture.h"
#include "image_fixtures.h"
#include "test_geometry.h"
#include "test_raster_device.h"

namespace {

// The pending code in full (codes above 70 read as 70 through KsGetError), then cleared.
int32_t takeError() {
    // The raw code is read before KsGetAndClearError clears it; that call then says whether
    // anything was pending at all.
    const int32_t raw = KsGetRawError();
    return KsGetAndClearError() == 0 ? 0 : raw;
}

// Each test runs on a library opened on the null device with no pending error; TearDown undoes
// everything a test may change before closing, so nothing carries over.
class Texture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
    }
    void TearDown() override {
        // -1 turns injected allocation failures off, so no later test inherits a count.
        ks::failAllocationAfter(-1);
        KsCurrentCamera = nullptr;
        // The lookup scope survives KsClose (see StackSurvivesFailedPushAndReopens), so it is
        // reset here.
        KsSetTextureLookupScope(KS_TEXTURE_SCOPE_ALL);
        // Clumps a test registered are destroyed before the library closes.
        for (KsClump* c : clumps) KsDestroyClump(c);
        KsClose();
        KsGetAndClearError();
    }

    // A texture over a new image of `frames` frames; its texels numbered by position.
    static KsTexture* texture(int32_t frames, int32_t depth = 8) {
        // 128 wide and 128 rows per frame, so each frame is 16384 texels. Every byte is 0x77,
        // which a 16-bit texel reads as 0x7777.
        KsImage* image = KsCreateImage(128, 128 * frames, depth);
        std::memset(image->pixels, 0x77, size_t(image->stride) * image->height);
        return KsCreateTextureFromImage(image);
    }

    static KsTextureDictionary* top() {
        const KsTextureDictionaryStack& s = ks::textureStack();
        // The top dictionary is the last in the stack; an open library always has at least the
        // base one.
        return s.dictionaries[s.count - 1];
    }

    std::vector<KsClump*> clumps;
};

//------------------------------------------------------------------------------------------
// Textures and frames
//------------------------------------------------------------------------------------------

TEST_F(Texture, NewTextureIsEmptyWithStepOne) {
    KsTexture* t = KsCreateTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->image, nullptr);
    EXPECT_EQ(t->frameCount, 0);
    EXPECT_EQ(t->frameStep, 1);
    EXPECT_EQ(KsSetTextureFrame(t, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_NO_IMAGE);
    EXPECT_EQ(KsNextTextureFrame(t), nullptr);
    EXPECT_EQ(takeError(), KS_E_NO_IMAGE);
    EXPECT_EQ(KsSetTextureFrameStep(t, 0), nullptr);   // no frames, so no step either
    EXPECT_EQ(takeError(), KS_E_BAD_FRAME_STEP);
    EXPECT_EQ(KsDestroyTexture(t), -1);                // nothing to destroy is no failure
    EXPECT_EQ(KsGetError(), 0);
}

// At 16 bits frame 2 starts 2 * 16384 texels * 2 bytes = 65536 bytes in; the pixel offsets here
// are byte offsets.
TEST_F(Texture, FramesStartEvery16384Texels) {
    KsTexture* t = texture(3, 16);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(KsGetTextureFrameCount(t), 3);
    EXPECT_EQ(t->pixels, t->image->pixels);
    EXPECT_EQ(KsSetTextureFrame(t, 2), t);
    EXPECT_EQ(t->pixels, t->image->pixels + 65536);
    EXPECT_EQ(KsGetTextureFrame(t), 2);
    // Frames run 0..2 for three frames; a refused frame leaves the current one at 2.
    EXPECT_EQ(KsSetTextureFrame(t, 3), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_FRAME);
    EXPECT_EQ(KsSetTextureFrame(t, -1), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_FRAME);
    EXPECT_EQ(KsGetTextureFrame(t), 2);
    KsDestroyTexture(t);

    // At 24 bits a texel is three bytes, so frame 1 starts 3 * 16384 bytes in.
    KsTexture* rgb = texture(2, 24);
    ASSERT_NE(rgb, nullptr);
    KsSetTextureFrame(rgb, 1);
    EXPECT_EQ(rgb->pixels, rgb->image->pixels + 3 * 16384);
    KsDestroyTexture(rgb);
}

TEST_F(Texture, FrameStepsAndTheirWrap) {
    KsTexture* t = texture(3);
    // For three frames, steps -3 to 2 are taken; the loop ends on 2, which the refusals below must
    // not change.
    for (int32_t step = -3; step <= 2; ++step) EXPECT_EQ(KsSetTextureFrameStep(t, step), t) << step;
    for (int32_t step : {3, -4}) {
        EXPECT_EQ(KsSetTextureFrameStep(t, step), nullptr);
        EXPECT_EQ(takeError(), KS_E_BAD_FRAME_STEP);
    }
    EXPECT_EQ(KsGetTextureFrameStep(t), 2);   // unchanged by the refusals
    struct Case { int32_t from, step, to; };
    // Moves wrap modulo the frame count: 0 - 1 gives 2, 2 + 2 = 4 gives 1, 2 + 1 gives 0, 0 - 3
    // gives 0.
    for (const Case c : {Case{0, -1, 2}, Case{2, 2, 1}, Case{1, 1, 2}, Case{2, 1, 0}, Case{0, -3, 0}}) {
        KsSetTextureFrame(t, c.from);
        KsSetTextureFrameStep(t, c.step);
        EXPECT_EQ(KsNextTextureFrame(t), t);
        EXPECT_EQ(KsGetTextureFrame(t), c.to) << c.from << " + " << c.step;
        // The texel pointer follows the frame, 16384 texels per frame at 8 bits.
        EXPECT_EQ(t->pixels, t->image->pixels + size_t(c.to) * 16384);
    }
    KsDestroyTexture(t);
}

TEST_F(Texture, BindingChecksTheImage) {
    KsTexture* t = KsCreateTexture();
    struct Case { int32_t w, h, d, code; };
    // Width must be 128 and height a multiple of 128 (100 is refused); depths 1, 4 and 32 are
    // refused, while 8, 16 and 24 bind elsewhere in this file.
    const Case bad[] = {
        {64, 128, 8, KS_E_TEXTURE_WIDTH}, {128, 100, 8, KS_E_TEXTURE_HEIGHT},
        {128, 128, 1, KS_E_DEPTH_MISMATCH}, {128, 128, 4, KS_E_DEPTH_MISMATCH},
        {128, 128, 32, KS_E_DEPTH_MISMATCH},
    };
    for (const Case& c : bad) {
        KsImage* image = KsCreateImage(c.w, c.h, c.d);
        EXPECT_EQ(KsSetTextureImage(t, image), nullptr);
        EXPECT_EQ(takeError(), c.code) << c.w << "x" << c.h << "x" << c.d;
        // A refused image is left without an owner, so it can be destroyed normally.
        EXPECT_EQ(image->owner, nullptr);
        KsDestroyImage(image);
    }
    EXPECT_EQ(KsCreateTextureFromImage(nullptr), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);

    // Binding keeps the step, resets the frame; rebinding the own image changes nothing; a
    // second image replaces (and destroys) the first.
    KsImage* first = KsCreateImage(128, 256, 8);
    ASSERT_EQ(KsSetTextureImage(t, first), t);
    EXPECT_EQ(first->owner, t);
    KsSetTextureFrame(t, 1);
    KsSetTextureFrameStep(t, -2);
    // Binding the image the texture already holds keeps the current frame.
    EXPECT_EQ(KsSetTextureImage(t, first), t);
    EXPECT_EQ(KsGetTextureFrame(t), 1);
    KsImage* second = KsCreateImage(128, 128, 16);
    ASSERT_EQ(KsSetTextureImage(t, second), t);   // `first` is freed: the sanitizers watch it
    // A new image resets the frame to 0 and recounts frames from its height (128 gives 1), but
    // keeps the step.
    EXPECT_EQ(KsGetTextureFrame(t), 0);
    EXPECT_EQ(KsGetTextureFrameCount(t), 1);
    EXPECT_EQ(KsGetTextureFrameStep(t), -2);
    EXPECT_EQ(KsGetTextureImage(t), second);

    // Owned images are guarded: another texture may not take it, nor may it be destroyed.
    KsTexture* other = KsCreateTexture();
    EXPECT_EQ(KsSetTextureImage(other, second), nullptr);
    EXPECT_EQ(takeError(), KS_E_IMAGE_IN_USE);
    // KsDestroyImage reports the refusal with 0.
    EXPECT_EQ(KsDestroyImage(second), 0);
    EXPECT_EQ(takeError(), KS_E_IMAGE_IN_USE);
    EXPECT_EQ(KsDestroyTexture(t), -1);   // and takes `second` with it
    KsDestroyTexture(other);
}

TEST_F(Texture, NullTextureArguments) {
    // Failures return -1 from the frame getters, 0 from the step getter and KsDestroyTexture, null
    // from the name getter, each with KS_E_NULL_ARGUMENT.
    EXPECT_EQ(KsGetTextureFrame(nullptr), -1);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetTextureFrameCount(nullptr), -1);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetTextureFrameStep(nullptr), 0);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsDestroyTexture(nullptr), 0);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetTextureName(nullptr), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    KsTexture* t = KsCreateTexture();
    EXPECT_EQ(KsSetTextureData(t, 77), t);
    EXPECT_EQ(KsGetTextureData(t), 77);
    EXPECT_EQ(KsGetTextureName(t), nullptr);   // in no dictionary: no error
    EXPECT_EQ(KsGetError(), 0);
    // A dictionary field written by hand, naming a dictionary that does not list the texture.
    KsTextureDictionary* d = KsCreateTextureDictionary();
    // The texture claims a dictionary that has no entry for it, which the name lookup reports.
    t->dictionary = d;
    EXPECT_EQ(KsGetTextureName(t), nullptr);
    EXPECT_EQ(takeError(), KS_E_NOT_IN_DICTIONARY);
    t->dictionary = nullptr;
    KsDestroyTextureDictionary(d);
    KsDestroyTexture(t);
}

// Materials refuse a texture without an image, and take one with an image.
TEST_F(Texture, MaterialsNeedTheImage) {
    KsMaterial* m = KsCreateMaterial();
    KsTexture* empty = KsCreateTexture();
    EXPECT_EQ(KsSetMaterialTexture(m, empty), nullptr);
    EXPECT_EQ(takeError(), KS_E_NO_IMAGE);
    EXPECT_EQ(KsGetMaterialTexture(m), nullptr);
    KsTexture* t = texture(1);
    EXPECT_EQ(KsSetMaterialTexture(m, t), m);
    EXPECT_EQ(KsGetMaterialTexture(m), t);
    KsDestroyMaterial(m);
    KsDestroyTexture(empty);
    KsDestroyTexture(t);
}

//------------------------------------------------------------------------------------------
// Dictionaries
//------------------------------------------------------------------------------------------

TEST_F(Texture, DictionaryAddFindRemove) {
    // The entry array starts with room for 8 and grows by half when full: 8, 12, 18, 27, so 20
    // entries need three growths.
    KsTextureDictionary* d = KsCreateTextureDictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->capacity, 8);
    std::vector<KsTexture*> textures;
    for (int32_t i = 0; i < 20; ++i) {   // grows 8 -> 12 -> 18 -> 27
        textures.push_back(texture(1));
        const std::string name = "Tex" + std::to_string(i);
        // KsDictionaryAddTexture returns the new entry's index, which here is i.
        EXPECT_EQ(KsDictionaryAddTexture(d, name.c_str(), textures.back()), i);
        EXPECT_EQ(textures.back()->dictionary, d);
    }
    EXPECT_EQ(d->capacity, 27);
    for (int32_t i = 0; i < 20; ++i) {
        const std::string lower = "tex" + std::to_string(i);
        // Name lookup ignores case; index lookup goes through the texture's own dictionary.
        EXPECT_EQ(KsFindTextureNameIndex(d, lower.c_str()), i);
        EXPECT_EQ(KsFindTextureIndex(textures[size_t(i)]), i);
        EXPECT_STREQ(KsGetTextureName(textures[size_t(i)]), ("Tex" + std::to_string(i)).c_str());
    }
    // Only whole names match: neither a prefix nor a longer name is found.
    EXPECT_EQ(KsFindTextureNameIndex(d, "tex"), -1);
    EXPECT_EQ(KsFindTextureNameIndex(d, "tex10x"), -1);

    // A second registration of either the name or the texture is refused.
    KsTexture* extra = texture(1);
    // KsAddTextureToDictionary refuses a name already present in any case, and a texture already
    // listed; KsDictionaryAddTexture refuses only the texture (a duplicate name is taken in
    // DictionaryNamesAsGiven).
    EXPECT_EQ(KsAddTextureToDictionary(d, "TEX3", extra), nullptr);
    EXPECT_EQ(takeError(), KS_E_ALREADY_IN_DICTIONARY);
    EXPECT_EQ(KsAddTextureToDictionary(d, "new", textures[0]), nullptr);
    EXPECT_EQ(takeError(), KS_E_ALREADY_IN_DICTIONARY);
    EXPECT_EQ(KsDictionaryAddTexture(d, "new", textures[0]), -1);
    EXPECT_EQ(takeError(), KS_E_ALREADY_IN_DICTIONARY);
    EXPECT_EQ(d->count, 20);

    // Removal keeps the order of the rest and unlinks the texture.
    EXPECT_EQ(KsRemoveTextureAt(d, 20), nullptr);
    EXPECT_EQ(KsRemoveTextureAt(d, -1), nullptr);
    EXPECT_EQ(KsGetError(), 0);
    EXPECT_EQ(KsRemoveTextureAt(d, 5), textures[5]);
    EXPECT_EQ(textures[5]->dictionary, nullptr);
    // Later entries move down one: "tex6" is now at 5.
    EXPECT_EQ(KsFindTextureNameIndex(d, "tex6"), 5);
    EXPECT_EQ(KsFindTextureIndex(textures[5]), -1);

    // Destroying a registered texture removes its entry.
    EXPECT_EQ(KsDestroyTexture(textures[0]), -1);
    EXPECT_EQ(KsFindTextureNameIndex(d, "tex0"), -1);
    EXPECT_EQ(d->count, 18);
    EXPECT_EQ(KsDestroyTextureDictionary(d), -1);   // the other 18 go with it
    KsDestroyTexture(textures[5]);
    KsDestroyTexture(extra);
}

TEST_F(Texture, PutReplacesUnderTheSameName) {
    KsTextureDictionary* d = KsCreateTextureDictionary();
    KsTexture* first = texture(1);
    KsTexture* second = texture(2);
    EXPECT_EQ(KsPutTextureInDictionary(d, "Brick", first), first);
    EXPECT_EQ(KsPutTextureInDictionary(d, "BRICK", second), second);   // `first` is destroyed
    EXPECT_EQ(d->count, 1);
    EXPECT_EQ(d->entries[0].texture, second);
    EXPECT_STREQ(KsGetTextureName(second), "Brick");   // the entry keeps its spelling
    // Put refuses a texture that is already an entry under another name.
    EXPECT_EQ(KsPutTextureInDictionary(d, "Other", second), nullptr);
    EXPECT_EQ(takeError(), KS_E_ALREADY_IN_DICTIONARY);

    // An imageless texture is replaced just as well: the entry never goes empty.
    KsTexture* empty = KsCreateTexture();
    EXPECT_EQ(KsPutTextureInDictionary(d, "Empty", empty), empty);
    KsTexture* full = texture(1);
    EXPECT_EQ(KsPutTextureInDictionary(d, "empty", full), full);
    EXPECT_EQ(d->entries[1].texture, full);
    EXPECT_EQ(KsDestroyTextureDictionary(d), -1);
}

// Names are kept whole, whatever their length, and only KsAddTextureToDictionary checks them
// against the names already there; lookups by file name reach names of up to 127 characters.
TEST_F(Texture, DictionaryNamesAsGiven) {
    KsTextureDictionary* d = KsCreateTextureDictionary();
    KsTexture* wall = texture(1);
    KsTexture* upper = texture(1);
    KsTexture* refused = texture(1);
    EXPECT_EQ(KsDictionaryAddTexture(d, "Wall", wall), 0);
    // KsDictionaryAddTexture takes a name that differs only in case; lookups then find the earlier
    // entry.
    EXPECT_EQ(KsDictionaryAddTexture(d, "WALL", upper), 1);
    EXPECT_EQ(takeError(), KS_E_NONE);
    EXPECT_EQ(KsFindTextureNameIndex(d, "wall"), 0);   // the first of the two
    EXPECT_EQ(KsAddTextureToDictionary(d, "wall", refused), nullptr);
    EXPECT_EQ(takeError(), KS_E_ALREADY_IN_DICTIONARY);

    const std::string longName(200, 'x');
    const std::string otherLong(200, 'y');
    KsTexture* other = texture(1);
    // The texture refused above is added under a 200-character name, which is kept whole.
    EXPECT_EQ(KsDictionaryAddTexture(d, longName.c_str(), refused), 2);
    EXPECT_EQ(KsAddTextureToDictionary(d, otherLong.c_str(), other), other);
    EXPECT_EQ(KsGetTextureName(refused), longName);
    EXPECT_EQ(KsGetTextureName(other), otherLong);
    EXPECT_EQ(KsFindTextureNameIndex(d, otherLong.c_str()), 3);
    EXPECT_EQ(takeError(), KS_E_NONE);
    // KsFindTexture builds a key from a file name, and that key is limited, so the 200-character
    // name is refused as a key although the entry exists.
    EXPECT_EQ(KsFindTexture(otherLong.c_str()), nullptr);
    EXPECT_EQ(takeError(), KS_E_TEXTURE_KEY);
    // The longest key KsFindTexture accepts; it is absent, so null comes back without an error.
    EXPECT_EQ(KsFindTexture(std::string(KS_TEXTURE_NAME_SIZE - 1, 'z').c_str()), nullptr);
    EXPECT_EQ(takeError(), KS_E_NONE);   // absent, but a name it can look for
    EXPECT_EQ(KsDestroyTextureDictionary(d), -1);
}

TEST_F(Texture, DictionaryAllocationFailuresChangeNothing) {
    KsTextureDictionary* d = KsCreateTextureDictionary();
    std::vector<KsTexture*> textures;
    // Filling the initial 8 slots makes the next add need a grown array.
    for (int32_t i = 0; i < 8; ++i) {
        textures.push_back(texture(1));
        KsDictionaryAddTexture(d, std::to_string(i).c_str(), textures.back());
    }
    KsTexture* t = texture(1);
    for (int32_t failing : {0, 1}) {   // the name copy, then the grown entry array
        ks::failAllocationAfter(failing);
        EXPECT_EQ(KsAddTextureToDictionary(d, "more", t), nullptr);
        EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY);
        EXPECT_EQ(d->count, 8);
        EXPECT_EQ(d->capacity, 8);
        EXPECT_EQ(t->dictionary, nullptr);
    }
    ks::failAllocationAfter(-1);
    // With failures off the same add succeeds, so the refused tries left no partial entry or link.
    EXPECT_EQ(KsAddTextureToDictionary(d, "more", t), t);
    for (int32_t failing : {0, 1}) {
        // Creating a dictionary makes two allocations, and either failing refuses the whole
        // dictionary.
        ks::failAllocationAfter(failing);
        EXPECT_EQ(KsCreateTextureDictionary(), nullptr);
        EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY);
    }
    ks::failAllocationAfter(-1);
    KsDestroyTextureDictionary(d);
}

//------------------------------------------------------------------------------------------
// The dictionary stack and lookup by file name
//------------------------------------------------------------------------------------------

TEST_F(Texture, TextureNamesFromFileNames) {
    struct Case { const char* file; const char* key; };
    // The key is the part after the last '\\', '/' or ':' with only the last extension dropped:
    // dots in directories are ignored and "X.Y.BMP" keeps "X.Y".
    const Case cases[] = {
        {"C:\\TEX\\BRICK.BMP", "BRICK"}, {"A.DIR\\WALL", "WALL"}, {"C:X.Y.BMP", "X.Y"},
        {"textures/brick.ras", "brick"}, {"../a.b/wall", "wall"}, {"/abs/dir/sky.tex", "sky"},
        {"plain", "plain"}, {"x.", "x"},
    };
    for (const Case& c : cases) {
        char key[KS_TEXTURE_NAME_SIZE];
        ASSERT_TRUE(ks::textureKey(c.file, key)) << c.file;
        EXPECT_STREQ(key, c.key) << c.file;
    }
    char key[KS_TEXTURE_NAME_SIZE];
    // A 127-character base name gives a key and 128 does not; an empty base name, as in "dir/" or
    // ".bmp", gives none.
    const std::string longest(127, 'n'), tooLong(128, 'n');
    EXPECT_TRUE(ks::textureKey(("dir/" + longest + ".bmp").c_str(), key));
    EXPECT_FALSE(ks::textureKey(("dir/" + tooLong + ".bmp").c_str(), key));
    EXPECT_FALSE(ks::textureKey("dir/", key));
    EXPECT_FALSE(ks::textureKey(".bmp", key));

    KsTexture* t = texture(1);
    ASSERT_NE(KsAddTextureToDictionary(top(), "Brick", t), nullptr);
    // Any directory, extension and case reduce to the key "brick", which matches the entry
    // "Brick".
    for (const char* name : {"brick", "BRICK.BMP", "C:\\TEX\\Brick.ras", "maps/brick"}) {
        EXPECT_EQ(KsFindTexture(name), t) << name;
        EXPECT_EQ(KsFindOrLoadTexture(name), t) << name;
    }
    EXPECT_EQ(KsFindTexture("bricks"), nullptr);
    EXPECT_EQ(KsGetError(), 0);   // absent: no error
    EXPECT_EQ(KsFindTexture(("maps/" + tooLong).c_str()), nullptr);
    EXPECT_EQ(takeError(), KS_E_TEXTURE_KEY);
    EXPECT_EQ(KsFindTexture(nullptr), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
}

TEST_F(Texture, PushedDictionariesShadowAndPopRestores) {
    KsTexture* old = texture(1);
    KsTexture* base2 = texture(1);
    KsAddTextureToDictionary(top(), "stone", old);
    KsAddTextureToDictionary(top(), "moss", base2);
    // The base dictionary cannot be popped.
    EXPECT_EQ(KsPopTextureDictionary(), 0);
    EXPECT_EQ(takeError(), KS_E_NOTHING_TO_END);

    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(KsPushTextureDictionary(), -1);   // grows 4 -> 6
    EXPECT_EQ(ks::textureStack().count, 6);
    EXPECT_EQ(ks::textureStack().capacity, 6);
    KsTexture* newer = texture(1);
    // Put into the pushed top dictionary shadows "stone" in the base; the count covers every
    // dictionary, 3 entries in all.
    KsPutTextureInDictionary(top(), "STONE", newer);
    EXPECT_EQ(KsFindTexture("stone"), newer);
    EXPECT_EQ(KsFindTexture("moss"), base2);
    EXPECT_EQ(KsGetTextureCount(), 3);

    // Scope "top" sees only the top dictionary.
    EXPECT_EQ(KsSetTextureLookupScope(KS_TEXTURE_SCOPE_TOP), -1);
    EXPECT_EQ(KsFindTexture("moss"), nullptr);
    EXPECT_EQ(KsGetTextureCount(), 1);
    // Scope 3 is refused and the scope stays at top.
    EXPECT_EQ(KsSetTextureLookupScope(3), 0);
    EXPECT_EQ(takeError(), KS_E_BAD_LOOKUP_SCOPE);
    EXPECT_EQ(KsGetTextureLookupScope(), KS_TEXTURE_SCOPE_TOP);
    KsSetTextureLookupScope(KS_TEXTURE_SCOPE_ALL);

    // The snapshot lists the top dictionary first.
    int32_t count = 0;
    // The caller frees the snapshot with std::free; entries run from the top dictionary down, each
    // dictionary in entry order.
    KsTextureEntry* snap = KsSnapshotTextures(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(snap[0].texture, newer);
    EXPECT_EQ(snap[1].texture, old);
    EXPECT_EQ(snap[2].texture, base2);
    EXPECT_STREQ(snap[1].name, "stone");
    std::free(snap);

    // Each pop destroys its dictionary along with the textures in it.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(KsPopTextureDictionary(), -1);   // `newer` goes
    EXPECT_EQ(KsFindTexture("stone"), old);
    EXPECT_EQ(KsGetTextureCount(), 2);
}

TEST_F(Texture, StackSurvivesFailedPushAndReopens) {
    // The first allocation of a push fails, so the stack keeps only the base dictionary.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsPushTextureDictionary(), 0);
    EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(ks::textureStack().count, 1);
    for (int32_t i = 0; i < 3; ++i) KsPushTextureDictionary();
    ks::failAllocationAfter(2);   // the dictionary and its entries succeed, the grown stack fails
    EXPECT_EQ(KsPushTextureDictionary(), 0);
    EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY);
    // 1 + 3 dictionaries remain after the refused fifth push.
    EXPECT_EQ(ks::textureStack().count, 4);
    ks::failAllocationAfter(-1);

    // Close destroys every dictionary with its textures; reopen starts with one empty base;
    // the scope is kept.
    KsAddTextureToDictionary(top(), "kept", texture(1));
    KsSetTextureLookupScope(KS_TEXTURE_SCOPE_TOP);
    KsClose();
    // Closing gives back the stack array itself.
    EXPECT_EQ(ks::textureStack().dictionaries, nullptr);
    EXPECT_EQ(KsPopTextureDictionary(), 0);   // closed: nothing to end
    EXPECT_EQ(takeError(), KS_E_NOTHING_TO_END);
    // A push while closed is refused, and lookups see nothing.
    EXPECT_EQ(KsPushTextureDictionary(), 0);
    EXPECT_EQ(KsFindTexture("kept"), nullptr);
    EXPECT_EQ(KsGetTextureCount(), 0);
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    EXPECT_EQ(ks::textureStack().count, 1);
    EXPECT_EQ(KsGetTextureCount(), 0);
    // The scope set before the close is still in force after reopening.
    EXPECT_EQ(KsGetTextureLookupScope(), KS_TEXTURE_SCOPE_TOP);
}

//------------------------------------------------------------------------------------------
// Loading from image files
//------------------------------------------------------------------------------------------

// A 64 x 64 true-colour BMP (resampled to 128 x 128 when read) and a 128 x 256 indexed one
// (two frames, kept at its size).
class TextureFiles : public Texture {
protected:
    // Writes a 64 x 64 24-bit BMP and a 128 x 256 8-bit Sun raster with palette entries (i, 255 -
    // i, 128) into a temporary directory.
    void SetUp() override {
        Texture::SetUp();
        // Red is 4x, green 4y and blue 0x40 for each pixel.
        const KsPicture rgb = ksPicture(64, 64, [](int32_t x, int32_t y) { return uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40; });
        brick = dir.file("brick.bmp");
        ASSERT_TRUE(ksWriteFile(brick, ksBmpFile(rgb, {24, 40, false, {}})));
        std::vector<KsRgb> palette(256);
        for (int32_t i = 0; i < 256; ++i) palette[size_t(i)] = {uint8_t(i), uint8_t(255 - i), 128};
        // Each pixel is (x + y) & 0xFF, an index into the palette above.
        const KsPicture frames = ksPicture(128, 256, [](int32_t x, int32_t y) { return uint32_t(x + y) & 0xFF; });
        ASSERT_TRUE(ksWriteFile(dir.file("water.ras"), ksSunFile(frames, {8, 1, 1, palette})));
        // The water path has no extension, while the file on disk is water.ras.
        water = dir.file("water");
    }
    KsTempDir dir{"textures"};
    std::string brick, water;
};

TEST_F(TextureFiles, LoadRegistersUnderTheBaseName) {
    KsTexture* t = KsLoadTexture(brick.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(KsGetTextureName(t), "brick");
    EXPECT_EQ(t->dictionary, top());
    // The 64 x 64 file is resampled to 128 x 128, one frame.
    EXPECT_EQ(t->image->width, 128);
    EXPECT_EQ(t->image->height, 128);
    EXPECT_EQ(KsGetTextureFrameCount(t), 1);
    // Found again by name, in any spelling, without reading the file.
    EXPECT_EQ(KsFindOrLoadTexture(brick.c_str()), t);
    EXPECT_EQ(KsFindOrLoadTexture("BRICK"), t);
    EXPECT_EQ(KsFindTexture("textures/Brick.ras"), t);

    // Extensions are tried for a name without one; two frames are kept as two frames.
    KsTexture* w = KsFindOrLoadTexture(water.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(KsGetTextureName(w), "water");
    EXPECT_EQ(KsGetTextureFrameCount(w), 2);
    EXPECT_EQ(KsGetTextureCount(), 2);

    // A read outside the dictionaries; a second load of a name in the top dictionary replaces.
    KsTexture* loose = KsReadTexture(brick.c_str());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->dictionary, nullptr);
    KsDestroyTexture(loose);
    // Loading the same name again replaces the top dictionary's entry, so the count stays 2.
    KsTexture* again = KsLoadTexture(brick.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(KsFindTexture("brick"), again);
    EXPECT_EQ(KsGetTextureCount(), 2);
}

TEST_F(TextureFiles, PushedLoadsShadowUntilPopped) {
    KsTexture* first = KsFindOrLoadTexture(brick.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(KsPushTextureDictionary(), -1);
    // FindOrLoad finds the texture in the lower dictionary, while Load always reads and registers
    // in the top one.
    EXPECT_EQ(KsFindOrLoadTexture(brick.c_str()), first);   // found below the top
    KsTexture* second = KsLoadTexture(brick.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(KsFindTexture("brick"), second);
    // The pop destroys `second`, uncovering `first`.
    EXPECT_EQ(KsPopTextureDictionary(), -1);
    EXPECT_EQ(KsFindTexture("brick"), first);
}

TEST_F(TextureFiles, FailedLoadsLeaveNothingBehind) {
    EXPECT_EQ(KsLoadTexture(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);
    EXPECT_EQ(KsFindOrLoadTexture(nullptr), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    // The file reads, but its name gives no texture name.
    std::filesystem::copy_file(brick, dir.file(".bmp"));
    EXPECT_EQ(KsLoadTexture(dir.file(".bmp").c_str()), nullptr);
    EXPECT_EQ(takeError(), KS_E_TEXTURE_KEY);
    EXPECT_EQ(KsGetTextureCount(), 0);
    // An allocation failing at any step of a load registers nothing and leaks nothing.
    for (int32_t failing = 0; failing < 40; ++failing) {
        ks::failAllocationAfter(failing);
        KsTexture* t = KsLoadTexture(water.c_str());
        ks::failAllocationAfter(-1);
        if (t != nullptr) {
            EXPECT_EQ(KsGetTextureCount(), 1) << failing;
            break;
        }
        EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY) << failing;
        EXPECT_EQ(KsGetTextureCount(), 0) << failing;
    }
    EXPECT_EQ(KsGetTextureCount(), 1);
}

// Through the raster driver: every texel of a loaded texture is a palette ramp index.
TEST_F(TextureFiles, LoadedTexelsAreRampIndices) {
    // The null-device library is closed and the test raster device opened alone, so the
    // dictionaries are opened by hand; the null device is reopened at the end for TearDown.
    KsClose();
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    ASSERT_EQ(KsOpenTextureDictionaries(), -1);
    KsTexture* t = KsLoadTexture(brick.c_str());
    ASSERT_NE(t, nullptr);
    int32_t base = 0, count = 0;
    KsRasterQuery(KS_QUERY_RAMP_BASE, &base);
    KsRasterQuery(KS_QUERY_RAMP_COUNT, &count);
    int32_t length = 0;
    KsRasterQuery(KS_QUERY_RAMP_LENGTH, &length);
    // Every texel must lie in [base, base + count * length), the span of all ramps.
    for (int32_t i = 0; i < 128 * 128; ++i) {
        ASSERT_GE(t->pixels[i], base);
        ASSERT_LT(t->pixels[i], base + count * length);
    }
    KsCloseTextureDictionaries();
    ksCloseTestRasterDevice();
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
}

//------------------------------------------------------------------------------------------
// Read settings
//------------------------------------------------------------------------------------------

TEST_F(Texture, ReadSettingsAsFlagBits) {
    const int32_t saved = ks::textureReadFlags();
    struct Case { int32_t mode, bits; };
    // The low two bits hold the dithering mode: on 2, off 0, auto 1. The loop ends on auto, and
    // the gamma calls end on on, so the checks below see the starting flags again.
    for (const Case c : {Case{KS_DITHER_ON, 2}, Case{KS_DITHER_OFF, 0}, Case{KS_DITHER_AUTO, 1}}) {
        EXPECT_EQ(KsSetTextureDithering(c.mode), -1);
        EXPECT_EQ(ks::textureReadFlags() & 3, c.bits);
        EXPECT_EQ(KsGetTextureDithering(), c.mode);
    }
    EXPECT_EQ(KsSetTextureDithering(4), 0);
    EXPECT_EQ(takeError(), KS_E_BAD_DITHER_MODE);
    EXPECT_EQ(KsSetTextureGammaCorrection(KS_GAMMA_CORRECTION_OFF), -1);
    EXPECT_EQ(ks::textureReadFlags() & KS_IMAGE_SKIP_GAMMA, 0);
    EXPECT_EQ(KsGetTextureGammaCorrection(), KS_GAMMA_CORRECTION_OFF);
    EXPECT_EQ(KsSetTextureGammaCorrection(KS_GAMMA_CORRECTION_ON), -1);
    EXPECT_EQ(ks::textureReadFlags() & KS_IMAGE_SKIP_GAMMA, KS_IMAGE_SKIP_GAMMA);
    EXPECT_EQ(KsSetTextureGammaCorrection(0), 0);
    EXPECT_EQ(takeError(), KS_E_BAD_ON_OFF);
    // The settings the library starts with (and that every test here leaves behind).
    EXPECT_EQ(saved, 0x15);
    EXPECT_EQ(ks::textureReadFlags(), 0x15);
    EXPECT_EQ(KsGetTextureDithering(), KS_DITHER_AUTO);
    EXPECT_EQ(KsGetTextureGammaCorrection(), KS_GAMMA_CORRECTION_ON);
}

//------------------------------------------------------------------------------------------
// Iterators
//------------------------------------------------------------------------------------------

std::vector<KsTexture*> gVisited;
// A texture destroyCurrentAndVictim destroys during its first call.
KsTexture* gVictim = nullptr;

KsTexture* record(KsTexture* t) {
    gVisited.push_back(t);
    return t;
}
// With data 1 the second call raises an error, so the iterators can be seen to stop.
KsTexture* recordWithData(KsTexture* t, intptr_t data) {
    gVisited.push_back(t);
    if (data == 1 && gVisited.size() == 2) KsSetError(KS_E_UNEXPECTED_VALUE);
    return t;
}
// Destroys the victim once, then its own texture; the walk must then skip the victim.
KsTexture* destroyCurrentAndVictim(KsTexture* t) {
    gVisited.push_back(t);
    if (gVictim != nullptr) {
        KsDestroyTexture(gVictim);
        gVictim = nullptr;
    }
    KsDestroyTexture(t);
    return nullptr;
}
// Pops the top dictionary during the first call only.
KsTexture* popOnce(KsTexture* t) {
    gVisited.push_back(t);
    if (gVisited.size() == 1) KsPopTextureDictionary();
    return t;
}

TEST_F(Texture, IteratorsFollowTheErrorRule) {
    gVisited.clear();
    KsSetError(KS_E_READ_FAILED);
    // With nothing in scope, no callback runs and the caller's pending error stays.
    EXPECT_EQ(KsForAllTextures(record), -1);   // nothing in scope: untouched
    EXPECT_EQ(takeError(), KS_E_READ_FAILED);
    EXPECT_EQ(KsForAllTextures(nullptr), 0);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);

    std::vector<KsTexture*> ts;
    for (const char* name : {"a", "b", "c"}) {
        ts.push_back(texture(1));
        KsAddTextureToDictionary(top(), name, ts.back());
    }
    KsSetError(KS_E_READ_FAILED);
    // No callback raised, so the caller's pending error is restored after the walk.
    EXPECT_EQ(KsForAllTexturesWithData(recordWithData, 0), -1);
    EXPECT_EQ(gVisited, ts);
    EXPECT_EQ(takeError(), KS_E_READ_FAILED);   // the caller's code restored

    gVisited.clear();
    KsSetError(KS_E_READ_FAILED);
    // All three variants take the same callback with data, here 1, so each raises on its second
    // call.
    for (auto* fn : {KsForAllTexturesWithArg, KsForAllTexturesWithArg2, KsForAllTexturesWithValue}) {
        gVisited.clear();
        KsGetAndClearError();
        // The raising call ends the walk with 0 and its code is left pending.
        EXPECT_EQ(fn(recordWithData, 1), 0);   // stops at the call that raised
        EXPECT_EQ(gVisited.size(), 2u);
        EXPECT_EQ(takeError(), KS_E_UNEXPECTED_VALUE);
    }
}

// A callback may destroy textures, its own and others, or pop a dictionary: the walk skips
// what is gone instead of calling back with freed records.
TEST_F(Texture, IteratorsSurviveDestructionInCallbacks) {
    std::vector<KsTexture*> ts;
    for (const char* name : {"a", "b", "c", "d"}) {
        ts.push_back(texture(1));
        KsAddTextureToDictionary(top(), name, ts.back());
    }
    gVisited.clear();
    // ts[2] is destroyed during the first call, so only ts[0], ts[1] and ts[3] are visited; each
    // call destroys its own texture, leaving none.
    gVictim = ts[2];
    EXPECT_EQ(KsForAllTextures(destroyCurrentAndVictim), -1);
    EXPECT_EQ(gVisited, (std::vector<KsTexture*>{ts[0], ts[1], ts[3]}));
    EXPECT_EQ(KsGetTextureCount(), 0);

    // One texture in the base dictionary, two in a pushed one; the walk starts at the top.
    KsAddTextureToDictionary(top(), "base", texture(1));
    KsPushTextureDictionary();
    KsAddTextureToDictionary(top(), "upper1", texture(1));
    KsAddTextureToDictionary(top(), "upper2", texture(1));
    gVisited.clear();
    EXPECT_EQ(KsForAllTextures(popOnce), -1);   // upper2 dies with the pop after upper1's call
    EXPECT_EQ(gVisited.size(), 2u);
    EXPECT_EQ(gVisited.back(), KsFindTexture("base"));
}

//------------------------------------------------------------------------------------------
// Texture coordinates
//------------------------------------------------------------------------------------------

TEST_F(Texture, VertexCoordinatesPackAndReadBack) {
    // Three vertices, numbered 1 to 3.
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    clumps.push_back(c);
    // A vertex without coordinates reads the middle texel's, 62/126 each, and says so only by
    // its flag.
    KsFixed middle[2];
    // Vertex 3 was never given coordinates.
    ASSERT_EQ(KsGetVertexUV(c, 3, middle), middle);
    EXPECT_EQ(middle[0], KsFixed(62.0 / 126.0 * 65536.0));
    EXPECT_EQ(middle[1], middle[0]);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 3)->flags & KS_VERTEX_HAS_UV, 0);
    struct Case { KsFixed u, v; uint32_t packed; KsFixed u2, v2; };
    // Each half is the texel position in 8.8 plus 0x100, low half u, high half v, with 1.0 at 126
    // texels: 0.5 gives 63 * 256 + 256 = 0x4000. 19660 is 37.8 texels, packed 9932 = 0x26CC, and
    // reads back as 19659.
    const Case cases[] = {
        {0x10000, 0x10000, 0x7F007F00, 0x10000, 0x10000},
        {0, 0, 0x01000100, 0, 0},
        {0x8000, 0, 0x01004000, 0x8000, 0},
        {19660, 0x8000, 0x400026CC, 19659, 0x8000},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(KsSetVertexUV(c, 2, k.u, k.v), c);
        const KsVertex* v = KsVertexFromIndex(c->vertices, 2);
        EXPECT_EQ(v->uv, k.packed);
        EXPECT_NE(v->flags & KS_VERTEX_HAS_UV, 0);
        KsFixed out[2];
        ASSERT_EQ(KsGetVertexUV(c, 2, out), out);
        EXPECT_EQ(out[0], k.u2);
        EXPECT_EQ(out[1], k.v2);
    }
    struct Bad { KsClump* clump; int32_t n; KsFixed u, v; int32_t code; };
    // A null clump is reported before anything else, and an out-of-range u or v before a bad
    // index; u and v run from 0 to 0x10000 inclusive.
    const Bad bad[] = {
        {nullptr, 1, 0, 0, KS_E_NULL_ARGUMENT}, {c, 1, -1, 0, KS_E_OUT_OF_RANGE},
        {c, 1, 0, 0x10001, KS_E_OUT_OF_RANGE}, {c, 0, 0, 0, KS_E_BAD_VERTEX_INDEX},
        {c, 4, 0, 0, KS_E_BAD_VERTEX_INDEX}, {nullptr, 9, -5, 0, KS_E_NULL_ARGUMENT},
        {c, 9, -5, 0, KS_E_OUT_OF_RANGE},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(KsSetVertexUV(b.clump, b.n, b.u, b.v), nullptr);
        EXPECT_EQ(takeError(), b.code) << b.n;
    }
    KsFixed out[2];
    // Index 4 is past the clump's three vertices.
    EXPECT_EQ(KsGetVertexUV(c, 4, out), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_VERTEX_INDEX);
    EXPECT_EQ(KsGetVertexUV(c, 1, nullptr), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
}

TEST_F(Texture, PolygonCoordinatesFollowItsVertices) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    clumps.push_back(c);
    // Coordinate rows go to the polygon's vertices in its order 4, 3, 2; vertex 1 is untouched.
    KsPolygon* p = ksTestPolygon(c, {4, 3, 2});
    const KsFixed uv[3][2] = {{0, 0}, {0x10000, 0x8000}, {0x4000, 0x10000}};
    ASSERT_EQ(KsSetPolygonUVs(p, uv), p);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 4)->uv, 0x01000100u);
    // Vertex 3 gets u 1.0 (low 0x7F00) and v 0.5 (high 0x4000).
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 3)->uv, 0x40007F00u);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->flags & KS_VERTEX_HAS_UV, 0);
    KsFixed back[3][2];
    ASSERT_EQ(KsGetPolygonUVs(p, back), &back[0][0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i][0], uv[i][0]);
        EXPECT_EQ(back[i][1], uv[i][1]);
    }
    // The first refusal stops the walk; the vertices before it keep their new coordinates.
    const KsFixed bad[3][2] = {{0x8000, 0x8000}, {-1, 0}, {0x8000, 0x8000}};
    EXPECT_EQ(KsSetPolygonUVs(p, bad), nullptr);
    EXPECT_EQ(takeError(), KS_E_OUT_OF_RANGE);
    // Vertex 4 took (0.5, 0.5) before the second row was refused; vertex 2 keeps its earlier
    // (0.25, 1.0), u 31.5 * 256 + 256 = 0x2080.
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 4)->uv, 0x40004000u);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 2)->uv, 0x7F002080u);
}

//------------------------------------------------------------------------------------------
// Mask
//------------------------------------------------------------------------------------------

TEST_F(Texture, MaskClearsTexelsWhereItIsOff) {
    // A two-frame 16-bit texture and a mask of the same size; mask value 127 clears a texel, 128
    // keeps it, and a cleared texel becomes 0.
    KsTexture* t = texture(2, 16);
    KsImage* mask = KsCreateImage(128, 256, 8);
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 128; ++x) mask->pixels[y * mask->stride + x] = x < 64 ? 127 : 128;
    }
    ASSERT_EQ(KsApplyTextureMask(t, mask), t);
    const uint16_t* texels = reinterpret_cast<const uint16_t*>(t->image->pixels);
    for (int32_t y : {0, 255}) {
        for (int32_t x : {0, 63, 64, 127}) EXPECT_EQ(texels[y * 128 + x], x < 64 ? 0 : 0x7777) << x << "," << y;
    }
    std::memset(mask->pixels, 0, size_t(mask->stride) * mask->height);   // all black: every texel goes
    KsApplyTextureMask(t, mask);
    for (int32_t i = 0; i < 128 * 256; ++i) ASSERT_EQ(texels[i], 0) << i;
    KsDestroyImage(mask);
    KsDestroyTexture(t);

    // A 16-bit mask is off where its blue field is below 16; an 8-bit texture is cleared bytewise.
    KsTexture* t8 = texture(1, 8);
    KsImage* mask16 = KsCreateImage(128, 128, 16);
    auto* m = reinterpret_cast<uint16_t*>(mask16->pixels);
    // 0xFFEF has blue field 15 and clears; 0x0010 has 16 and keeps. Texel 0 is cleared and the odd
    // last texel is kept.
    for (int32_t i = 0; i < 128 * 128; ++i) m[i] = i % 2 == 0 ? 0xFFEF : 0x0010;
    KsApplyTextureMask(t8, mask16);
    EXPECT_EQ(t8->image->pixels[0], 0);
    EXPECT_EQ(t8->image->pixels[1], 0x77);
    EXPECT_EQ(t8->image->pixels[128 * 128 - 1], 0x77);
    KsDestroyImage(mask16);
    KsDestroyTexture(t8);
}

TEST_F(Texture, MaskRefusals) {
    KsTexture* t = texture(1);
    KsTexture* empty = KsCreateTexture();
    KsImage* ok = KsCreateImage(128, 128, 8);
    KsImage* small = KsCreateImage(64, 128, 8);
    KsImage* bits = KsCreateImage(128, 128, 1);
    // A zero-sized mask is reported as a null argument.
    KsImage* none = KsCreateImage(0, 0, 8);
    struct Case { KsTexture* t; const KsImage* mask; int32_t code; };
    const Case cases[] = {
        {nullptr, ok, KS_E_NULL_ARGUMENT}, {t, nullptr, KS_E_NULL_ARGUMENT}, {t, none, KS_E_NULL_ARGUMENT},
        {empty, ok, KS_E_NO_IMAGE}, {t, small, KS_E_BAD_IMAGE_SIZE}, {t, bits, KS_E_DEPTH_MISMATCH},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KsApplyTextureMask(c.t, c.mask), nullptr);
        EXPECT_EQ(takeError(), c.code);
    }
    // No refusal touched a texel.
    EXPECT_EQ(t->image->pixels[0], 0x77);
    for (KsImage* i : {ok, small, bits, none}) KsDestroyImage(i);
    KsDestroyTexture(t);
    KsDestroyTexture(empty);
}

//------------------------------------------------------------------------------------------
// Generators, against the formulas evaluated in doubles
//------------------------------------------------------------------------------------------

// The packed half of a texel position given in doubles (8.8, offset 1.0).
uint32_t half(double texel) { return (uint32_t(std::floor(texel * 256.0)) & 0x7FFF) + 0x100; }

// True when both halves lie within `tolerance` units of 1/256 texel of the expected ones.
::testing::AssertionResult packedNear(uint32_t actual, double tu, double tv, int tolerance) {
    // The low half is compared with tu, the high half with tv.
    const int du = int(actual & 0xFFFF) - int(half(tu)), dv = int(actual >> 16) - int(half(tv));
    if (std::abs(du) <= tolerance && std::abs(dv) <= tolerance) return ::testing::AssertionSuccess();
    char text[16];
    std::snprintf(text, sizeof text, "%08X", actual);
    return ::testing::AssertionFailure() << text << " vs (" << tu << ", " << tv << ")";
}

class Generators : public Texture {
protected:
    // Vertices with chosen normals: each row x, y, z, nx, ny, nz.
    KsClump* clumpWith(const std::vector<std::vector<double>>& rows) {
        std::vector<KsVector> points;
        for (const auto& r : rows) points.push_back(vec(r[0], r[1], r[2]));
        KsClump* c = ksTestClump(points);
        for (size_t i = 0; i < rows.size(); ++i) {
            const KsVector n = vec(rows[i][3], rows[i][4], rows[i][5]);
            KsSetVertexNormal(c, int32_t(i) + 1, &n);
        }
        clumps.push_back(c);
        return c;
    }
    static const KsVertex& vertex(KsClump* c, int32_t n) { return *KsVertexFromIndex(c->vertices, n); }
    // Normal components are read as 2.14, with 16384 as 1.0.
    static double normal(const KsVertex& v, int i) { return v.normal[i] / 16384.0; }
};

TEST_F(Generators, PlanarPicksThePlaneTheNormalFaces) {
    KsClump* c = clumpWith({
        {0.5, -0.5, 0.25, 0, 0, 1},     // faces z: (x, y)
        {0.5, -0.5, 0.25, 0, 1, 0},     // faces y: (x, z)
        {0.5, -0.5, 0.25, 1, 0, 0},     // faces x: (z, y)
        {0.5, -0.5, 0.25, 1, 1, 0},     // x = y: (x, z) as y wins ties against x
        {0.5, -0.5, 0.25, 0, 1, 1},     // y = z: (x, y)
        {3, 0, 0, 0, 0, 1},             // outside -1..1: wraps through the 15-bit mask
    });
    ASSERT_EQ(KsGeneratePlanarUVs(c), c);
    const double st[][2] = {{0.5, -0.5}, {0.5, 0.25}, {0.25, -0.5}, {0.5, 0.25}, {0.5, -0.5}, {3, 0}};
    for (int32_t n = 1; n <= 6; ++n) {
        const KsVertex& v = vertex(c, n);
        // s goes to s * 63 + 63 and t to -t * 63 + 63, exactly. For row 6, 3 * 63 + 63 = 252
        // texels, 64512 masked to 15 bits, is 31744.
        EXPECT_TRUE(packedNear(v.uv, st[n - 1][0] * 63 + 63, -st[n - 1][1] * 63 + 63, 0)) << n;
        EXPECT_NE(v.flags & KS_VERTEX_HAS_UV, 0);
    }
}

TEST_F(Generators, SphericalAndCylindricalFromTheNormalsAngle) {
    KsClump* c = clumpWith({
        {0, 2, 0, 1, 0, 0}, {0, 1, 0, 0, 0, 1}, {0, 0, 0, -0.6, 0.8, 0}, {0, 1.5, 0, 0.3, -0.2, 0.9},
        {0, 0.5, 0, 0, 1, 0},   // vertical: taken as pointing along x
    });
    ASSERT_EQ(KsGenerateSphericalUVs(c), c);
    for (int32_t n = 1; n <= 5; ++n) {
        const KsVertex& v = vertex(c, n);
        double hx = normal(v, 0), hz = normal(v, 2);
        if (v.normal[0] == 0 && v.normal[2] == 0) hx = 1;
        const double a = std::asin(hx / std::hypot(hx, hz));
        // u follows the horizontal angle of the normal (asin of hx over its length in x and z), v
        // its y component; both are allowed 2 units.
        EXPECT_TRUE(packedNear(v.uv, a / (M_PI / 2) * 63 + 63, normal(v, 1) * 63 + 63, 2)) << n;
    }
    ASSERT_EQ(KsGenerateCylindricalUVs(c), c);   // the clump's box runs from y 0 to 2
    for (int32_t n = 1; n <= 5; ++n) {
        const KsVertex& v = vertex(c, n);
        double hx = normal(v, 0), hz = normal(v, 2);
        if (v.normal[0] == 0 && v.normal[2] == 0) hx = 1;
        const double a = std::asin(hx / std::hypot(hx, hz));
        const double tv = (2 - v.y / 65536.0) / 2 * 126;
        // u spans the half turn across 126 texels, and v runs from 0 at the box's top (y 2) to 126
        // at its bottom (y 0).
        EXPECT_TRUE(packedNear(v.uv, (a / M_PI + 0.5) * 126, tv, 2)) << n;
        EXPECT_NE(v.flags & KS_VERTEX_HAS_UV, 0);
    }
}

TEST_F(Generators, NormalFollowsTheWorldOrientation) {
    KsClump* c = clumpWith({{0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, -1, 0, 0}, {0, 0, 0, 0, -1, 0}});
    ASSERT_EQ(KsGenerateNormalUVs(c), c);
    // A z normal packs to the middle; the x and -x normals reach the low half's extremes and the
    // -y normal the high half's.
    EXPECT_EQ(vertex(c, 1).uv, 0x40004000u);
    EXPECT_EQ(vertex(c, 2).uv, 0x40000001u);
    EXPECT_EQ(vertex(c, 3).uv, 0x40007FFFu);
    EXPECT_EQ(vertex(c, 4).uv, 0x7FFF4000u);
    // This generator leaves the coordinate flag unset.
    EXPECT_EQ(vertex(c, 1).flags & KS_VERTEX_HAS_UV, 0);
    // Turned a quarter about z, the clump's x normal faces world y.
    KsMatrix turn;
    KsSetMatrixIdentity(&turn);
    // A quarter turn: 90 degrees in 16.16 about the z axis.
    KsRotateMatrix(&turn, 0, 0, KS_FIXED_ONE, 90 << 16, KS_COMBINE_REPLACE);
    KsTransformClump(c, &turn, KS_COMBINE_REPLACE);
    ASSERT_EQ(KsGenerateNormalUVs(c), c);
    const uint32_t uv = vertex(c, 2).uv;   // d about 0 (the turn is not exact), e 1.0
    EXPECT_EQ(uv >> 16, 1u);
    EXPECT_NEAR(double(uv & 0xFFFF), 0x4000, 24);
    EXPECT_EQ(c->world.changed, 0);   // the inverse was brought up to date
}

TEST_F(Generators, ReflectionNeedsACameraAndMirrorsTheEye) {
    KsClump* c = clumpWith({{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0.6, 0.8}});
    // No current camera, so the generator is refused.
    EXPECT_EQ(KsGenerateReflectionUVs(c), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    KsCamera* camera = KsCreateCamera(64, 64, nullptr);
    ASSERT_NE(camera, nullptr);
    // The eye sits at z = 5 looking down -z; begin update makes the camera current, and TearDown
    // clears it.
    KsSetCameraPosition(camera, 0, 0, 5 << 16);
    KsSetCameraLookAt(camera, 0, 0, -KS_FIXED_ONE);
    KsBeginCameraUpdate(camera);
    ASSERT_EQ(KsGenerateReflectionUVs(c), c);
    for (int32_t n = 1; n <= 3; ++n) {
        const KsVertex& v = vertex(c, n);
        double w[3] = {normal(v, 0), normal(v, 1), normal(v, 2)};
        double e[3] = {v.x / 65536.0, v.y / 65536.0, v.z / 65536.0 - 5};
        // The eye vector runs from the camera to the vertex and is turned to face the normal in x
        // and z before the reflection is formed.
        if (e[0] * w[0] + e[2] * w[2] > 0) e[0] = -e[0], e[2] = -e[2];
        const double d = e[0] * w[0] + e[1] * w[1] + e[2] * w[2];
        double r[3];
        for (int i = 0; i < 3; ++i) r[i] = e[i] - 2 * d * w[i];
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        EXPECT_TRUE(packedNear(v.uv, r[0] / len * 63 + 63, -r[1] / len * 63 + 63, 3)) << n;
    }
    // Vertex 1 is straight below the eye with a z normal, so the reflection points back along the
    // view.
    EXPECT_EQ(vertex(c, 1).uv, 0x40004000u);   // straight back at the eye: the middle
    KsEndCameraUpdate(camera);
    KsDestroyCamera(camera);
}

}  // namespace
