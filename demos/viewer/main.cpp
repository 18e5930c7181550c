// demos/viewer/main.cpp: Quorrel's entry point. The program itself is ViewerMain, which the
// tests also run, in-process, on the emulated PC. A program path too long for the set-up's
// buffer is handed on as a short name of the same folder, so that the data beside the program
// are found.
#include "demo_common.h"
#include "viewer.h"

int main(int argc, char** argv) {
    if (argc > 0) argv[0] = DemoProgramPath(argv[0]);
    quorrel::ViewerMain(argc, argv);
}
