// demos/viewer/viewer.cpp: Quorrel's set-up, file loading and clean-up. Owns the program state
// that the loop (viewer_loop.cpp) works on: the one camera looking at a pivot 7 units ahead, the
// scene of every loaded clump with its one directional light, and the text lines below the
// viewport. A file is read as a shape file first; when it is no readable model it is tried as a
// texture and shown on a 1 x 1 sprite clump.
#include "viewer.h"

#include <cstdio>
#include <cstring>

#include "demo_common.h"
#include "emulator.h"
#include "platform.h"

namespace quorrel {

KsCamera* viewerCamera = nullptr;
KsScene* viewerScene = nullptr;
KsLight* viewerLight = nullptr;
KsMatrix* spinMatrix = nullptr;
KsClump* selectedClump = nullptr;
ViewerMode viewerMode = VIEWER_MODE_NONE;
int32_t spinning = 0;
KsFixed cameraDistance = -7 * 65536;
KsFixed cameraTilt = 0;
int32_t spinFrameCount = 0;
int32_t screenWidth = 0, screenHeight = 0;
int32_t textPixel = 0;
int32_t lastPointerX = 0, lastPointerY = 0;

const char kViewerBlankLine[] = "                                        ";
static_assert(sizeof(kViewerBlankLine) == 41, "the blank text is 40 spaces");

namespace {

constexpr KsFixed kOne = 65536;
constexpr int32_t kPathBufferSize = 128;     // the program path as the search path takes it
constexpr int32_t kMessageBufferSize = 128;  // a formatted load message
constexpr int32_t kLineLength = 40;          // text cells the messages may fill

int32_t loadLineY() { return screenHeight - 24; }

// A set-up step failed after the open: the scene (with the light) and the camera, where they
// exist, are released, the library is closed, the message printed, and the process ends.
[[noreturn]] void failSetUp(const char* message) {
    if (viewerScene != nullptr) KsDestroyScene(viewerScene);
    if (viewerCamera != nullptr) KsDestroyCamera(viewerCamera);
    KsClose();
    viewerScene = nullptr;
    viewerLight = nullptr;
    viewerCamera = nullptr;
    std::fputs(message, stdout);
    PlatExit(-1);
}

// Search path: TEXTURES;SCRIPTS;.;<the path the library had>;<dir>TEXTURES;<dir>SCRIPTS, where
// <dir> is the program's directory with its separator. A program path that does not fit the
// buffer, or holds no directory, adds no directory entries: a cut path would name another
// directory.
void setViewerShapePath(const char* programPath) {
    KsSetShapePath(".", KS_SHAPE_PATH_PREPEND);
    if (programPath != nullptr && std::strlen(programPath) < size_t(kPathBufferSize)) {
        char path[kPathBufferSize];
        std::strcpy(path, programPath);
        char* slash = std::strrchr(path, '\\');
        char* forward = std::strrchr(path, '/');
        if (slash == nullptr || (forward != nullptr && forward > slash)) slash = forward;
        if (slash != nullptr) {
            slash[1] = '\0';
            char entry[kPathBufferSize + 16];
            std::snprintf(entry, sizeof entry, "%sTEXTURES", path);
            KsSetShapePath(entry, KS_SHAPE_PATH_APPEND);
            std::snprintf(entry, sizeof entry, "%sSCRIPTS", path);
            KsSetShapePath(entry, KS_SHAPE_PATH_APPEND);
        }
    }
    KsSetShapePath("SCRIPTS", KS_SHAPE_PATH_PREPEND);
    KsSetShapePath("TEXTURES", KS_SHAPE_PATH_PREPEND);
}

void drawTitle() {
    char version[32] = {};
    KsGetLibraryInfo(KS_INFO_VERSION_TEXT, version);
    int32_t fixedPoint = 0;
    KsGetLibraryInfo(KS_INFO_FIXED_POINT, &fixedPoint);
    char title[kMessageBufferSize];
    std::snprintf(title, sizeof title, "Kestrine(tm) V%s %s", version,
                  fixedPoint != 0 ? "Fixed" : "Float");
    DrawString(0, screenHeight - 16, title, textPixel);
}

// Shows a failed load on the load line: the first 40 characters of the formatted message. A
// headless run has no screen anyone looks at, so there the same text goes to the error stream
// as well.
void showLoadFailure(char (&message)[kMessageBufferSize]) {
    message[kLineLength] = '\0';
    DrawString(0, loadLineY(), kViewerBlankLine, textPixel);
    DrawString(0, loadLineY(), message, textPixel);
    if (PlatActiveHost() == PLAT_HOST_HEADLESS) std::fprintf(stderr, "%s\n", message);
}

}  // namespace

int32_t InitViewer(const char* programPath) {
    // A run starts from the initial state whatever an earlier run in this process left.
    viewerCamera = nullptr;
    viewerScene = nullptr;
    viewerLight = nullptr;
    spinMatrix = nullptr;
    selectedClump = nullptr;
    viewerMode = VIEWER_MODE_NONE;
    spinning = 0;
    cameraDistance = -7 * kOne;
    cameraTilt = 0;
    spinFrameCount = 0;
    lastPointerX = lastPointerY = 0;

    int32_t status = 0;
    if (KsOpen("DOSMOUSE", &status) == 0) {
        PrintOpenFailure(status);
        return 0;
    }

    intptr_t answer = 0;
    if (KsQueryDevice(KS_QUERY_HEIGHT, &answer) != 0) screenHeight = static_cast<int32_t>(answer);
    if (KsQueryDevice(KS_QUERY_WIDTH, &answer) != 0) screenWidth = static_cast<int32_t>(answer);
    KsColor white{kOne, kOne, kOne};
    textPixel = KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &white);

