// demos/maze/maze_loop.cpp: Halvenor's running part. The polling loop (one frame a pass), the
// pointer modes (walk, look, swing the light), the walk with its wall collision and head bob,
// the animation of the room objects around the camera, and the drawing of a frame: only the
// camera's piece, the two pieces beyond its openings and, beyond a room among those, the piece
// behind its far door, then a crosshair and a map of the walls near the camera written into
// the camera's raster.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo_common.h"
#include "maze.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;
constexpr KsFixed kTurnDivisor = 10 * KS_FIXED_ONE;      // pointer pixels per degree a frame
constexpr KsFixed kSpeedDivisor = 400 * KS_FIXED_ONE;    // pointer pixels per unit a frame
constexpr KsFixed kWallMargin = 0x1999;                  // how near a wall the eye may come
constexpr KsFixed kBob = 0x666;                          // eye height change per step
constexpr KsFixed kLongestPiece = 0x8000;                // a walk step moves at most this per piece
constexpr KsFixed kTumbleLimit = 30 * KS_FIXED_ONE;

KsFixed whole(int32_t v) { return static_cast<KsFixed>(static_cast<uint32_t>(v) << 16); }

MazeCell* cellAt(int32_t r, int32_t c) {
    if (r < 0 || r >= kMazeRows || c < 0 || c >= kMazeColumns) return nullptr;
    return &MazeGrid[r][c];
}

MazeCell* cameraCell() {
    KsVector p{};
    if (KsGetCameraPosition(mazeCamera, &p) == nullptr) return nullptr;
    return cellAt(p.z >> 16, p.x >> 16);
}

void scrollBackdrop(int32_t dx) {
    int32_t x = 0, y = 0;
    KsGetCameraBackdropOffset(mazeCamera, &x, &y);
    KsSetCameraBackdropOffset(mazeCamera, x + dx, y);
}

KsPolygon* setOpacity(KsPolygon* polygon, intptr_t value) {
    return KsSetPolygonOpacity(polygon, static_cast<KsFixed>(value));
}

void animateRoom(const MazeCell* cell) {
    if (cell != nullptr && cell->roomScene != nullptr)
        KsForAllClumpsInScene(cell->roomScene, AnimateMazeClump);
}

// One piece of a walk step: the move, then the walls of the cell it started in. A piece is
// shorter than a cell, so the eye never passes an open side and the far wall of the next
// cell at once, and every cell the tests read lies inside the grid.
void walkPiece(KsFixed dx, KsFixed dy, KsFixed dz) {
    KsVector old{}, pos{};
    KsGetCameraPosition(mazeCamera, &old);
    const int32_t oc = old.x >> 16, orow = old.z >> 16;
    KsTranslateCamera(mazeCamera, dx, dy, dz);
    KsGetCameraPosition(mazeCamera, &pos);
    const int32_t nc = pos.x >> 16, nr = pos.z >> 16;
    const MazeCell* from = cellAt(orow, oc);
    if (from == nullptr) return;
    const int32_t walls = from->walls;
    if (((pos.x - kWallMargin) >> 16) < oc && (walls & MAZE_WALL_LOW_X) != 0)
        pos.x = whole(oc) + kWallMargin;
    if (((pos.x + kWallMargin) >> 16) > oc && (walls & MAZE_WALL_HIGH_X) != 0)
        pos.x = whole(oc + 1) - kWallMargin;
    if (((pos.z - kWallMargin) >> 16) < orow && (walls & MAZE_WALL_LOW_Z) != 0)
        pos.z = whole(orow) + kWallMargin;
    if (((pos.z + kWallMargin) >> 16) > orow && (walls & MAZE_WALL_HIGH_Z) != 0)
        pos.z = whole(orow + 1) - kWallMargin;
    // A diagonal step past a corner: the cell beside the old one in the new column says
    // whether a wall separates it from the new row; only z is pulled back.
    if (nc != oc && nr != orow) {
        const MazeCell* side = cellAt(nr > orow ? nr - 1 : nr + 1, nc);
        if (side != nullptr) {
            if (nr > orow && (side->walls & MAZE_WALL_HIGH_Z) != 0)
                pos.z = whole(orow + 1) - kWallMargin;
            if (nr < orow && (side->walls & MAZE_WALL_LOW_Z) != 0)
                pos.z = whole(orow) + kWallMargin;
        }
    }
    KsSetCameraPosition(mazeCamera, pos.x, pos.y, pos.z);
}

