// tests/platform_window_test.cpp: the window host on a real X display. The test starts its own
// X server (Xvfb) with its framebuffer kept in a file, so what the window shows is read back
// from the server itself, independently of the host: mode 13h with a few DAC entries set and a
// known picture must appear scaled by a whole factor, every pixel through the DAC. The window
// must open at the largest whole multiple of the mode that fits the screen (a mode larger than
// the screen shrunk to fit), centred, and the picture must follow a resize. Closing the window
// must reach the program as Enter, then Escape. A program in a window (Halvenor) whose X server
// goes away must end soon with a message and a non-zero status, and SIGTERM must end it.
// Skipped when the window host is not built in or Xvfb is not installed. Every wait is for the
// thing itself (a process's end, a picture on the screen) and bounded by a deadline generous
// enough for a machine busy with other work: the deadlines only end waits that would
// otherwise never end.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

#ifdef KESTRINE_WITH_SDL
constexpr bool kWindowHostBuilt = true;
#else
constexpr bool kWindowHostBuilt = false;
#endif

constexpr int32_t kScreenWidth = 1600;      // room for mode 13h at five times its size
constexpr int32_t kScreenHeight = 1200;
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kShowLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(20);

int32_t millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Waits for a child process to end, at most until the deadline, and reaps it: its wait status,
// or nothing while it still runs. Sleeps on the process's own end (a pidfd becomes readable
// then); where the kernel has no pidfds, it looks every 10 ms instead.
std::optional<int> waitForExit(pid_t pid, Clock::time_point deadline) {
    if (pid <= 0) return std::nullopt;   // never "any child"
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> result;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result = status;
            break;
        }
        if (done < 0 && errno != EINTR) break;   // not our child (already reaped)
        const int32_t left = millisecondsLeft(deadline);
        if (left == 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
        }
    }
    if (fd >= 0) close(fd);
    return result;
}

PlatRegs call(int32_t intNo, uint32_t eax, uint32_t edx = 0, uint32_t ebx = 0) {
    PlatRegs r{};
    r.eax = eax;
    r.ebx = ebx;
    r.edx = edx;
    PlatIntCall(intNo, &r, &r, nullptr);
    return r;
}

std::optional<std::string> findOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Why the tests that open windows cannot run here, or null when they can.
const char* whyWindowTestsCannotRun(const std::optional<std::string>& xvfb) {
    if (!kWindowHostBuilt) return "the window host is not built in (KESTRINE_WITH_SDL is OFF)";
    if (!xvfb) return "Xvfb is not installed (scripts/deps.sh installs it)";
    return nullptr;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The X server's screen as 0xRRGGBB pixels.
struct Screen {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;
};

// Reads the framebuffer file Xvfb keeps in XWD form: a header of big-endian 32-bit fields, the
// window name, a colour table, then the pixels in the server's byte order.
bool parseXwd(const std::string& data, Screen& out, std::string& why) {
    auto field = [&](size_t i) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + i * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (data.size() < 100) return why = "the framebuffer file is too short", false;
    const uint32_t headerSize = field(0), version = field(1), format = field(2);
    const uint32_t width = field(4), height = field(5), byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
    const uint32_t masks[3] = {field(14), field(15), field(16)};
    const uint32_t colours = field(19);
    if (version != 7 || format != 2 || bitsPerPixel != 32)
        return why = "the framebuffer is not a 32-bit ZPixmap XWD image", false;
    int shifts[3];
    for (int c = 0; c < 3; ++c) {
        if (masks[c] == 0) return why = "the framebuffer has no colour masks", false;
        shifts[c] = __builtin_ctz(masks[c]);
        if ((masks[c] >> shifts[c]) != 0xFF) return why = "the colour masks are not 8 bits", false;
    }
    const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
    if (bytesPerLine < width * 4 || start + uint64_t(bytesPerLine) * height > data.size())
        return why = "the framebuffer file is smaller than its header says", false;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    out.rgb.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + start + y * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            const uint32_t v = byteOrder == 0
                                   ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                         uint32_t(p[3]) << 24
                                   : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                         uint32_t(p[2]) << 8 | uint32_t(p[3]);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) rgb = rgb << 8 | ((v & masks[c]) >> shifts[c]);
            out.rgb[size_t(y) * width + x] = rgb;
        }
    }
    return true;
}

