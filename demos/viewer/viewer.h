// demos/viewer/viewer.h: Quorrel, the interactive viewer. The program's state (one instance,
// shared by the set-up in viewer.cpp and the loop in viewer_loop.cpp) and its routines.
//
// Screen layout: the camera viewport covers rows 0 .. screenHeight - 25; below it three text
// lines of 8 x 8 cells: the load line (screenHeight - 24), the title line (screenHeight - 16)
// and the status line (screenHeight - 8).
#ifndef KESTRINE_DEMOS_VIEWER_H
#define KESTRINE_DEMOS_VIEWER_H

#include <cstdint>

#include "kestrine.h"

// The program lives in its own namespace: the maze program has state of the same names
// (screenWidth, lastPointerX, ...), and the tests link both programs into one binary.
namespace quorrel {

// What a pointer motion does while a button is held.
enum ViewerMode : int32_t {
    VIEWER_MODE_NONE = 0,
    VIEWER_MODE_PAN_ZOOM = 1,           // orbit the camera about the pivot, change its distance
    VIEWER_MODE_TILT = 2,               // tilt the camera about the pivot
    VIEWER_MODE_ROTATE = 3,             // rotate the selected clump
    VIEWER_MODE_DRAG = 4,               // move it across the view
    VIEWER_MODE_DRAG_Z = 5,             // move it along the view
    VIEWER_MODE_LIGHT = 6,              // swing the light
};

extern KsCamera* viewerCamera;
extern KsScene* viewerScene;            // every loaded clump and the light
extern KsLight* viewerLight;
extern KsMatrix* spinMatrix;            // the last rotation increment of the selected clump
extern KsClump* selectedClump;          // the picked clump, or null
extern ViewerMode viewerMode;
extern int32_t spinning;                // 1 while the selected clump keeps turning
extern KsFixed cameraDistance;          // pivot to eye along the viewing direction; -7.0 at start
extern KsFixed cameraTilt;              // degrees about the camera's right axis at the pivot
extern int32_t spinFrameCount;          // frames of continued spinning over the whole run
extern int32_t screenWidth, screenHeight;
extern int32_t textPixel;               // device pixel value of white, for all text
extern int32_t lastPointerX, lastPointerY;   // pointer at the last press or motion

extern const char kViewerBlankLine[];   // 40 spaces: erases the first 40 cells of a text line

// Set-up, loading and clean-up (viewer.cpp).
int32_t InitViewer(const char* programPath);     // 1; 0 when the library did not open
KsClump* LoadObjectFile(const char* fileName);   // a new clump (default scene) or null
int32_t LoadCommandLineFiles(int argc, char** argv);   // 1
void CloseViewer(void);

// The loop and its interaction (viewer_loop.cpp).
[[noreturn]] void ViewerMain(int argc, char** argv);   // exit status 0 after Escape, -1 on set-up failure
void ViewerLeftButtonDown(int x, int y, int shiftFlags);
void ViewerRightButtonDown(int x, int y, int shiftFlags);
void ViewerLeftButtonUp(void);
void ViewerRightButtonUp(void);
void ViewerMouseMoved(int x, int y);
void RenderViewerFrame(void);
void ShowClumpCounts(void);

}  // namespace quorrel

#endif