// A piece to draw: one of its cells, and its model as seen from where the camera is.
struct PieceView {
    MazeCell* cell;
    KsClump* clump;
};

bool isRoom(int32_t type) { return type >= 'a' && type <= 'e'; }

// What a frame draws, farthest first (the pieces are drawn without a depth test, each over
// the ones before): beyond a room linked to the camera's cell, the piece behind its far door,
// which can be seen through both doors at once (a turn hides its far opening from anyone
// beyond its near one, so nothing is drawn beyond a turn); then the two linked pieces; then
// the camera's own. Links keep their number, so the piece beyond link k of the camera's cell
// leads back through its own link k, and its far opening is its other link.
int32_t framePieces(MazeCell* cell, PieceView (&pieces)[5]) {
    int32_t n = 0;
    const auto add = [&](MazeCell* c, KsClump* MazeCell::*model) {
        if (c != nullptr && c->*model != nullptr) pieces[n++] = {c, c->*model};
    };
    MazeCell* link2 = cell->link2;
    MazeCell* link1 = cell->link1;
    if (link2 != nullptr && isRoom(link2->type)) add(link2->link1, &MazeCell::link1Clump);
    if (link1 != nullptr && isRoom(link1->type)) add(link1->link2, &MazeCell::link2Clump);
    add(link2, &MazeCell::link2Clump);
    add(link1, &MazeCell::link1Clump);
    add(cell, &MazeCell::pieceClump);
    return n;
}

// The camera's viewport filled with one pixel value, written straight into its raster.
void fillViewport(int32_t pixel) {
    const KsImage* raster = KsGetCameraRaster(mazeCamera);
    uint8_t* pixels = KsGetImagePixels(raster);
    int32_t x = 0, y = 0, width = 0, height = 0;
    KsGetCameraViewport(mazeCamera, &x, &y, &width, &height);
    const int32_t bytes = KsGetImageDepth(raster) / 8, stride = KsGetImageStride(raster);
    if (pixels == nullptr || (bytes != 1 && bytes != 2)) return;
    width = std::min(width, KsGetImageWidth(raster) - x);
    height = std::min(height, KsGetImageHeight(raster) - y);
    if (width <= 0) return;
    uint8_t* first = pixels + size_t(y) * size_t(stride) + size_t(x) * size_t(bytes);
    for (int32_t i = 0; i < width; ++i) {
        first[i * bytes] = static_cast<uint8_t>(pixel);
        if (bytes == 2) first[i * bytes + 1] = static_cast<uint8_t>(pixel >> 8);
    }
    for (int32_t row = 1; row < height; ++row)
        std::memcpy(first + size_t(row) * size_t(stride), first, size_t(width) * size_t(bytes));
}

void drawPiece(const PieceView& piece) {
    KsTransformClump(piece.clump, piece.cell->placement, KS_COMBINE_REPLACE);
    KsRenderClump(piece.clump);
    if (piece.cell->roomScene != nullptr) KsRenderScene(piece.cell->roomScene);
}

void updateFrameRate() {
    if (++frameRateCount < 30) return;
    frameRateCount = 0;
    const uint32_t now = ReadTimeMs();
    const int64_t elapsed = int64_t{now} - lastTimeMs;
    // Two readings within one clock tick give no figure; the last one stays.
    if (elapsed != 0)
        std::snprintf(frameRateText, sizeof frameRateText, "%4.2f fps  ", 30000.0 / elapsed);
    lastTimeMs = static_cast<int32_t>(now);
}

