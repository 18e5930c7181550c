// platform/hosts/sdl_window.cpp: the host with a window (SDL2). The window opens at the first
// graphics mode and shows what the adapter scans out (8-bit modes through the DAC, 15- and
// 16-bit modes as 5:5:5 and 5:6:5 pixels). It opens, and reopens at each mode set, at the
// largest whole multiple of the mode that fits the usable area of its display, centred there
// (a mode larger than that area is shrunk to fit, keeping its shape); it can be resized, and
// the picture follows, scaled to fit with its shape kept. It hides again in text mode. Keys become the DOS key codes (ordinary keys their character,
// extended keys 0 and a scan code), the modifier state becomes the BIOS shift flags, and mouse
// motion and buttons go to the mouse driver: two mickeys per screen pixel across and one down,
// so that the device's pointer (which halves horizontal counts) follows the host cursor. The
// clock is the real one. Closing the window types Enter, then Escape, which ends a prompt and
// then the program.
//
// Ending: SDL is told to leave SIGINT and SIGTERM alone, so they end the program in any state,
// as they do any other (SDL's own handlers only queue a quit event, which a program that no
// longer polls never reads). When the connection to an X display is lost, Xlib calls its I/O
// error handler, whose default exits; the exit would run the host's teardown, and SDL, called
// on the dead connection, waits for replies that never come. The host's own handler instead
// says what happened and ends the process at once with PLAT_EXIT_FAULT, touching neither SDL
// nor the connection again.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "../machine.h"

namespace {

constexpr uint32_t kPresentIntervalMs = 16;       // at most about 60 pictures a second

struct ExtendedKey {
    SDL_Keycode key;
    uint8_t scanCode;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {SDLK_UP, 72},     {SDLK_DOWN, 80},     {SDLK_LEFT, 75},   {SDLK_RIGHT, 77},
    {SDLK_HOME, 71},   {SDLK_END, 79},      {SDLK_PAGEUP, 73}, {SDLK_PAGEDOWN, 81},
    {SDLK_INSERT, 82}, {SDLK_DELETE, 83},   {SDLK_F1, 59},     {SDLK_F2, 60},
    {SDLK_F3, 61},     {SDLK_F4, 62},       {SDLK_F5, 63},     {SDLK_F6, 64},
    {SDLK_F7, 65},     {SDLK_F8, 66},       {SDLK_F9, 67},     {SDLK_F10, 68},
};

uint8_t shiftFlags(SDL_Keymod mod) {
    uint8_t flags = 0;
    if (mod & KMOD_RSHIFT) flags |= 0x01;
    if (mod & KMOD_LSHIFT) flags |= 0x02;
    if (mod & KMOD_CTRL) flags |= 0x04;
    if (mod & KMOD_ALT) flags |= 0x08;
    if (mod & KMOD_NUM) flags |= 0x20;
    if (mod & KMOD_CAPS) flags |= 0x40;
    return flags;
}

uint32_t buttonBit(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return PLAT_BUTTON_LEFT;
        case SDL_BUTTON_RIGHT: return PLAT_BUTTON_RIGHT;
        case SDL_BUTTON_MIDDLE: return PLAT_BUTTON_MIDDLE;
        default: return 0;
    }
}

