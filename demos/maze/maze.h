// demos/maze/maze.h: Halvenor, a walk through a maze of corridors and rooms. What the set-up
// (maze_setup.cpp), the running part (maze_loop.cpp) and the entry point (main.cpp) share:
// the grid of cells built from the compiled-in map, and the program's state. The program has
// one of each, in static storage.
#ifndef KESTRINE_DEMOS_MAZE_H
#define KESTRINE_DEMOS_MAZE_H

#include <cstdint>

#include "kestrine.h"

constexpr int32_t kMazeRows = 29;
constexpr int32_t kMazeColumns = 34;

// The map, row 0 first, 34 characters a row without terminators (see maze_setup.cpp).
extern const char MazeMap[kMazeRows * kMazeColumns + 1];

// Wall bits of a cell: the sides a wall closes.
enum MazeWall : int32_t {
    MAZE_WALL_LOW_Z = 1,                // towards row - 1
    MAZE_WALL_HIGH_X = 2,               // towards column + 1
    MAZE_WALL_HIGH_Z = 4,               // towards row + 1
    MAZE_WALL_LOW_X = 8,                // towards column - 1
};

// One cell of the grid. The cells of a piece share its clumps, matrix and links.
struct MazeCell {
    int32_t type;                       // map character of the covering piece, 0 for none
    KsClump* pieceClump;                // drawn when the camera stands in this cell
    KsClump* link1Clump;                // drawn when this cell is the link1 of the camera's cell
    KsClump* link2Clump;                // drawn when this cell is the link2 of the camera's cell
    KsMatrix* placement;                // the piece's modelling matrix, one per piece
    MazeCell* link1;                    // the cells beyond the piece's two openings
    MazeCell* link2;
    int32_t walls;                      // MAZE_WALL_* bits
    KsScene* roomScene;                 // the room's animated objects, or null
    int32_t needsClear;                 // 1 in the cells of a sky room
};

extern MazeCell MazeGrid[kMazeRows][kMazeColumns];

// A room object's user data: the kind in bits 0-7, a frame count from bit 8.
enum ClumpBehaviour : int32_t {
    BEHAVIOUR_NONE = 0,
    BEHAVIOUR_FLICKER = 1,              // fade out and in, and spin
    BEHAVIOUR_SPIN = 2,
    BEHAVIOUR_TUMBLE = 3,
};

enum MazeMode : int32_t {
    MAZE_MODE_NONE = 0,
    MAZE_MODE_WALK = 1,
    MAZE_MODE_LOOK = 2,
    MAZE_MODE_LIGHT = 3,
};

// Program state.
extern KsCamera* mazeCamera;
extern KsScene* mazeScene;              // the main light and the five piece models
extern KsLight* mazeLight;
extern int32_t screenWidth, screenHeight;
extern int32_t whitePixel, greenPixel, magentaPixel, greyPixel;
extern int32_t seamPixel;               // black: what the pieces leave between them
extern int32_t mazeMode;
extern KsFixed turnSpeed, forwardSpeed;     // degrees and units per frame
extern int32_t lastPointerX, lastPointerY;
extern int32_t bobCount;
extern int32_t showMap, showFrameRate;
extern int32_t frameRateCount;
extern int32_t lastTimeMs;
extern char frameRateText[16];
extern KsVector tumbleAxis;
extern KsFixed tumbleAngle, tumbleStep;

// Set-up and clean-up (maze_setup.cpp).
int32_t InitMaze(const char* programPath);   // 1 ready; 0 the library did not open; else exits -1
void DestroyMaze(void);
void MazeResetState(void);                   // the state as the program starts it

// The program's own random numbers: 0..32767, seeded with 1, the same every run.
int32_t MazeRandom(void);
void MazeSeedRandom(uint32_t seed);

// The running part (maze_loop.cpp).
int MazeMain(int argc, char** argv);         // the program: 0 after Escape, -1 when set-up fails
void MazeDispatchButtons(int32_t change, int x, int y, int shiftFlags);
void MazeLeftButtonDown(int x, int y, int shiftFlags);
void MazeRightButtonDown(int x, int y, int shiftFlags);
void MazeLeftButtonUp(void);
void MazeRightButtonUp(void);
void MazeMouseMoved(int x, int y);
void StepMazeFrame(void);
void WalkStep(KsFixed speed);
KsClump* AnimateMazeClump(KsClump* clump);
void RenderMazeFrame(void);

#endif  // KESTRINE_DEMOS_MAZE_H
