// demos/maze/maze_setup.cpp: Halvenor's set-up and clean-up. Opens the library on the DOS
// device with the mouse, prepares the camera, the main scene and light, reads the five piece
// models and builds the grid from the map below: each cell learns which model to draw for it
// and where, which two neighbouring pieces are seen from it, where its walls are, and which
// scene of animated room objects belongs to it.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo_common.h"
#include "maze.h"
#include "platform.h"

// '.' empty; '*' covered by the piece whose character lies above or to the left; '1'..'4'
// corridor turns (an L of three cells); 'a'..'d' rooms of 4 x 4 cells; 'e' the sky room;
// 'A'..'C' a room's object set, in its bottom-right cell; '@' where the camera starts.
const char MazeMap[kMazeRows * kMazeColumns + 1] =
    ".................................."
    "...................1@4*..........."
    "...................*..*..........."
    "...................3..2..........."
    "..............a*****..**d***......"
    "..............****......****......"
    "..............****......****......"
    "..............***C......****......"
    "..............3............3......"
    ".........e*****.......a*****......"
    ".........****.........****........"
    ".........****.........****........"
    ".........***B.........***A........"
    ".........3............3..........."
    "......1***.........1***..........."
    "......*............*.............."
    "......b***.........b***..........."
    "......****.........****..........."
    "......****.........****..........."
    "......****4*.......***B4*........."
    "...........*............*........."
    "...........2.........c***........."
    "...........**d***....****........."
    ".............****....****........."
    ".............****..1*****........."
    ".............****..*.............."
    "................2..3.............."
    "................****.............."
    ".................................."
    ;

MazeCell MazeGrid[kMazeRows][kMazeColumns];

KsCamera* mazeCamera;
KsScene* mazeScene;
KsLight* mazeLight;
int32_t screenWidth, screenHeight;
int32_t whitePixel, greenPixel, magentaPixel, greyPixel;
int32_t seamPixel;
int32_t mazeMode;
KsFixed turnSpeed, forwardSpeed;
int32_t lastPointerX, lastPointerY;
int32_t bobCount;
int32_t showMap, showFrameRate;
int32_t frameRateCount = 30;
int32_t lastTimeMs;
char frameRateText[16];
KsVector tumbleAxis = {KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE};
KsFixed tumbleAngle;
KsFixed tumbleStep = 0x8000;

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;
constexpr KsFixed kHalf = 0x8000;
constexpr KsFixed kEyeHeight = 0x4CCC;
constexpr size_t kProgramPathSize = 128;  // the program path and its directory + "TEXTURES"

uint32_t gRandomState = 1;
KsImage* gBackdrop;                 // read at set-up, released with the maze

KsFixed whole(int32_t v) { return static_cast<KsFixed>(static_cast<uint32_t>(v) << 16); }

// The piece models, in the order they are read.
enum PieceModel { kTurn, kTurnF, kTurnB, kRoom, kRoomSky, kPieceModels };
constexpr const char* kPieceFiles[kPieceModels] = {"turn.ksx", "turnf.ksx", "turnb.ksx",
                                                   "mazeroom.ksx", "roomsky.ksx"};
KsClump* gPieces[kPieceModels];

struct Offset {
    int32_t dr, dc;                     // rows and columns from the piece's map character
};

struct CellWalls {
    Offset at;
    int32_t walls;
};

// An L-shaped corridor turn: where its model is placed, which models its cells draw, its
// three cells with their walls, and the cells beyond its two openings.
struct TurnKind {
    char type;
    Offset origin;                      // translation (c + dc, r + dr)
    int32_t angle;                      // degrees about y
    PieceModel link1Model, link2Model;  // the piece model itself is always the turn
    CellWalls cells[3];
    Offset link1, link2;
};