void drawMapCell(const MazeCell& cell, int32_t sx, int32_t sy, bool here) {
    if ((cell.walls & MAZE_WALL_LOW_Z) != 0) DrawLine(mazeCamera, sx, sy, sx + 10, sy, greenPixel);
    if ((cell.walls & MAZE_WALL_LOW_X) != 0) DrawLine(mazeCamera, sx, sy, sx, sy + 10, greenPixel);
    if ((cell.walls & MAZE_WALL_HIGH_Z) != 0)
        DrawLine(mazeCamera, sx, sy + 10, sx + 10, sy + 10, greenPixel);
    if ((cell.walls & MAZE_WALL_HIGH_X) != 0)
        DrawLine(mazeCamera, sx + 10, sy, sx + 10, sy + 10, greenPixel);
    if (!here) return;
    DrawLine(mazeCamera, sx + 1, sy + 1, sx + 9, sy + 1, whitePixel);
    DrawLine(mazeCamera, sx + 9, sy + 1, sx + 9, sy + 9, whitePixel);
    DrawLine(mazeCamera, sx + 9, sy + 9, sx + 1, sy + 9, whitePixel);
    DrawLine(mazeCamera, sx + 1, sy + 9, sx + 1, sy + 1, whitePixel);
}

void buttonDown(int x, int y, int shiftFlags) {
    if ((shiftFlags & DEMO_SHIFT_CTRL) != 0) {
        mazeMode = MAZE_MODE_LIGHT;
    } else if ((shiftFlags & DEMO_SHIFT_LEFT) != 0) {
        mazeMode = MAZE_MODE_LOOK;
    } else {
        mazeMode = MAZE_MODE_WALK;
        turnSpeed = forwardSpeed = 0;
    }
    lastPointerX = x;
    lastPointerY = y;
}

}  // namespace

void MazeLeftButtonDown(int x, int y, int shiftFlags) { buttonDown(x, y, shiftFlags); }
void MazeRightButtonDown(int x, int y, int shiftFlags) { buttonDown(x, y, shiftFlags); }
void MazeLeftButtonUp(void) { mazeMode = MAZE_MODE_NONE; }

// The right button's release levels the view: the eye keeps its heading and looks straight
// ahead again, the right way up. (Setting the up vector alone keeps the view direction, so a
// view tilted by looking would stay pitched, and a walk along it would go slower.) A view
// straight up or down has no heading to keep and is left to the up vector alone.
void MazeRightButtonUp(void) {
    KsVector look{};
    KsGetCameraLookAt(mazeCamera, &look);
    if (look.x != 0 || look.z != 0) KsSetCameraLookAt(mazeCamera, look.x, 0, look.z);
    KsSetCameraLookUp(mazeCamera, 0, kOne, 0);
    mazeMode = MAZE_MODE_NONE;
}

// change: bit 3 right down now, bit 2 right down before, bit 1 left now, bit 0 left before.
void MazeDispatchButtons(int32_t change, int x, int y, int shiftFlags) {
    switch (change & 15) {
        case 1: case 13: MazeLeftButtonUp(); break;
        case 2: case 14: MazeLeftButtonDown(x, y, shiftFlags); break;
        case 4: case 7: MazeRightButtonUp(); break;
        case 5: MazeRightButtonUp(); MazeLeftButtonUp(); break;
        case 6: MazeRightButtonUp(); MazeLeftButtonDown(x, y, shiftFlags); break;
        case 8: case 11: MazeRightButtonDown(x, y, shiftFlags); break;
        case 9: MazeLeftButtonUp(); MazeRightButtonDown(x, y, shiftFlags); break;
        case 10: MazeRightButtonDown(x, y, shiftFlags); MazeLeftButtonDown(x, y, shiftFlags); break;
        default: break;                 // 0, 3, 12, 15: no change
    }
}

