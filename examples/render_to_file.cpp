// render_to_file: the smallest whole use of Kestrine. It opens the library on the emulated PC
// display (headless unless a window host is linked in), reads a model found along the shape
// path, lights it, renders one frame from a camera and writes the frame as a binary PPM file.
//
//   render_to_file MODEL OUTPUT.ppm
//
// Only the installed header and libraries are used: build it with find_package(Kestrine) or
// with pkg-config (see CMakeLists.txt and the README).
#include <kestrine.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

// Prints the pending code as it was raised: KsGetError and KsGetAndClearError read codes above
// 70 as 70, and KsGetRawError gives the code itself while one is pending.
int fail(const char* what) {
    const int32_t code = KsGetError() != KS_E_NONE ? KsGetRawError() : KS_E_NONE;
    KsGetAndClearError();
    std::fprintf(stderr, "render_to_file: %s (error %d)\n", what, code);
    KsClose();
    return 1;
}

// The camera's raster holds the frame in the display's own pixels. In the 8-bit modes they are
// palette indices, whose colours are read back from the emulated DAC (three 6-bit components
// an entry). In the 15- and 16-bit modes they are 16-bit words, 5:6:5 (red in bits 11 to 15,
// green in bits 5 to 10, blue in bits 0 to 4), the raster's depth is 16 and there is no
// palette to read (the 15-bit modes turn the words into 5:5:5 only on the screen).
bool writePpm(const char* path, const KsImage* raster) {
    const int32_t depth = KsGetImageDepth(raster);
    const uint8_t* dac = nullptr;
    if (depth == 8) {
        intptr_t address = 0;
        if (KsQueryDevice(KS_QUERY_READ_PALETTE, &address) == 0) return false;
        dac = reinterpret_cast<const uint8_t*>(address);
    } else if (depth != 16) {
        return false;
    }
    const int32_t width = KsGetImageWidth(raster);
    const int32_t height = KsGetImageHeight(raster);
    const int32_t stride = KsGetImageStride(raster);
    const uint8_t* pixels = KsGetImagePixels(raster);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            if (depth == 8) {
                const uint8_t* entry = dac + 3 * row[x];
                for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>((entry[c] << 2) | (entry[c] >> 4));
            } else {
                uint16_t word;
                std::memcpy(&word, row + 2 * x, sizeof word);   // in the machine's byte order
                const int red = word >> 11, green = (word >> 5) & 63, blue = word & 31;
                rgb[0] = static_cast<uint8_t>((red << 3) | (red >> 2));
                rgb[1] = static_cast<uint8_t>((green << 2) | (green >> 4));
                rgb[2] = static_cast<uint8_t>((blue << 3) | (blue >> 2));
            }
            std::fwrite(rgb, 1, sizeof rgb, file);
        }
    }
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_to_file MODEL OUTPUT.ppm\n");
        return 2;
    }
    // 1. Open the library on the emulated display: 320 x 200 at 8 bits unless a DOSKS.INI
    //    in the current folder (or in KSHOME) says otherwise, for example depth=16.
    int32_t status = 0;
    if (KsOpen("DOS", &status) == 0) {
        std::fprintf(stderr, "render_to_file: the display did not open (status %d)\n", status);
        return 1;
    }
    // Every answer is a pointer-sized word (one of them is an address).
    intptr_t answer = 0;
    KsQueryDevice(KS_QUERY_WIDTH, &answer);
    const auto width = static_cast<int32_t>(answer);
    KsQueryDevice(KS_QUERY_HEIGHT, &answer);
    const auto height = static_cast<int32_t>(answer);
    KsQueryDevice(KS_QUERY_MODE_DEPTH, &answer);
    const auto depth = static_cast<int32_t>(answer);

    // 2. Models are found along the shape path only; "." adds the current folder, so a
    //    relative name is taken from where the program runs.
    KsSetShapePath(".", KS_SHAPE_PATH_APPEND);
    KsClump* model = KsReadShape(argv[1]);
    if (model == nullptr) return fail("the model could not be read");

    // 3. A camera: a new one has an empty viewport, so give it the whole raster. Angles are
    //    in degrees, as 16.16 numbers.
    KsCamera* camera = KsCreateCamera(width, height, nullptr);
    if (camera == nullptr) return fail("the camera could not be made");
    KsSetCameraViewport(camera, 0, 0, width, height);
    KsSetCameraViewWindow(camera, kOne, height * kOne / width);   // square pixels
    KsSetCameraBackColor(camera, 0, 0, kOne / 4);
    KsSetCameraPosition(camera, 0, kOne + kOne / 2, 3 * kOne);
    KsPointCameraAt(camera, 0, 0, 0);

    // 4. A scene holding the model and a light falling from the upper left, behind the eye.
    KsScene* scene = KsCreateScene();
    KsLight* light = KsCreateLight(KS_DIRECTIONAL_LIGHT, kOne, -kOne, -kOne, kOne);
    if (scene == nullptr || light == nullptr) return fail("the scene could not be made");
    KsAddClumpToScene(scene, model);
    KsAddLightToScene(scene, light);

    // Turn the model by 30 degrees about the vertical axis, in its own space.
    KsMatrix* turn = KsCreateMatrix();
    if (turn == nullptr) return fail("out of memory");
    KsRotateMatrix(turn, 0, kOne, 0, 30 * kOne, KS_COMBINE_REPLACE);
    KsTransformClump(model, turn, KS_COMBINE_PRECONCAT);
    KsDestroyMatrix(turn);

    // 5. One frame: clear the viewport, draw the scene, show it.
    KsBeginCameraUpdate(camera);
    KsClearCameraViewport(camera);
    KsRenderScene(scene);
    KsEndCameraUpdate(camera);
    KsShowCameraRasters(camera, 0);

    const bool written = writePpm(argv[2], KsGetCameraRaster(camera));
    KsDestroyScene(scene);      // with the model and the light
    KsDestroyCamera(camera);
    KsClose();
    if (!written) {
        std::fprintf(stderr, "render_to_file: cannot write \"%s\"\n", argv[2]);
        return 1;
    }
    std::printf("render_to_file: wrote %s (%d x %d, %d-bit mode)\n", argv[2], width, height, depth);
    return 0;
}