constexpr TurnKind kTurns[] = {
    {'1', {0, 0}, 0, kTurnB, kTurnF, {{{0, 0}, 9}, {{0, 1}, 5}, {{1, 0}, 10}}, {0, 2}, {2, 0}},
    {'2', {2, 0}, 90, kTurnF, kTurnB, {{{0, 0}, 10}, {{1, 0}, 12}, {{1, 1}, 5}}, {1, 2}, {-1, 0}},
    {'3', {2, 1}, 180, kTurnB, kTurnF, {{{0, 0}, 10}, {{1, -1}, 5}, {{1, 0}, 6}}, {1, -2}, {-1, 0}},
    {'4', {0, 2}, -90, kTurnF, kTurnB, {{{0, 0}, 5}, {{0, 1}, 3}, {{1, 1}, 10}}, {0, -1}, {2, 1}},
};

// A 4 x 4 room: its placement, its two door gaps (a wall bit cleared in a cell) and links.
struct RoomKind {
    char type;
    Offset origin;
    int32_t angle;
    CellWalls doors[2];                 // the wall bit each door clears
    Offset link1, link2;
};

constexpr RoomKind kRooms[] = {
    {'a', {0, 0}, 0, {{{0, 3}, 2}, {{3, 0}, 4}}, {0, 4}, {4, 0}},
    {'b', {4, 0}, 90, {{{0, 0}, 1}, {{3, 3}, 2}}, {3, 4}, {-1, 0}},
    {'c', {4, 4}, 180, {{{3, 0}, 8}, {{0, 3}, 1}}, {3, -1}, {-1, 3}},
    {'d', {0, 4}, -90, {{{0, 0}, 8}, {{3, 3}, 4}}, {0, -1}, {4, 3}},
    {'e', {0, 0}, 0, {{{0, 3}, 2}, {{3, 0}, 4}}, {0, 4}, {4, 0}},
};

// Room objects: which set, which file, where relative to the set's cell (16.16 offsets from
// column c and row r), and how it moves.
struct RoomObject {
    char set;
    const char* file;
    KsFixed dx, y, dz;
    int32_t behaviour;
    bool halfOpaque;
};

constexpr RoomObject kRoomObjects[] = {
    {'A', "c.ksx", -2 * kOne, 0, -2 * kOne, BEHAVIOUR_FLICKER, false},
    {'A', "cube.ksx", kHalf, 0, kHalf, BEHAVIOUR_TUMBLE, false},
    {'B', "cone.ksx", kHalf, 0, kHalf, BEHAVIOUR_TUMBLE, false},
    {'B', "flames.ksx", kHalf, 0, -2 * kOne - kHalf, BEHAVIOUR_NONE, false},
    {'B', "flames.ksx", -kOne - kHalf, 0, -2 * kOne - kHalf, BEHAVIOUR_NONE, false},
    {'B', "flames.ksx", -kHalf, 0, -kHalf, BEHAVIOUR_NONE, true},
    {'C', "lampshade.ksx", -kHalf, kOne + kHalf, -kHalf, BEHAVIOUR_TUMBLE, false},
    {'C', "slab.ksx", -kHalf, kOne + kHalf, -kHalf, BEHAVIOUR_NONE, false},
};

MazeCell* cellAt(int32_t r, int32_t c) {
    if (r < 0 || r >= kMazeRows || c < 0 || c >= kMazeColumns) return nullptr;
    return &MazeGrid[r][c];
}

KsPolygon* setOpacity(KsPolygon* polygon, intptr_t value) {
    return KsSetPolygonOpacity(polygon, static_cast<KsFixed>(value));
}

// A set-up step failed after the open: release what exists, close the library, say why and
// end the process.
[[noreturn]] void failSetUp(const std::string& message) {
    if (mazeScene != nullptr) KsDestroyScene(mazeScene);
    mazeScene = nullptr;
    if (mazeCamera != nullptr) KsDestroyCamera(mazeCamera);
    mazeCamera = nullptr;
    if (gBackdrop != nullptr) KsDestroyImage(gBackdrop);
    gBackdrop = nullptr;
    KsClose();
    std::fputs(message.c_str(), stdout);
    PlatExit(-1);
}