    setViewerShapePath(programPath);
    drawTitle();

    viewerCamera = KsCreateCamera(screenWidth, screenHeight - 24, nullptr);
    if (viewerCamera == nullptr) {
        const int32_t code = KsGetAndClearError();
        failSetUp(code == KS_E_OUT_OF_MEMORY
                      ? "Insufficient memory to create the Kestrine(tm) camera\n"
                      : "Error creating the Kestrine(tm) camera\n");
    }
    KsSetCameraViewport(viewerCamera, 0, 0, screenWidth, screenHeight - 24);
    KsSetCameraBackColor(viewerCamera, 0, 0, 0x4CCC);
    KsTiltCamera(viewerCamera, cameraTilt);
    KsMoveCamera(viewerCamera, 0, 0, cameraDistance);   // the starting point becomes the pivot
    // The view window keeps the proportions of the whole screen, not of the viewport.
    if (screenWidth >= screenHeight)
        KsSetCameraViewWindow(viewerCamera, kOne,
                              KsFixedDiv(screenHeight * kOne, screenWidth * kOne));
    else
        KsSetCameraViewWindow(viewerCamera, KsFixedDiv(screenWidth * kOne, screenHeight * kOne),
                              kOne);

    viewerScene = KsCreateScene();
    if (viewerScene == nullptr) failSetUp("Error creating the Kestrine(tm) scene\n");
    viewerLight = KsCreateLight(KS_DIRECTIONAL_LIGHT, -kOne, -kOne, -kOne, kOne);
    if (viewerLight == nullptr) failSetUp("Error creating the Kestrine(tm) light\n");
    KsAddLightToScene(viewerScene, viewerLight);
    spinMatrix = KsCreateMatrix();
    if (spinMatrix == nullptr) failSetUp("Error creating the Kestrine(tm) matrix\n");
    return 1;
}

KsClump* LoadObjectFile(const char* fileName) {
    DrawString(0, loadLineY(), kViewerBlankLine, textPixel);
    DrawString(0, loadLineY(), "Loading File...", textPixel);

    // The pending error keeps the first code raised since it was last read, which may come
    // from earlier work; cleared here, what the read leaves is the read's own reason.
    KsGetAndClearError();
    KsClump* clump = KsReadShape(fileName);
    if (clump != nullptr) {
        DrawString(0, loadLineY(), kViewerBlankLine, textPixel);
        return clump;
    }

    char message[kMessageBufferSize];
    const int32_t code = KsGetAndClearError();
    switch (code) {
        case KS_E_OUT_OF_MEMORY:
            std::snprintf(message, sizeof message, "Insufficient memory : %s", fileName);
            break;
        case KS_E_UNKNOWN_WORD:
        case KS_E_MISSING_ARGUMENT:
        case KS_E_READ_FAILED:
        case KS_E_FILE_NOT_FOUND:
        case KS_E_CANNOT_OPEN: {
            // No readable model: perhaps an image, shown as a textured square.
            KsTexture* texture = KsFindOrLoadTexture(fileName);
            if (texture != nullptr) {
                clump = KsCreateSpriteClump(texture);
                if (clump != nullptr) {
                    DrawString(0, loadLineY(), kViewerBlankLine, textPixel);
                    return clump;
                }
                const char* name = KsGetTextureName(texture);
                std::snprintf(message, sizeof message, "Error texture->decal clump  %s",
                              name != nullptr ? name : "");
                break;
            }
            const int32_t textureCode = KsGetAndClearError();
            const char* format = textureCode == KS_E_OUT_OF_MEMORY ? "No mem for texture %s"
                                 : textureCode == KS_E_FILE_NOT_FOUND ||
                                         textureCode == KS_E_CANNOT_OPEN
                                     ? "Error opening %s"
                                     : "Error reading file %s";
            std::snprintf(message, sizeof message, format, fileName);
            break;
        }
        default:
            std::snprintf(message, sizeof message, "Error in file %s <%i>", fileName, code);
            break;
    }
    showLoadFailure(message);
    return nullptr;
}

int32_t LoadCommandLineFiles(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        KsClump* clump = LoadObjectFile(argv[i]);
        if (clump != nullptr) KsAddClumpToScene(viewerScene, clump);
    }
    return 1;
}

void CloseViewer(void) {
    KsDestroyMatrix(spinMatrix);
    KsDestroyScene(viewerScene);    // with every loaded clump and the light
    KsDestroyCamera(viewerCamera);
    KsClose();
    spinMatrix = nullptr;
    viewerScene = nullptr;
    viewerLight = nullptr;
    viewerCamera = nullptr;
    selectedClump = nullptr;
}

}  // namespace quorrel