// An Xvfb of our own: it picks a free display number itself and writes it to a pipe once it
// accepts connections. Black root window, no cursor, framebuffer in a file of a fresh folder.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(); }

    bool start(const std::string& program, int32_t width, int32_t height, std::string& why) {
        char folder[] = "/tmp/kestrine-xvfb-XXXXXX";
        if (mkdtemp(folder) == nullptr) return why = "cannot make a folder for Xvfb", false;
        folder_ = folder;
        int fds[2];
        if (pipe(fds) != 0) return why = "cannot make a pipe for Xvfb", false;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string log = folder_ + "/xvfb.log";
        std::vector<std::string> args = {program, "-displayfd", fd, "-screen", "0", screen,
                                         "-fbdir", folder_, "-nolisten", "tcp", "-br",
                                         "-nocursor", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(),
                                        environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return why = "cannot start Xvfb: " + std::string(std::strerror(spawned)), false;
        }
        const std::optional<int> number = readDisplayNumber(fds[0]);
        close(fds[0]);
        if (!number) return why = "Xvfb did not start: " + readFile(log), false;
        number_ = *number;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
        const auto deadline = Clock::now() + kStartLimit;
        struct stat st {};
        while (stat(socket.c_str(), &st) != 0) {
            if (Clock::now() > deadline) return why = "Xvfb made no socket " + socket, false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Asks Xvfb to end and waits until it has (its clients' connections are then closed),
    // killing it should it not end in time; removes its folder.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!waitForExit(pid_, Clock::now() + kStopLimit)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    }

    std::string name() const { return ":" + std::to_string(number_); }

    bool readScreen(Screen& out, std::string& why) const {
        return parseXwd(readFile(folder_ + "/Xvfb_screen0"), out, why);
    }

private:
    std::optional<int> readDisplayNumber(int fd) {
        std::string text;
        const auto deadline = Clock::now() + kStartLimit;
        while (text.find('\n') == std::string::npos) {
            const int32_t left = millisecondsLeft(deadline);
            if (left == 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buffer[32];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;    // Xvfb ended without a display
            text.append(buffer, size_t(n));
        }
        char* end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || number < 0 || number > 65535) return std::nullopt;
        return static_cast<int>(number);
    }

    pid_t pid_ = -1;
    int number_ = -1;
    std::string folder_;
};

// Sets environment variables for the test and puts the old values back afterwards.
class Environment {
public:
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Keeps every shared library loaded so far mapped until the process ends. Closing the window
// unloads the GL driver SDL brought in, and memory that the driver's globals still held would
// then look lost to the leak checker; kept mapped, it stays reachable, while anything this code
// or SDL itself loses is still reported.
void keepLoadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// Writes the screen as a binary PPM, for people to look at.
void writeScreen(const Screen& screen, const std::string& name) {
    std::filesystem::create_directories(KESTRINE_TEST_OUTPUT_DIR);
    std::ofstream file(std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm",
                       std::ios::binary);
    file << "P6\n" << screen.width << " " << screen.height << "\n255\n";
    for (uint32_t p : screen.rgb) {
        const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
        file.write(rgb, 3);
    }
}

class WindowHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> xvfb = findOnPath("Xvfb");
        if (const char* why = whyWindowTestsCannotRun(xvfb)) GTEST_SKIP() << why;
        std::string why;
        ASSERT_TRUE(display_.start(*xvfb, screenWidth_, screenHeight_, why)) << why;
        const std::string name = display_.name();
        environment_.set("DISPLAY", name.c_str());
        environment_.set("WAYLAND_DISPLAY", nullptr);
        environment_.set("SDL_VIDEODRIVER", "x11");
        environment_.set("KESTRINE_HOST", nullptr);   // test.sh forces headless otherwise
        PlatSelectHost(PLAT_HOST_WINDOW);
        PlatResetMachine(PlatDefaultProfile());
        PlatSetExitHook(throwOnExit);
        hostStarted_ = true;
    }

    // The window goes before its X server does.
    void TearDown() override {
        if (hostStarted_) {
            keepLoadedLibraries();
            PlatSelectHost(PLAT_HOST_HEADLESS);
            PlatResetMachine(PlatDefaultProfile());
            PlatSetExitHook(nullptr);
        }
        display_.stop();
    }

    // Looks at the screen until it passes the check or time runs out, letting the host answer
    // the server's events between looks (the server draws when it gets to it, and a window
    // exposed after the picture was shown is shown again at the next poll). The last look is
    // written out as `name` for people to see.
    template <class Check>
    bool waitForScreen(const char* name, Check check, std::string& why) {
        Screen screen;
        bool shown = false;
        const auto deadline = Clock::now() + kShowLimit;
        while (!(shown = display_.readScreen(screen, why) && check(screen, why)) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PlatPump();
        }
        if (!screen.rgb.empty()) writeScreen(screen, name);
        return shown;
    }

    int32_t screenWidth_ = kScreenWidth;
    int32_t screenHeight_ = kScreenHeight;
    VirtualDisplay display_;
    Environment environment_;
    bool hostStarted_ = false;
};

// The screen of a small laptop: 1024 x 768.
class WindowHostSmallScreen : public WindowHost {
protected:
    WindowHostSmallScreen() {
        screenWidth_ = 1024;
        screenHeight_ = 768;
    }
};

struct DacEntry {
    uint8_t index;
    uint8_t red, green, blue;           // 6-bit, as written to port 3C9h
    uint32_t shown;                     // the 8-bit colour the screen must show
};

// Six-bit components widen to eight by repeating their top bits in the low two: 63 is full
// brightness, and 1, 16, 21, 32, 42, 62 show whether the low bits are filled in. None is black,
// so the window stands out from the black root window.
constexpr DacEntry kEntries[] = {
    {1, 63, 0, 0, 0xFF0000},
    {2, 0, 32, 0, 0x008200},
    {3, 21, 42, 63, 0x55AAFF},
    {7, 63, 63, 63, 0xFFFFFF},
    {200, 1, 62, 16, 0x04FB41},
};
constexpr int32_t kEntryCount = static_cast<int32_t>(std::size(kEntries));

// Bands of different widths and heights with a diagonal seam: a shift, a flip, a transposition
// or a wrong scale shows as mismatched pixels.
int32_t patternEntry(int32_t x, int32_t y) {
    return ((x / 8) * 3 + (y / 5) * 2 + (x > y ? 1 : 0)) % kEntryCount;
}

struct Box {
    int32_t left, top, width, height;
    bool operator==(const Box&) const = default;
};

std::string describe(const Box& b) {
    return std::to_string(b.width) + " x " + std::to_string(b.height) + " at (" +
           std::to_string(b.left) + ", " + std::to_string(b.top) + ")";
}

// The window's picture: the box of non-black pixels (the root window is black). Width 0 when
// the screen is all black.
Box pictureBox(const Screen& screen) {
    int32_t left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < screen.height; ++y) {
        for (int32_t x = 0; x < screen.width; ++x) {
            if (screen.rgb[size_t(y) * screen.width + x] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return Box{0, 0, 0, 0};
    return Box{left, top, right - left + 1, bottom - top + 1};
}

// Compares the screen with the pattern. The picture must be the mode's size times a whole
// factor, and, when `expected` has a width, exactly that box.
bool screenShowsPattern(const Screen& screen, const Box& expected, std::string& why) {
    const Box box = pictureBox(screen);
    if (box.width == 0) return why = "the screen is black", false;
    if (expected.width != 0 && !(box == expected))
        return why = "the picture is " + describe(box) + ", not " + describe(expected), false;
    const int32_t left = box.left, top = box.top, width = box.width, height = box.height;
    const int32_t scale = width / 320;
    if (scale < 1 || width != 320 * scale || height != 200 * scale) {
        why = "the window shows a " + std::to_string(width) + " x " + std::to_string(height) +
              " picture, not 320 x 200 times a whole factor";
        return false;
    }
    int64_t wrong = 0;
    std::string first;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t expected = kEntries[patternEntry(x / scale, y / scale)].shown;
            const uint32_t shown = screen.rgb[size_t(top + y) * screen.width + left + x];
            if (shown == expected) continue;
            if (wrong++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "window pixel (%d, %d) is %06X, not %06X", x, y,
                              shown, expected);
                first = text;
            }
        }
    }
    if (wrong != 0) return why = std::to_string(wrong) + " pixels differ; " + first, false;
    return true;
}