// TEXTURES;SCRIPTS;.;<KSSHAPEPATH>;<dir>TEXTURES;<dir>SCRIPTS, where <dir> is the program
// path up to and including its last "/" or "\". A program path that does not fit the
// program-path buffer (or whose directory with "TEXTURES" does not) adds no directory entries.
void setSearchPath(const char* programPath) {
    KsSetShapePath(".", KS_SHAPE_PATH_PREPEND);
    const std::string path = programPath != nullptr ? programPath : "";
    const size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos && path.size() < kProgramPathSize &&
        cut + 1 + std::strlen("TEXTURES") < kProgramPathSize) {
        const std::string dir = path.substr(0, cut + 1);
        KsSetShapePath((dir + "TEXTURES").c_str(), KS_SHAPE_PATH_APPEND);
        KsSetShapePath((dir + "SCRIPTS").c_str(), KS_SHAPE_PATH_APPEND);
    }
    KsSetShapePath("SCRIPTS", KS_SHAPE_PATH_PREPEND);
    KsSetShapePath("TEXTURES", KS_SHAPE_PATH_PREPEND);
}

void drawTitle() {
    char version[32] = {};
    int32_t fixedPoint = 0;
    KsGetLibraryInfo(KS_INFO_VERSION_TEXT, version);
    KsGetLibraryInfo(KS_INFO_FIXED_POINT, &fixedPoint);
    char title[64];
    std::snprintf(title, sizeof title, "Halvenor V%s %s", version,
                  fixedPoint != 0 ? "Fixed" : "Float");
    for (int32_t i = 0; title[i] != '\0'; ++i)
        DrawChar(8 * i, screenHeight - 16, title[i], whitePixel);
}

int32_t colourPixel(KsFixed r, KsFixed g, KsFixed b) {
    KsColor c{r, g, b};
    return KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &c);
}

KsMatrix* placePiece(int32_t r, int32_t c, Offset origin, int32_t angle) {
    KsMatrix* m = KsCreateMatrix();
    KsTranslateMatrix(m, whole(c + origin.dc), 0, whole(r + origin.dr), KS_COMBINE_REPLACE);
    if (angle != 0) KsRotateMatrix(m, 0, kOne, 0, whole(angle), KS_COMBINE_PRECONCAT);
    return m;
}

void buildTurn(const TurnKind& k, int32_t r, int32_t c) {
    MazeCell first{};
    first.type = k.type;
    first.pieceClump = gPieces[kTurn];
    first.link1Clump = gPieces[k.link1Model];
    first.link2Clump = gPieces[k.link2Model];
    first.placement = placePiece(r, c, k.origin, k.angle);
    first.link1 = cellAt(r + k.link1.dr, c + k.link1.dc);
    first.link2 = cellAt(r + k.link2.dr, c + k.link2.dc);
    for (const CellWalls& w : k.cells) {
        MazeCell* cell = cellAt(r + w.at.dr, c + w.at.dc);
        if (cell == nullptr) continue;
        *cell = first;
        cell->walls = w.walls;
    }
}

void buildRoom(const RoomKind& k, int32_t r, int32_t c) {
    MazeCell first{};
    first.type = k.type;
    const bool sky = k.type == 'e';
    first.pieceClump = first.link1Clump = first.link2Clump = gPieces[sky ? kRoomSky : kRoom];
    first.placement = placePiece(r, c, k.origin, k.angle);
    first.link1 = cellAt(r + k.link1.dr, c + k.link1.dc);
    first.link2 = cellAt(r + k.link2.dr, c + k.link2.dc);
    first.needsClear = sky ? 1 : 0;
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            MazeCell* cell = cellAt(r + i, c + j);
            if (cell == nullptr) continue;
            *cell = first;
            if (j == 0) cell->walls |= MAZE_WALL_LOW_X;
            if (j == 3) cell->walls |= MAZE_WALL_HIGH_X;
            if (i == 0) cell->walls |= MAZE_WALL_LOW_Z;
            if (i == 3) cell->walls |= MAZE_WALL_HIGH_Z;
        }
    }
    for (const CellWalls& door : k.doors) {
        MazeCell* cell = cellAt(r + door.at.dr, c + door.at.dc);
        if (cell != nullptr) cell->walls &= ~door.walls;
    }
}

