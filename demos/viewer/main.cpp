// demos/viewer/main.cpp: Quorrel's entry point. The program itself is ViewerMain, which the
// tests also run, in-process, on the emulated PC.
#include "viewer.h"

int main(int argc, char** argv) { quorrel::ViewerMain(argc, argv); }