// Mode 13h with the pattern in video memory and its colours in the DAC, as one frame.
void showPatternInMode13h() {
    call(0x10, 0x0013);
    for (const DacEntry& e : kEntries) {
        PlatOutPort(0x3C8, e.index);
        PlatOutPort(0x3C9, e.red);
        PlatOutPort(0x3C9, e.green);
        PlatOutPort(0x3C9, e.blue);
    }
    for (int32_t y = 0; y < 200; ++y) {
        std::array<uint8_t, 320> row{};
        for (int32_t x = 0; x < 320; ++x) row[x] = kEntries[patternEntry(x, y)].index;
        ASSERT_TRUE(PlatVideoWrite(0xA0000 + uint32_t(y) * 320, row.data(), 320));
    }
    PlatFrameDone();
}

TEST_F(WindowHost, ShowsMode13hThroughTheDacAndTypesEscapeWhenClosed) {
    ASSERT_EQ(PlatActiveHost(), PLAT_HOST_WINDOW) << "SDL2 could not open " << display_.name();
    showPatternInMode13h();
    std::string why;
    const Box fivefold{0, 100, 1600, 1000};   // the largest multiple within 1600 x 1200
    EXPECT_TRUE(waitForScreen(
        "platform_window_mode13h",
        [&](const Screen& s, std::string& w) { return screenShowsPattern(s, fivefold, w); }, why))
        << why;

    // Closing the window ends a prompt, then the program.
    auto poll = [] { return call(0x21, 0x0600, 0xFF); };
    ASSERT_NE(poll().flags & PLAT_FLAG_ZERO, 0u) << "keys arrived before the window closed";
    ASSERT_TRUE(PlatRequestWindowClose());
    std::vector<uint32_t> keys;
    for (PlatRegs r = poll(); (r.flags & PLAT_FLAG_ZERO) == 0 && keys.size() < 8; r = poll())
        keys.push_back(r.eax & 0xFF);
    EXPECT_EQ(keys, (std::vector<uint32_t>{13, 27}));
}