void MazeMouseMoved(int x, int y) {
    const int32_t cx = screenWidth >> 1, cy = screenHeight >> 1;
    switch (mazeMode) {
        case MAZE_MODE_WALK:
            turnSpeed = KsFixedDiv(whole(cx - x), kTurnDivisor);
            forwardSpeed = KsFixedDiv(whole(cy - y), kSpeedDivisor);
            break;
        case MAZE_MODE_LOOK: {
            KsMatrix* top = KsGetTopMatrix();
            KsRotateMatrix(top, 0, kOne, 0, whole(lastPointerX - x), KS_COMBINE_REPLACE);
            KsRotateCameraByMatrix(mazeCamera, top);
            KsTiltCamera(mazeCamera, whole(y - lastPointerY));
            scrollBackdrop(-2 * (lastPointerX - x));
            break;
        }
        case MAZE_MODE_LIGHT: {
            KsPushMatrix();
            KsMatrix* top = KsGetTopMatrix();
            KsRotateMatrix(top, 0, kOne, 0, whole(lastPointerX - x), KS_COMBINE_REPLACE);
            KsRotateMatrix(top, kOne, 0, 0, whole(lastPointerY - y), KS_COMBINE_POSTCONCAT);
            KsTransformLight(mazeLight, top);
            KsPopMatrix();
            break;
        }
        default: break;
    }
    lastPointerX = x;
    lastPointerY = y;
}

void StepMazeFrame(void) {
    KsForAllTextures(KsNextTextureFrame);
    if (const MazeCell* cell = cameraCell()) {
        animateRoom(cell->link2);
        animateRoom(cell->link1);
        animateRoom(cell);
    }
    if (turnSpeed != 0 || forwardSpeed != 0) {
        KsMatrix* top = KsGetTopMatrix();
        KsRotateMatrix(top, 0, kOne, 0, turnSpeed, KS_COMBINE_REPLACE);
        KsRotateCameraByMatrix(mazeCamera, top);
        WalkStep(forwardSpeed);
        scrollBackdrop(-2 * (turnSpeed >> 16));
    }
    RenderMazeFrame();
}

// One frame's move along the view direction, level (the view's y is not used), with the bob.
// A move of more than half a cell is made in pieces of at most half a cell, each checked
// against the walls of the cell it starts in; the bob goes with the first piece.
void WalkStep(KsFixed speed) {
    KsVector look{};
    KsGetCameraLookAt(mazeCamera, &look);
    KsFixed dx = 0, dz = 0, bob = 0;
    if (speed != 0) {
        if (bobCount >= 8) bobCount = 0;
        bob = bobCount < 4 ? -kBob : kBob;
        dx = KsFixedMul(look.x, speed);
        dz = KsFixedMul(look.z, speed);
        ++bobCount;
    }
    const int64_t longest = std::max(std::llabs(dx), std::llabs(dz));
    const int64_t pieces = longest / kLongestPiece + 1;
    for (int64_t i = 0; i < pieces; ++i) {
        const auto part = [&](KsFixed d) {
            return static_cast<KsFixed>(d * (i + 1) / pieces - d * i / pieces);
        };
        walkPiece(part(dx), i == 0 ? bob : 0, part(dz));
    }
}

KsClump* AnimateMazeClump(KsClump* clump) {
    intptr_t d = KsGetClumpData(clump);
    const int32_t kind = static_cast<int32_t>(d & 0xFF);
    const intptr_t n = d >> 8;
    KsMatrix* top = KsGetTopMatrix();
    switch (kind) {
        case BEHAVIOUR_FLICKER: {
            KsFixed a = 0;
            if ((n & 0x20) != 0) {
                const KsFixed q = KsFixedDiv(whole(static_cast<int32_t>(n & 15)), 16 * kOne);
                a = (n & 0x1F) < 16 ? q : kOne - q;
            }
            KsForAllClumpPolygonsWithValue(clump, setOpacity, kOne - a);
            [[fallthrough]];
        }
        case BEHAVIOUR_SPIN:
            KsRotateMatrix(top, 0, kOne, 0, 10 * kOne, KS_COMBINE_REPLACE);
            KsTransformClumpJoint(clump, top, KS_COMBINE_PRECONCAT);
            break;
        case BEHAVIOUR_TUMBLE:
            tumbleAngle += tumbleStep;
            if (tumbleAngle <= -kTumbleLimit || tumbleAngle >= kTumbleLimit) tumbleStep = -tumbleStep;
            if (tumbleAngle == 0) tumbleAxis = KsVector{MazeRandom(), MazeRandom(), MazeRandom()};
            KsRotateMatrix(top, tumbleAxis.x, tumbleAxis.y, tumbleAxis.z, tumbleAngle,
                           KS_COMBINE_REPLACE);
            KsTransformClumpJoint(clump, top, KS_COMBINE_PRECONCAT);
            break;
        default:
            return clump;               // none, or a kind this program does not know
    }
    d += 0x100;
    KsSetClumpData(clump, d);
    if (((d >> 8) & 0x7F) == 0) {
        KsGetClumpJointMatrix(clump, top);
        KsOrthonormalizeMatrix(top, top);
        KsTransformClumpJoint(clump, top, KS_COMBINE_REPLACE);
    }
    return clump;
}

