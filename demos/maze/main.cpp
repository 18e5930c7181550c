// demos/maze/main.cpp: Halvenor's entry point. Ends with 0 after Escape, -1 when the maze
// could not be set up.
#include "maze.h"
#include "platform.h"

int main(int argc, char** argv) { PlatExit(MazeMain(argc, argv)); }