// The window as a user's resize leaves it: SDL is asked directly, through the library the
// host loaded, to give the host's one window a new size.
bool resizeHostWindow(int32_t width, int32_t height, std::string& why) {
    using FromId = void* (*)(uint32_t);
    using SetSize = void (*)(void*, int, int);
    const auto fromId = reinterpret_cast<FromId>(dlsym(RTLD_DEFAULT, "SDL_GetWindowFromID"));
    const auto setSize = reinterpret_cast<SetSize>(dlsym(RTLD_DEFAULT, "SDL_SetWindowSize"));
    if (fromId == nullptr || setSize == nullptr) return why = "SDL is not loaded", false;
    for (uint32_t id = 1; id < 64; ++id) {
        if (void* window = fromId(id)) {
            setSize(window, width, height);
            return true;
        }
    }
    return why = "the host has no window", false;
}

// Fills the visible VESA mode with one DAC entry straight in video memory (one byte through the
// window marks the screen changed) and ends a frame.
void fillVesaScreen(uint16_t mode, int32_t width, int32_t height, uint8_t entry) {
    ASSERT_EQ(call(0x10, 0x4F02, 0, mode).eax & 0xFFFF, 0x004Fu);
    std::fill_n(PlatVideoMemory(), size_t(width) * size_t(height), entry);
    ASSERT_TRUE(PlatVideoWrite(0xA0000, &entry, 1));
    PlatFrameDone();
}

// On a 1024 x 768 screen mode 13h opens at three times its size (four would not fit), centred;
// a resize to 640 x 400 shows the picture at twice its size; a mode larger than the screen is
// shrunk to fit, keeping its shape; 640 x 480 opens at its own size.
TEST_F(WindowHostSmallScreen, OpensAtTheLargestMultipleThatFitsAndFollowsAResize) {
    ASSERT_EQ(PlatActiveHost(), PLAT_HOST_WINDOW) << "SDL2 could not open " << display_.name();
    showPatternInMode13h();
    std::string why;
    const Box threefold{32, 84, 960, 600};
    EXPECT_TRUE(waitForScreen(
        "platform_window_small_mode13h",
        [&](const Screen& s, std::string& w) { return screenShowsPattern(s, threefold, w); }, why))
        << why;

    ASSERT_TRUE(resizeHostWindow(640, 400, why)) << why;
    const Box resized{32, 84, 640, 400};        // the window keeps its corner
    EXPECT_TRUE(waitForScreen(
        "platform_window_small_resized",
        [&](const Screen& s, std::string& w) { return screenShowsPattern(s, resized, w); }, why))
        << why;

    struct ModeCase {
        uint16_t mode;
        int32_t width, height;
        Box expected;
    };
    const ModeCase modes[] = {
        {0x107, 1280, 1024, {32, 0, 960, 768}},   // shrunk to the screen's height
        {0x101, 640, 480, {192, 144, 640, 480}},
    };
    for (const ModeCase& m : modes) {
        SCOPED_TRACE(describe(m.expected));
        fillVesaScreen(m.mode, m.width, m.height, 15);   // white in the power-on palette
        auto fits = [&](const Screen& s, std::string& w) {
            const Box box = pictureBox(s);
            if (!(box == m.expected))
                return w = "the picture is " + describe(box) + ", not " + describe(m.expected),
                       false;
            return true;
        };
        EXPECT_TRUE(waitForScreen("platform_window_small_vesa", fits, why)) << why;
    }
}