// Where a window for a width x height mode goes: the largest whole multiple of the mode that
// fits the usable area of the display (the desktop less panels and docks, less the window's
// frame where it is known), centred in it; when not even the mode itself fits, the largest
// size of the mode's shape that does.
SDL_Rect fitMode(int display, SDL_Window* window, int32_t width, int32_t height) {
    SDL_Rect area{};
    display = std::max(0, display);
    if (SDL_GetDisplayUsableBounds(display, &area) != 0 &&
        SDL_GetDisplayBounds(display, &area) != 0)
        area = SDL_Rect{0, 0, width, height};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (window == nullptr || SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    const int32_t roomX = std::max(1, area.w - left - right);
    const int32_t roomY = std::max(1, area.h - top - bottom);
    const int32_t scale = std::min(roomX / width, roomY / height);
    int32_t w = width * scale, h = height * scale;
    if (scale < 1) {
        const bool widthLimits = int64_t{roomX} * height <= int64_t{roomY} * width;
        w = widthLimits ? roomX : static_cast<int32_t>(int64_t{roomY} * width / height);
        h = widthLimits ? static_cast<int32_t>(int64_t{roomX} * height / width) : roomY;
        w = std::max(1, w);
        h = std::max(1, h);
    }
    return SDL_Rect{area.x + left + (roomX - w) / 2, area.y + top + (roomY - h) / 2, w, h};
}

// Xlib's I/O error handler: called when the connection to the display breaks; it must not
// return (Xlib would exit) and must not call back into Xlib or SDL.
int displayLost(void* /*display*/) {
    std::fflush(stdout);
    std::fputs("platform: the connection to the display was lost; ending the program\n", stderr);
    std::fflush(stderr);
    std::_Exit(PLAT_EXIT_FAULT);
}

// Puts displayLost in place of Xlib's default, reaching Xlib through the copy SDL loaded (the
// host does not link it itself). Nothing to do when SDL drives another kind of display.
void handleDisplayLoss() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = dlsym(xlib != nullptr ? xlib : RTLD_DEFAULT, "XSetIOErrorHandler");
    if (symbol != nullptr) reinterpret_cast<SetIoErrorHandler>(symbol)(&displayLost);
    if (xlib != nullptr) dlclose(xlib);
}

class WindowHost : public plat::Host {
public:
    ~WindowHost() override { close(); }

    PlatHostKind kind() const override { return PLAT_HOST_WINDOW; }
    void pump() override {
        handleEvents();
        presentIfDue(false);
    }
    void frameDone(uint32_t) override {
        handleEvents();
        presentIfDue(false);
    }
    void keyWait() override {
        presentIfDue(true);
        SDL_Delay(1);                   // a program waiting on the keyboard need not spin
    }
    uint32_t ticks() override {
        // 1573040 ticks a day: the BIOS's 18.2 a second, counted from local midnight.
        const auto now = std::chrono::system_clock::now();
        const std::time_t time = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&time, &local);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
        const uint64_t seconds =
            uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec);
        const uint64_t sinceMidnight = seconds * 1000 + uint64_t(ms);
        return static_cast<uint32_t>(sinceMidnight * 1573040 / 86400000);
    }
    void modeChanged() override;
    bool requestClose() override;
    void close() override {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        if (open_) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            // The hosts are SDL's only users: once no part of it is in use, SDL shuts down
            // whole, releasing its process-wide state.
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
        }
        open_ = false;
    }

    bool start() {
        SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
        open_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (open_) handleDisplayLoss();
        return open_;
    }

private:
    void handleEvents();
    void handleKey(const SDL_KeyboardEvent& key);
    void presentIfDue(bool force);

    bool open_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    bool haveCursor_ = false;
    int32_t cursorX_ = 0, cursorY_ = 0;
    uint32_t buttons_ = 0;
    bool pending_ = false;              // the screen changed since the last picture
    uint32_t lastPresent_ = 0;
};

void WindowHost::modeChanged() {
    if (!open_) return;
    const PlatModeState mode = PlatCurrentMode();
    if (mode.kind == PLAT_MODE_TEXT) {
        if (window_ != nullptr) SDL_HideWindow(window_);
        return;
    }
    if (window_ == nullptr) {
        const SDL_Rect place = fitMode(0, nullptr, mode.width, mode.height);
        window_ = SDL_CreateWindow("Kestrine", place.x, place.y, place.w, place.h,
                                   SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) return;
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr) return;
        SDL_StartTextInput();
    } else {
        SDL_ShowWindow(window_);
    }
    // Once the window exists its frame is known (where the window system tells it).
    const SDL_Rect place = fitMode(SDL_GetWindowDisplayIndex(window_), window_, mode.width,
                                   mode.height);
    SDL_SetWindowSize(window_, place.w, place.h);
    SDL_SetWindowPosition(window_, place.x, place.y);
    if (renderer_ == nullptr) return;
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 mode.width, mode.height);
    width_ = mode.width;
    height_ = mode.height;
    SDL_RenderSetLogicalSize(renderer_, mode.width, mode.height);   // mouse in screen pixels
    SDL_ShowCursor(SDL_DISABLE);        // the program draws its own pointer
    haveCursor_ = false;
    pending_ = true;
}