void RenderMazeFrame(void) {
    if (showFrameRate != 0) updateFrameRate();
    KsVector p{};
    KsGetCameraPosition(mazeCamera, &p);
    const int32_t row = p.z >> 16, column = p.x >> 16;
    MazeCell* cell = cellAt(row, column);
    if (cell == nullptr) return;        // outside the grid: nothing this frame

    PieceView pieces[5];
    const int32_t count = framePieces(cell, pieces);
    KsBeginCameraUpdate(mazeCamera);
    // The pieces cover the view but for single pixels where the rasterized edges of two
    // neighbouring polygons miss each other: those show black, like the seams they lie on,
    // never an earlier frame. A sky room shows the backdrop above its walls.
    fillViewport(seamPixel);
    if (std::any_of(pieces, pieces + count, [](const PieceView& p) { return p.cell->needsClear != 0; }))
        KsClearCameraViewport(mazeCamera);
    for (int32_t i = 0; i < count; ++i) drawPiece(pieces[i]);
    KsEndCameraUpdate(mazeCamera);

    if (mazeMode == MAZE_MODE_WALK) {
        const int32_t x = screenWidth >> 1, y = (screenHeight - 24) >> 1;
        DrawLine(mazeCamera, x - 8, y, x + 8, y, magentaPixel);
        DrawLine(mazeCamera, x, y - 8, x, y + 8, magentaPixel);
    }
    if (showFrameRate != 0) {
        for (int32_t i = 0; frameRateText[i] != '\0'; ++i)
            DrawChar(8 * i, screenHeight - 8, frameRateText[i], greyPixel);
    }
    if (showMap != 0) {
        for (int32_t i = -4; i <= 4; ++i) {
            for (int32_t j = -4; j <= 4; ++j) {
                const MazeCell* near = cellAt(row + i, column + j);
                if (near != nullptr) drawMapCell(*near, 10 + 10 * (j + 4), 10 * (i + 4), i == 0 && j == 0);
            }
        }
    }
    KsShowCameraRasters(mazeCamera, 0);
}

int MazeMain(int argc, char** argv) {
    if (InitMaze(argc > 0 ? argv[0] : nullptr) == 0) return -1;
    showMap = 1;
    showFrameRate = 0;
    int px = 0, py = 0, pb = 0;
    ReadMouse(&px, &py, &pb);
    if (PollKey() != DEMO_KEY_ESCAPE) {
        for (;;) {
            int x = 0, y = 0, buttons = 0;
            ReadMouse(&x, &y, &buttons);
            const int key = PollKey();
            const int shift = ReadShiftState();
            MazeDispatchButtons((buttons & 0x0A) | ((pb & 0x0A) >> 1), x, y, shift);
            if (x != px || y != py) MazeMouseMoved(x, y);
            StepMazeFrame();
            px = x;
            py = y;
            pb = buttons;
            if (key == DEMO_KEY_ESCAPE) break;   // the frame of the Escape is still drawn
        }
    }
    DestroyMaze();
    return 0;
}
