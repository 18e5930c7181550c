// demos/common/demo_common.h: the helper routines both demo programs compile in. Thin
// wrappers around the DOS device's control codes (text, pointer, mouse, bitmap expansion), a
// one-colour line drawn straight into a camera's raster, a string drawer, and the three PC
// services the programs poll (BIOS tick count, a key read that never waits, the BIOS shift
// flags). They keep no state. The wrappers need the library open on the DOS device.
#ifndef KESTRINE_DEMO_COMMON_H
#define KESTRINE_DEMO_COMMON_H

#include <cstdint>

#include "kestrine.h"

// Mouse button word of ReadMouse.
#define DEMO_BUTTON_LEFT 0x02
#define DEMO_BUTTON_RIGHT 0x08

// BIOS shift-flag bits the programs read (the right Shift key, bit 0, selects nothing).
#define DEMO_SHIFT_LEFT 0x02
#define DEMO_SHIFT_CTRL 0x04

#define DEMO_KEY_ESCAPE 27

// Device-control wrappers: each returns what KsControlDevice returns unless said otherwise.
int DrawChar(int x, int y, char ch, int colour);          // one 8x8 character on the screen
int HidePointer(void);
void ReadMouse(int* x, int* y, int* buttons);             // position and button word
void* MakeMonoImage(const uint8_t* bits, int width, int height, int colour,
                    void* buffer);                        // the pixel block the device filled or made
void* MakePatternImage(const char* pattern, int width, int height, int colourA, int colourB,
                       void* buffer);                     // the same, from a pattern text
int SetMouseRange(int x1, int y1, int x2, int y2);
int SetPointerClip(int x1, int y1, int x2, int y2);
int SetPointerImage(int hotX, int hotY, int width, int height, const void* pixels);

void DrawString(int x, int y, const char* text, int colour);   // 8 pixels per character
void DrawLine(KsCamera* camera, int x1, int y1, int x2, int y2, int colour);  // into the raster

void PrintOpenFailure(int32_t status);   // both programs' texts for a failed open, by status word

// The program path to hand to the set-up, which takes it into a 128-byte buffer: the path
// itself when it fits (at most 127 characters, its folder part with "TEXTURES" as well), else
// the same name through a short alias of its folder ("/proc/self/fd/N/" and the base name, or
// the alias alone when the name is long), so that a program started by a path as long as the
// system allows still finds its data beside it. The path unchanged when its folder cannot be
// opened. An alias stays valid until the next call.
char* DemoProgramPath(char* programPath);

uint32_t ReadTimeMs(void);         // milliseconds since midnight, in 55 ms ticks
int PollKey(void);                 // 0 none; 1..255 a key; extended keys 0x80 | scan code
int ReadShiftState(void);          // the BIOS shift-flag byte

#endif  // KESTRINE_DEMO_COMMON_H