//------------------------------------------------------------------------------------------
// A program in a window, and how it ends
//------------------------------------------------------------------------------------------
constexpr auto kEndLimit = std::chrono::seconds(60);

// A program run with its error stream in a file, in the environment of the test with some
// variables changed.
class ChildProgram {
public:
    ~ChildProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::string& program, const std::string& errorFile,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
               std::string& why) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool changed = false;
            for (const auto& change : changes)
                changed = changed || entry.rfind(change.first + "=", 0) == 0;
            if (!changed) environment.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            if (value) environment.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string argv0 = program;
        char* argv[] = {argv0.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv,
                                        envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return why = "cannot start " + program + ": " + std::strerror(spawned), false;
        }
        return true;
    }

    // The wait status once the program ends, or nothing when it is still running `limit` after
    // `since`; `took` is how long after `since` it ended (or the wait gave up).
    std::optional<int> waitForEnd(Clock::time_point since, Clock::duration limit,
                                  Clock::duration& took) {
        const std::optional<int> status = waitForExit(pid_, since + limit);
        took = Clock::now() - since;
        if (status) pid_ = -1;
        return status;
    }

    // The wait status when the program has already ended, else nothing; does not wait.
    std::optional<int> ended() {
        Clock::duration took{};
        return waitForEnd(Clock::now(), Clock::duration::zero(), took);
    }

    void signal(int number) const { kill(pid_, number); }

private:
    pid_t pid_ = -1;
};

// Halvenor started in a window of its own X server, which shows the maze.
class WindowHostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> xvfb = findOnPath("Xvfb");
        if (const char* why = whyWindowTestsCannotRun(xvfb)) GTEST_SKIP() << why;
        std::string why;
        ASSERT_TRUE(display_.start(*xvfb, 1024, 768, why)) << why;
        char folder[] = "/tmp/kestrine-window-run-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        errors_ = folder_ + "/stderr.txt";
        ASSERT_TRUE(program_.start(HALVENOR_PROGRAM, errors_,
                                   {{"DISPLAY", display_.name()},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SDL_VIDEODRIVER", "x11"},
                                    {"KESTRINE_HOST", std::nullopt},
                                    {"KESTRINE_SCRIPT", std::nullopt}},
                                   why))
            << why;
        // Running in the window once the maze shows on the X server's screen.
        const auto deadline = Clock::now() + kShowLimit;
        Screen screen;
        while (!(display_.readScreen(screen, why) && pictureBox(screen).width != 0)) {
            const std::optional<int> status = program_.ended();
            ASSERT_FALSE(status.has_value())
                << "ended with status " << *status << " before a window showed: " << readFile(errors_);
            ASSERT_LT(Clock::now(), deadline) << "no window showed: " << readFile(errors_);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void TearDown() override {
        display_.stop();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    VirtualDisplay display_;
    ChildProgram program_;
    std::string folder_, errors_;
};

// The X server goes away under the program (as when xvfb-run is stopped): the program says so
// and ends with the platform's fault status, not stuck on the dead connection. The time is
// counted from the server's end, however long the server itself took to go.
TEST_F(WindowHostProgram, EndsWithAMessageWhenItsDisplayDies) {
    display_.stop();
    const auto stopped = Clock::now();
    Clock::duration took{};
    const std::optional<int> status = program_.waitForEnd(stopped, kEndLimit, took);
    ASSERT_TRUE(status.has_value()) << "still running " << std::chrono::duration_cast<
        std::chrono::milliseconds>(kEndLimit).count() << " ms after its display died";
    const std::string messages = readFile(errors_);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "; "
                                    << messages;
    EXPECT_EQ(WEXITSTATUS(*status), PLAT_EXIT_FAULT) << messages;
    EXPECT_NE(messages.find("platform: the connection to the display was lost"),
              std::string::npos)
        << messages;
    RecordProperty("milliseconds_to_end",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took)
                                      .count()));
}

// SIGTERM ends the program at once, whatever its main loop is doing: SDL's handler, which
// would only queue a quit event, is not installed.
TEST_F(WindowHostProgram, EndsOnSigterm) {
    const auto signalled = Clock::now();
    program_.signal(SIGTERM);
    Clock::duration took{};
    const std::optional<int> status = program_.waitForEnd(signalled, kEndLimit, took);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << "status " << *status << "; " << readFile(errors_);
}

}  // namespace