// The events the window system's close button produces: the window's close event and then,
// the window being the only one, the quit event. They are handled at the next poll.
bool WindowHost::requestClose() {
    if (window_ == nullptr) return false;
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.timestamp = SDL_GetTicks();
    close.window.windowID = SDL_GetWindowID(window_);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    quit.quit.timestamp = close.window.timestamp;
    return SDL_PushEvent(&close) > 0 && SDL_PushEvent(&quit) > 0;
}

void WindowHost::handleKey(const SDL_KeyboardEvent& key) {
    const SDL_Keycode k = key.keysym.sym;
    for (const ExtendedKey& e : kExtendedKeys) {
        if (e.key == k) return PlatExtendedKeyPress(e.scanCode);
    }
    switch (k) {
        case SDLK_ESCAPE: return PlatKeyPress(27);
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return PlatKeyPress(13);
        case SDLK_BACKSPACE: return PlatKeyPress(8);
        case SDLK_TAB: return PlatKeyPress(9);
        default: break;
    }
    // Ctrl with a letter gives the control code; other characters come as text input.
    if ((key.keysym.mod & KMOD_CTRL) != 0 && k >= SDLK_a && k <= SDLK_z)
        PlatKeyPress(static_cast<uint8_t>(k - SDLK_a + 1));
}

void WindowHost::handleEvents() {
    if (!open_) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                PlatKeyPress(13);
                PlatKeyPress(27);
                break;
            case SDL_KEYDOWN: handleKey(e.key); break;
            case SDL_TEXTINPUT:
                if ((SDL_GetModState() & KMOD_CTRL) != 0) break;
                for (const char* c = e.text.text; *c != '\0'; ++c) {
                    const auto byte = static_cast<uint8_t>(*c);
                    if (byte >= 32 && byte < 127) PlatKeyPress(byte);
                }
                break;
            case SDL_MOUSEMOTION:
                if (haveCursor_)
                    PlatMouseMotion(2 * (e.motion.x - cursorX_), e.motion.y - cursorY_);
                cursorX_ = e.motion.x;
                cursorY_ = e.motion.y;
                haveCursor_ = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                buttons_ |= buttonBit(e.button.button);
                PlatMouseButtons(buttons_);
                break;
            case SDL_MOUSEBUTTONUP:
                buttons_ &= ~buttonBit(e.button.button);
                PlatMouseButtons(buttons_);
                break;
            case SDL_WINDOWEVENT:
                // A window shown again or resized needs the picture again, at its new size.
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    pending_ = true;
                break;
            default: break;
        }
    }
    PlatSetShiftFlags(shiftFlags(SDL_GetModState()));
}

void WindowHost::presentIfDue(bool force) {
    pending_ = PlatTakeScreenChanged() || pending_;
    if (!pending_ || texture_ == nullptr) return;
    const uint32_t now = SDL_GetTicks();
    if (!force && now - lastPresent_ < kPresentIntervalMs) return;
    const PlatFrame frame = PlatScanOut();
    if (frame.width != width_ || frame.height != height_) return;
    std::vector<uint32_t> argb(frame.rgb.size());
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | frame.rgb[i];
    SDL_UpdateTexture(texture_, nullptr, argb.data(), width_ * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    pending_ = false;
    lastPresent_ = now;
}

std::unique_ptr<plat::Host> openWindowHost() {
    const bool display = std::getenv("DISPLAY") != nullptr ||
                         std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!display) return nullptr;
    auto host = std::make_unique<WindowHost>();
    if (!host->start()) return nullptr;
    return host;
}

// Linked in, this object hands the machine its way to open a window.
[[maybe_unused]] const bool kRegistered = (plat::setWindowHostOpener(&openWindowHost), true);

}  // namespace