// The objects of set `set` in the room whose bottom-right cell is (r, c), in a scene of their
// own with a light of their own. Objects whose file cannot be read are left out.
void buildObjectSet(char set, int32_t r, int32_t c) {
    KsScene* scene = KsCreateScene();
    for (int32_t i = r - 3; i <= r; ++i) {
        for (int32_t j = c - 3; j <= c; ++j) {
            if (MazeCell* cell = cellAt(i, j)) cell->roomScene = scene;
        }
    }
    KsLight* light = set == 'C' ? KsCreateLight(KS_DIRECTIONAL_LIGHT, kHalf, kOne, kHalf, kOne)
                                : KsDuplicateLight(mazeLight);
    KsAddLightToScene(scene, light);
    for (const RoomObject& o : kRoomObjects) {
        if (o.set != set) continue;
        KsClump* clump = KsReadShape(o.file);
        KsMatrix* top = KsGetTopMatrix();
        KsTranslateMatrix(top, whole(c) + o.dx, o.y, whole(r) + o.dz, KS_COMBINE_REPLACE);
        KsTransformClump(clump, top, KS_COMBINE_REPLACE);
        KsAddClumpToScene(scene, clump);
        KsSetClumpData(clump, o.behaviour);
        if (o.halfOpaque) KsForAllClumpPolygonsWithValue(clump, setOpacity, kHalf);
    }
}

}  // namespace

int32_t MazeRandom(void) {
    gRandomState = gRandomState * 1103515245u + 12345u;
    return static_cast<int32_t>((gRandomState >> 16) & 0x7FFF);
}

void MazeSeedRandom(uint32_t seed) { gRandomState = seed; }

void MazeResetState(void) {
    std::memset(MazeGrid, 0, sizeof MazeGrid);
    for (KsClump*& piece : gPieces) piece = nullptr;
    mazeCamera = nullptr;
    mazeScene = nullptr;
    mazeLight = nullptr;
    gBackdrop = nullptr;
    screenWidth = screenHeight = 0;
    whitePixel = greenPixel = magentaPixel = greyPixel = seamPixel = 0;
    mazeMode = MAZE_MODE_NONE;
    turnSpeed = forwardSpeed = 0;
    lastPointerX = lastPointerY = 0;
    bobCount = 0;
    showMap = showFrameRate = 0;
    frameRateCount = 30;
    lastTimeMs = 0;
    std::memset(frameRateText, 0, sizeof frameRateText);
    tumbleAxis = KsVector{kOne, kOne, kOne};
    tumbleAngle = 0;
    tumbleStep = 0x8000;
    MazeSeedRandom(1);
}

