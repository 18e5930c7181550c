// demos/maze/main.cpp: Halvenor's entry point. Ends with 0 after Escape, -1 when the maze
// could not be set up. A program path too long for the set-up's buffer is handed on as a short
// name of the same folder, so that the data beside the program are found.
#include "demo_common.h"
#include "maze.h"
#include "platform.h"

int main(int argc, char** argv) {
    if (argc > 0) argv[0] = DemoProgramPath(argv[0]);
    PlatExit(MazeMain(argc, argv));
}
