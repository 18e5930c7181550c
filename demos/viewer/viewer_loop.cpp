// demos/viewer/viewer_loop.cpp: Quorrel's running part. One loop pass polls the mouse, the
// keyboard and the shift flags once, acts on the button changes and the pointer motion, and
// draws one frame. The left button picks a clump to rotate, drag or destroy (or, on the lowest
// text rows, opens the file-name prompt); the right button orbits, zooms or tilts the camera
// about its pivot, or swings the light.
#include <cstdio>

#include "demo_common.h"
#include "platform.h"
#include "viewer.h"

namespace quorrel {

namespace {

constexpr KsFixed kOne = 65536;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeyBackspace = 8;
constexpr int32_t kShiftLeft = 0x02;        // BIOS shift flags: left Shift; right Shift selects nothing
constexpr int32_t kShiftCtrl = 0x04;
constexpr int32_t kButtonMask = 0x0A;       // left (0x02) and right (0x08) of the mouse button word
constexpr int32_t kNameLength = 25;         // characters the prompt accepts
constexpr int32_t kPromptNameX = 96;        // first cell of the typed name, after "Filename :  "

int32_t statusLineY() { return screenHeight - 8; }

// Sums that may run on for a whole session wrap as 32-bit words do, rather than overflow.
KsFixed wrappingAdd(KsFixed a, KsFixed b) {
    return static_cast<KsFixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void blankStatusLine() { DrawString(0, statusLineY(), kViewerBlankLine, textPixel); }

void showStatus(const char* text) {
    HidePointer();
    blankStatusLine();
    DrawString(0, statusLineY(), text, textPixel);
}

void releaseButton() {
    viewerMode = VIEWER_MODE_NONE;
    HidePointer();
    blankStatusLine();
}

// The file-name prompt: keys are read until Enter, with no frames and no mouse reads, and a
// typed name is loaded into the scene.
void runFileNamePrompt() {
    HidePointer();
    blankStatusLine();
    const int32_t y = statusLineY();
    DrawString(0, y, "Filename :  @", textPixel);
    char name[kNameLength + 1] = {};
    int32_t count = 0;
    for (int32_t key = PollKey(); key != kKeyEnter; key = PollKey()) {
        if (key == kKeyBackspace && count > 0) {
            DrawChar(kPromptNameX - 8 + 8 * count, y, '@', textPixel);
            DrawChar(kPromptNameX + 8 * count, y, ' ', textPixel);
            --count;
            name[count] = '\0';
        } else if (count < kNameLength && key > 32 && key < 127) {
            name[count] = static_cast<char>(key);
            ++count;
            name[count] = '\0';
            DrawChar(kPromptNameX - 8 + 8 * count, y, static_cast<char>(key), textPixel);
            DrawChar(kPromptNameX + 8 * count, y, '@', textPixel);
        }
    }
    if (count > 0) {
        KsClump* clump = LoadObjectFile(name);
        if (clump != nullptr) KsAddClumpToScene(viewerScene, clump);
    }
}

// Directions of the camera in the space of the selected clump's parent, where its transforms
// act: through the inverse of the parent's world matrix, made unit length again.
void intoParentSpace(KsVector* const vectors[], int32_t count) {
    KsClump* parent = KsGetClumpParent(selectedClump);
    if (parent == nullptr) return;
    KsMatrix* world = KsPushMatrix();
    if (world == nullptr) return;
    KsMatrix* inverse = KsPushMatrix();
    if (inverse != nullptr) {
        KsGetClumpWorldMatrix(parent, world);
        KsInvertMatrix(world, inverse);
        for (int32_t i = 0; i < count; ++i) {
            KsTransformVector(vectors[i], inverse);
            KsUnitVector(vectors[i]);
        }
        KsPopMatrix();
    }
    KsPopMatrix();
}

// Every camera motion undoes the eye's place relative to the pivot, changes the orientation or
// the parameters, and applies the place again, so the pivot stays where it is.
void leavePivotPlace() {
    KsMoveCamera(viewerCamera, 0, 0, -cameraDistance);
    KsTiltCamera(viewerCamera, -cameraTilt);
}

void returnToPivotPlace() {
    KsTiltCamera(viewerCamera, cameraTilt);
    KsMoveCamera(viewerCamera, 0, 0, cameraDistance);
}

void rotateSelectedClump(int32_t dx, int32_t dy) {
    KsVector up{}, right{};
    KsGetCameraLookUp(viewerCamera, &up);
    KsGetCameraLookRight(viewerCamera, &right);
    KsVector* const axes[] = {&up, &right};
    intoParentSpace(axes, 2);
    KsRotateMatrix(spinMatrix, up.x, up.y, up.z, dx * kOne, KS_COMBINE_REPLACE);
    KsRotateMatrix(spinMatrix, right.x, right.y, right.z, dy * kOne, KS_COMBINE_POSTCONCAT);
    KsTransformClumpJoint(selectedClump, spinMatrix, KS_COMBINE_POSTCONCAT);
    spinning = 1;
}

void dragSelectedClump(int32_t dx, int32_t dy) {
    KsMatrix* top = KsPushMatrix();
    if (top != nullptr) {
        const KsFixed sx = KsFixedDiv(dx * kOne, 50 * kOne);
        const KsFixed sy = KsFixedDiv(-dy * kOne, 50 * kOne);
        KsVector up{}, right{};
        KsGetCameraLookUp(viewerCamera, &up);
        KsGetCameraLookRight(viewerCamera, &right);
        KsVector* const axes[] = {&up, &right};
        intoParentSpace(axes, 2);
        KsTranslateMatrix(top, KsFixedMul(right.x, sx), KsFixedMul(right.y, sx),
                          KsFixedMul(right.z, sx), KS_COMBINE_REPLACE);
        KsTranslateMatrix(top, KsFixedMul(up.x, sy), KsFixedMul(up.y, sy), KsFixedMul(up.z, sy),
                          KS_COMBINE_POSTCONCAT);
        KsTransformClump(selectedClump, top, KS_COMBINE_POSTCONCAT);
        KsPopMatrix();
    }
}

void dragSelectedClumpInZ(int32_t dy) {
    KsMatrix* top = KsPushMatrix();
    if (top != nullptr) {
        const KsFixed s = KsFixedDiv(-dy * kOne, 50 * kOne);
        KsVector look{};
        KsGetCameraLookAt(viewerCamera, &look);
        KsVector* const axes[] = {&look};
        intoParentSpace(axes, 1);
        KsTranslateMatrix(top, KsFixedMul(look.x, s), KsFixedMul(look.y, s),
                          KsFixedMul(look.z, s), KS_COMBINE_REPLACE);
        KsTransformClump(selectedClump, top, KS_COMBINE_POSTCONCAT);
        KsPopMatrix();
    }
}

void swingLight(int32_t dx, int32_t dy) {
    KsMatrix* top = KsPushMatrix();
    if (top != nullptr) {
        KsRotateMatrix(top, 0, kOne, 0, -dx * kOne, KS_COMBINE_REPLACE);
        KsRotateMatrix(top, kOne, 0, 0, -dy * kOne, KS_COMBINE_POSTCONCAT);
        KsTransformLight(viewerLight, top);
        KsPopMatrix();
    }
}

// The button-change code: bit 3 right down now, bit 2 right down before, bit 1 left down now,
// bit 0 left down before.
void dispatchButtonChange(int32_t change, int x, int y, int shift) {
    switch (change) {
        case 1: case 13: ViewerLeftButtonUp(); break;
        case 4: case 7: ViewerRightButtonUp(); break;
        case 5:
            ViewerLeftButtonUp();
            ViewerRightButtonUp();
            break;
        case 2: case 14: ViewerLeftButtonDown(x, y, shift); break;
        case 6:
            ViewerRightButtonUp();
            ViewerLeftButtonDown(x, y, shift);
            break;
        case 8: case 11: ViewerRightButtonDown(x, y, shift); break;
        case 9:
            ViewerLeftButtonUp();
            ViewerRightButtonDown(x, y, shift);
            break;
        case 10:
            ViewerRightButtonDown(x, y, shift);
            ViewerLeftButtonDown(x, y, shift);
            break;
        default: break;                 // 0, 3, 12, 15: no change
    }
}

}  // namespace

void ViewerMain(int argc, char** argv) {
    if (InitViewer(argc > 0 ? argv[0] : nullptr) == 0) PlatExit(-1);
    LoadCommandLineFiles(argc, argv);

    int previousX = 0, previousY = 0, previousButtons = 0;
    ReadMouse(&previousX, &previousY, &previousButtons);
    int32_t frozen = 0;
    int32_t key = PollKey();
    while (key != kKeyEscape) {
        int x = 0, y = 0, buttons = 0;
        ReadMouse(&x, &y, &buttons);
        key = PollKey();
        const int shift = ReadShiftState();
        if (key == 'a') frozen = 1 - frozen;
        dispatchButtonChange((buttons & kButtonMask) | ((previousButtons & kButtonMask) >> 1), x,
                             y, shift);
        if ((x != previousX || y != previousY) && frozen == 0) ViewerMouseMoved(x, y);
        RenderViewerFrame();            // the pass that read Escape still draws its frame
        previousX = x;
        previousY = y;
        previousButtons = buttons;
    }
    CloseViewer();
    PlatExit(0);
}

void ViewerLeftButtonDown(int x, int y, int shiftFlags) {
    if (y > screenHeight - 16) {
        runFileNamePrompt();
        return;
    }
    spinning = 0;
    KsPickResult result{};
    if (KsPickScene(viewerScene, x, y, viewerCamera, &result) != nullptr) {
        if (result.found == 0) {
            viewerMode = VIEWER_MODE_NONE;
            selectedClump = nullptr;
            showStatus("Stop Clump Rotation");
        } else if ((shiftFlags & kShiftLeft) != 0 && (shiftFlags & kShiftCtrl) != 0) {
            showStatus("Destroy Clump");
            KsDestroyClump(result.clump);   // with its descendants
            viewerMode = VIEWER_MODE_NONE;
            selectedClump = nullptr;        // whichever clump went, no later call uses it
        } else {
            selectedClump = result.clump;
            if ((shiftFlags & kShiftLeft) != 0) {
                viewerMode = VIEWER_MODE_DRAG;
                showStatus("Drag Clump");
            } else if ((shiftFlags & kShiftCtrl) != 0) {
                viewerMode = VIEWER_MODE_DRAG_Z;
                showStatus("Drag Clump in Z");
            } else {
                viewerMode = VIEWER_MODE_ROTATE;
                showStatus("Rotate Clump");
            }
        }
    }
    if (viewerMode != VIEWER_MODE_NONE) {
        lastPointerX = x;
        lastPointerY = y;
    }
    HidePointer();
    ShowClumpCounts();
}

void ViewerRightButtonDown(int x, int y, int shiftFlags) {
    if ((shiftFlags & kShiftCtrl) != 0) {
        viewerMode = VIEWER_MODE_LIGHT;
        showStatus("Pan Light");
    } else if ((shiftFlags & kShiftLeft) != 0) {
        viewerMode = VIEWER_MODE_TILT;
        showStatus("Tilt Camera");
    } else {
        viewerMode = VIEWER_MODE_PAN_ZOOM;
        showStatus("Pan and Zoom Camera");
    }
    lastPointerX = x;
    lastPointerY = y;
}

void ViewerLeftButtonUp(void) { releaseButton(); }

void ViewerRightButtonUp(void) { releaseButton(); }

// Pixels of pointer motion become whole degrees, or 1/10 unit of distance (zoom), or 1/50
// unit of clump motion.
void ViewerMouseMoved(int x, int y) {
    const int32_t dx = x - lastPointerX;
    const int32_t dy = y - lastPointerY;
    switch (viewerMode) {
        case VIEWER_MODE_PAN_ZOOM:
            leavePivotPlace();
            KsPanCamera(viewerCamera, -dx * kOne);
            cameraDistance = wrappingAdd(cameraDistance, KsFixedDiv(-dy * kOne, 10 * kOne));
            returnToPivotPlace();
            break;
        case VIEWER_MODE_TILT:
            leavePivotPlace();
            cameraTilt = wrappingAdd(cameraTilt, -dy * kOne);
            returnToPivotPlace();
            break;
        case VIEWER_MODE_ROTATE: rotateSelectedClump(dx, dy); break;
        case VIEWER_MODE_DRAG: dragSelectedClump(dx, dy); break;
        case VIEWER_MODE_DRAG_Z: dragSelectedClumpInZ(dy); break;
        case VIEWER_MODE_LIGHT: swingLight(dx, dy); break;
        case VIEWER_MODE_NONE: break;
    }
    lastPointerX = x;
    lastPointerY = y;
}

void RenderViewerFrame(void) {
    if (selectedClump != nullptr && spinning == 1 && viewerMode == VIEWER_MODE_NONE) {
        KsTransformClumpJoint(selectedClump, spinMatrix, KS_COMBINE_POSTCONCAT);
        spinFrameCount = wrappingAdd(spinFrameCount, 1);
        if ((spinFrameCount & 0x7F) == 0) {
            // Repeated products drift from a rotation: square the joint up again now and then.
            KsMatrix* top = KsPushMatrix();
            if (top != nullptr) {
                KsGetClumpJointMatrix(selectedClump, top);
                KsOrthonormalizeMatrix(top, top);
                KsTransformClumpJoint(selectedClump, top, KS_COMBINE_REPLACE);
                KsPopMatrix();
            }
        }
    }
    KsForAllTextures(KsNextTextureFrame);
    KsBeginCameraUpdate(viewerCamera);
    KsClearCameraViewport(viewerCamera);
    KsRenderScene(viewerScene);
    KsEndCameraUpdate(viewerCamera);
    KsShowCameraRasters(viewerCamera, 0);
}

void ShowClumpCounts(void) {
    if (selectedClump == nullptr) {
        DrawString(0, statusLineY(), "                                ", textPixel);   // 32 spaces
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d polygons, %d vertices",
                  static_cast<int>(KsGetClumpPolygonCount(selectedClump)),
                  static_cast<int>(KsGetClumpVertexCount(selectedClump)));
    DrawString(0, statusLineY(), text, textPixel);
}

}  // namespace quorrel