int32_t InitMaze(const char* programPath) {
    MazeResetState();
    // The device writes the status word only when its display step fails; any other failure
    // leaves it at 0, which reports as an unknown error.
    int32_t status = 0;
    if (KsOpen("DOSMOUSE", &status) == 0) {
        PrintOpenFailure(status);
        return 0;
    }
    intptr_t answer = 0;
    if (KsQueryDevice(KS_QUERY_HEIGHT, &answer) != 0) screenHeight = static_cast<int32_t>(answer);
    if (KsQueryDevice(KS_QUERY_WIDTH, &answer) != 0) screenWidth = static_cast<int32_t>(answer);
    whitePixel = colourPixel(kOne, kOne, kOne);
    greenPixel = colourPixel(0, kOne, 0);
    magentaPixel = colourPixel(kOne, 0, kOne);
    greyPixel = colourPixel(0xCCCC, 0xCCCC, 0xCCCC);
    seamPixel = colourPixel(0, 0, 0);
    setSearchPath(programPath);
    drawTitle();

    mazeCamera = KsCreateCamera(screenWidth, screenHeight - 17, nullptr);
    if (mazeCamera == nullptr) {
        failSetUp(KsGetAndClearError() == KS_E_OUT_OF_MEMORY
                      ? "Insufficient memory to create the Kestrine(tm) camera\n"
                      : "Error creating the Kestrine(tm) camera\n");
    }
    const int32_t w = screenWidth, h = screenHeight - 24;
    KsSetCameraViewport(mazeCamera, 0, 0, w, h);
    KsSetCameraBackdropViewport(mazeCamera, 0, 0, w, h);
    if (h <= w) KsSetCameraViewWindow(mazeCamera, kOne, KsFixedDiv(whole(h), whole(w)));
    else KsSetCameraViewWindow(mazeCamera, KsFixedDiv(whole(w), whole(h)), kOne);
    KsSetCameraBackColor(mazeCamera, 0, 0xCCCC, 0xCCCC);
    gBackdrop = KsReadRaster("backdrop", KS_IMAGE_DITHER);
    KsSetCameraBackdrop(mazeCamera, gBackdrop);
    KsSetCameraBackdropOffset(mazeCamera, 0, 0);

    mazeScene = KsCreateScene();
    if (mazeScene == nullptr) failSetUp("Error creating the Kestrine(tm) scene\n");
    mazeLight = KsCreateLight(KS_DIRECTIONAL_LIGHT, -kHalf, -kOne, kHalf, kOne);
    if (mazeLight == nullptr) failSetUp("Error creating the Kestrine(tm) light\n");
    KsAddLightToScene(mazeScene, mazeLight);

    for (int32_t p = 0; p < kPieceModels; ++p) {
        gPieces[p] = KsReadShape(kPieceFiles[p]);
        if (gPieces[p] == nullptr) failSetUp(std::string("Cant find ") + kPieceFiles[p] + "\n");
        KsAddClumpToScene(mazeScene, gPieces[p]);
    }

    for (int32_t r = 0; r < kMazeRows; ++r) {
        for (int32_t c = 0; c < kMazeColumns; ++c) {
            const char ch = MazeMap[r * kMazeColumns + c];
            for (const TurnKind& k : kTurns)
                if (k.type == ch) buildTurn(k, r, c);
            for (const RoomKind& k : kRooms)
                if (k.type == ch) buildRoom(k, r, c);
            if (ch == '@') {
                KsSetCameraPosition(mazeCamera, whole(c) + kHalf, kEyeHeight, whole(r) + kHalf);
                KsSetCameraLookAt(mazeCamera, kOne, 0, 0);
            }
            if (ch >= 'A' && ch <= 'C') buildObjectSet(ch, r, c);
        }
    }
    return 1;
}

void DestroyMaze(void) {
    for (int32_t r = 0; r < kMazeRows; ++r) {
        for (int32_t c = 0; c < kMazeColumns; ++c) {
            const char ch = MazeMap[r * kMazeColumns + c];
            MazeCell& cell = MazeGrid[r][c];
            if (ch >= 'a' && ch <= 'e' && cell.roomScene != nullptr) KsDestroyScene(cell.roomScene);
            if ((ch >= '1' && ch <= '4') || (ch >= 'a' && ch <= 'e')) KsDestroyMatrix(cell.placement);
        }
    }
    KsDestroyScene(mazeScene);
    KsDestroyCamera(mazeCamera);
    // The backdrop is released too, so that nothing the maze made outlives it.
    if (gBackdrop != nullptr) KsDestroyImage(gBackdrop);
    KsClose();
    MazeResetState();
}
