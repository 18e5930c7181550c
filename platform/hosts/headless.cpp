// platform/hosts/headless.cpp: the host without a display, for tests and scripted runs. Its
// clock is virtual (one BIOS tick per frame), so a run is the same every time, and its input
// comes from a script: the text given to PlatLoadInputScript, or the file named by the
// environment variable KESTRINE_SCRIPT. One statement a line; blank lines and lines whose
// first non-blank character is "#" are skipped:
//
//   at N key C            an ordinary key: a code 1..255 or esc, enter, backspace, tab, space
//   at N key NAME         an extended key: up, down, left, right, home, end, pgup, pgdn, ins,
//                         del, f1 .. f10 (the program reads 0, then the scan code)
//   at N ext S            an extended key by scan code S
//   at N text CHARS       each character after "text " as a key
//   at N shift B          the BIOS shift-flag byte (decimal or 0x hex)
//   at N move DX DY       mouse motion in mickeys
//   at N button B STATE   B left, right or middle; STATE down or up
//   at N dump FILE        write the screen to FILE as a binary PPM
//   at N wait ACTION      a key, ext or text action held back until the program, from frame
//                         N on, keeps polling the keyboard without drawing (a modal prompt)
//   limit N               end the run with PLAT_EXIT_LIMIT once N frames are done
//
// "at N" means once N frames are done (frames are counted by PlatFrameDone; at 0 is the
// start): keys and the shift byte are there for the program's next read, mouse events reach
// the handler at its next poll, and a dump shows frame N.
//
// Every run of a program that reads input ends; a program that never reads it runs to its own
// end. Reading input means polling the keyboard, the shift flags or the clock (the calls that
// run PlatPump, through which mouse events arrive too): only such a program can wait for input
// that no one will give. The frame after the script's last statement, the host types Enter,
// then Escape, as closing the window does (Enter ends a prompt, Escape the program); wait
// statements the program has not asked for by then get kWaitGrace frames more. Without a
// script it types them at the first frame in which the program polled input, saying so on the
// error stream, unless the caller drives the machine itself (it chose this host through
// PlatSelectHost); a program that never polls hears nothing of it. A program that keeps
// polling an empty keyboard without drawing (a prompt no statement can answer, since timed
// statements need frames) gets them after kStuckPolls polls, and gets them again when it waits
// like that after they were typed (a prompt opened late reads the Escape meant for the
// program), up to kEndTypings times in all. A program that, after they were last typed, draws
// kEndFrames more frames in which it polled input, or waits on the keyboard once more, is
// stopped with PLAT_EXIT_LIMIT; frames drawn without polling do not count, so a program that
// renders on without reading input is left to finish.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "../machine.h"

namespace {

constexpr uint32_t kWaitGrace = 30;     // frames unasked-for wait statements hold the end back
constexpr uint32_t kStuckPolls = 1000;  // empty polls without a frame that mean nothing comes
constexpr uint32_t kEndFrames = 300;    // polled frames a program gets to read the typed end
constexpr uint32_t kEndTypings = 3;     // times the end is typed for a program that waits

enum class Action { Key, Extended, Text, Shift, Move, Button, Dump };

struct ScriptEvent {
    uint32_t frame;
    Action action;
    int32_t a, b;                       // code, scan code, shift byte, motion, button and state
    std::string text;                   // text to type, or the dump file
};

struct KeyName {
    const char* name;
    int32_t code;
    bool extended;
};

constexpr KeyName kKeyNames[] = {
    {"esc", 27, false},  {"enter", 13, false}, {"backspace", 8, false}, {"tab", 9, false},
    {"space", 32, false}, {"up", 72, true},    {"down", 80, true},      {"left", 75, true},
    {"right", 77, true}, {"home", 71, true},   {"end", 79, true},       {"pgup", 73, true},
    {"pgdn", 81, true},  {"ins", 82, true},    {"del", 83, true},       {"f1", 59, true},
    {"f2", 60, true},    {"f3", 61, true},     {"f4", 62, true},        {"f5", 63, true},
    {"f6", 64, true},    {"f7", 65, true},     {"f8", 66, true},        {"f9", 67, true},
    {"f10", 68, true},
};

bool parseNumber(const std::string& token, int64_t low, int64_t high, int64_t& out) {
    if (token.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// The rest of the line after `word` and one blank, for text and file names.
std::string restAfter(const std::string& line, const std::string& word) {
    const size_t at = line.find(word);
    const size_t start = at + word.size() + 1;
    return start <= line.size() ? line.substr(start) : std::string();
}

class HeadlessHost : public plat::Host {
public:
    explicit HeadlessHost(bool driven) : driven_(driven) {}
    PlatHostKind kind() const override { return PLAT_HOST_HEADLESS; }
    void pump() override {              // the program polls its input
        polled_ = true;
        releaseDue();
    }
    void frameDone(uint32_t frame) override;
    void keyWait() override;
    uint32_t ticks() override { return PlatFrameCount(); }
    void modeChanged() override {}
    bool requestClose() override { return false; }
    void close() override {}

    bool load(const std::string& text);

private:
    bool parseLine(const std::string& line, int32_t number, std::vector<ScriptEvent>& events,
                   std::vector<ScriptEvent>& waits, uint32_t& limit);
    void releaseDue() {
        const uint32_t now = PlatFrameCount();
        while (next_ < events_.size() && events_[next_].frame <= now) apply(events_[next_++]);
    }
    void apply(const ScriptEvent& e);
    bool releaseDueWaits();
    void typeEnd();
    [[noreturn]] void stop(const char* why);

    const bool driven_;                 // the caller feeds input: no script is no end
    bool scripted_ = false;             // a script was read (an empty one too)
    std::vector<ScriptEvent> events_;   // in frame order, script order within a frame
    size_t next_ = 0;
    std::vector<ScriptEvent> waits_;
    size_t nextWait_ = 0;
    uint32_t lastFrame_ = 0;            // the frame of the last statement
    uint32_t limit_ = 0;
    uint32_t held_ = 0;                 // buttons the script holds down
    uint32_t emptyWaits_ = 0;           // keyWait calls since the last frame or release
    uint32_t endTypings_ = 0;           // times the end was typed
    uint32_t polledSinceEnd_ = 0;       // frames with input polled since it was last typed
    bool polled_ = false;               // input was polled since the last frame
};

void HeadlessHost::frameDone(uint32_t frame) {
    releaseDue();
    if (limit_ != 0 && frame >= limit_) {
        std::fprintf(stderr, "platform: the headless run reached its limit of %u frames\n",
                     limit_);
        PlatExit(PLAT_EXIT_LIMIT);
    }
    emptyWaits_ = 0;
    const bool polled = polled_;
    polled_ = false;
    if (endTypings_ > 0) {
        if (polled && ++polledSinceEnd_ >= kEndFrames)
            stop("the program did not end after its input did");
        return;
    }
    if (!scripted_) {
        if (driven_ || !polled) return;
        std::fprintf(stderr, "platform: no input script (KESTRINE_SCRIPT names none): "
                             "ending the headless run\n");
        return typeEnd();
    }
    const bool waitsLeft = nextWait_ < waits_.size();
    if (next_ == events_.size() && frame > lastFrame_ &&
        (!waitsLeft || frame - lastFrame_ > kWaitGrace))
        typeEnd();
}

// The program polled an empty keyboard again without drawing: it waits for a key.
void HeadlessHost::keyWait() {
    if (releaseDueWaits()) {
        emptyWaits_ = 0;
        return;
    }
    if ((!scripted_ && driven_) || ++emptyWaits_ < kStuckPolls) return;
    emptyWaits_ = 0;
    if (endTypings_ >= kEndTypings) stop("the program waits for keys after its input ended");
    if (endTypings_ > 0) {
        // nothing to say: the end typed before is read by now
    } else if (!scripted_) {
        std::fprintf(stderr, "platform: no input script (KESTRINE_SCRIPT names none): "
                             "ending the headless run\n");
    } else if (next_ < events_.size() || nextWait_ < waits_.size()) {
        const uint32_t next = std::min(next_ < events_.size() ? events_[next_].frame : UINT32_MAX,
                                       nextWait_ < waits_.size() ? waits_[nextWait_].frame
                                                                 : UINT32_MAX);
        std::fprintf(stderr, "platform: the program waits for keys at frame %u, and the input "
                             "script's next statement is for frame %u: ending the run\n",
                     PlatFrameCount(), next);
    }
    typeEnd();
}

bool HeadlessHost::releaseDueWaits() {
    const uint32_t now = PlatFrameCount();
    const size_t first = nextWait_;
    while (nextWait_ < waits_.size() && waits_[nextWait_].frame <= now)
        apply(waits_[nextWait_++]);
    return nextWait_ != first;
}

// What closing the window types: Enter ends a prompt, Escape the program.
void HeadlessHost::typeEnd() {
    PlatKeyPress(13);
    PlatKeyPress(27);
    ++endTypings_;
    polledSinceEnd_ = 0;
}

void HeadlessHost::stop(const char* why) {
    std::fprintf(stderr, "platform: %s; stopping it\n", why);
    PlatExit(PLAT_EXIT_LIMIT);
}

void HeadlessHost::apply(const ScriptEvent& e) {
    switch (e.action) {
        case Action::Key: PlatKeyPress(static_cast<uint8_t>(e.a)); break;
        case Action::Extended: PlatExtendedKeyPress(static_cast<uint8_t>(e.a)); break;
        case Action::Text:
            for (char c : e.text) PlatKeyPress(static_cast<uint8_t>(c));
            break;
        case Action::Shift: PlatSetShiftFlags(static_cast<uint8_t>(e.a)); break;
        case Action::Move: PlatMouseMotion(e.a, e.b); break;
        case Action::Button:
            held_ = e.b != 0 ? held_ | uint32_t(e.a) : held_ & ~uint32_t(e.a);
            PlatMouseButtons(held_);
            break;
        case Action::Dump:
            if (!PlatWriteFramePpm(e.text.c_str()))
                plat::fail("cannot write the frame to \"%s\"", e.text.c_str());
            break;
    }
}

bool HeadlessHost::parseLine(const std::string& line, int32_t number,
                             std::vector<ScriptEvent>& events, std::vector<ScriptEvent>& waits,
                             uint32_t& limit) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty() || w[0][0] == '#') return true;
    auto bad = [&](const char* why) {
        std::fprintf(stderr, "platform: input script line %d: %s\n", number, why);
        return false;
    };
    int64_t n = 0;
    if (w[0] == "limit") {
        if (w.size() != 2 || !parseNumber(w[1], 1, UINT32_MAX, n))
            return bad("limit needs a frame count");
        limit = static_cast<uint32_t>(n);
        return true;
    }
    if (w[0] != "at" || w.size() < 3 || !parseNumber(w[1], 0, UINT32_MAX, n))
        return bad("expected \"at FRAME ACTION\" or \"limit FRAMES\"");
    ScriptEvent e{static_cast<uint32_t>(n), Action::Key, 0, 0, {}};
    size_t k = 2;
    const bool onWait = w[k] == "wait";
    if (onWait && ++k >= w.size()) return bad("wait needs a key, ext or text action");
    const std::string& verb = w[k];
    const size_t args = w.size() - k - 1;
    if (verb == "key" && args == 1) {
        bool found = false;
        for (const KeyName& key : kKeyNames) {
            if (w[k + 1] == key.name) {
                e.action = key.extended ? Action::Extended : Action::Key;
                e.a = key.code;
                found = true;
            }
        }
        if (!found && !parseNumber(w[k + 1], 1, 255, n)) return bad("unknown key");
        if (!found) e.a = static_cast<int32_t>(n);
    } else if (verb == "ext" && args == 1) {
        if (!parseNumber(w[k + 1], 0, 255, n)) return bad("scan code out of range");
        e.action = Action::Extended;
        e.a = static_cast<int32_t>(n);
    } else if (verb == "text" && args >= 1) {
        e.action = Action::Text;
        e.text = restAfter(line, "text");
    } else if (onWait) {
        return bad("wait needs a key, ext or text action");
    } else if (verb == "shift" && args == 1) {
        if (!parseNumber(w[k + 1], 0, 255, n)) return bad("shift byte out of range");
        e.action = Action::Shift;
        e.a = static_cast<int32_t>(n);
    } else if (verb == "move" && args == 2) {
        int64_t dy = 0;
        if (!parseNumber(w[k + 1], -32768, 32767, n) || !parseNumber(w[k + 2], -32768, 32767, dy))
            return bad("motion out of range");
        e.action = Action::Move;
        e.a = static_cast<int32_t>(n);
        e.b = static_cast<int32_t>(dy);
    } else if (verb == "button" && args == 2) {
        const std::string& b = w[k + 1];
        const std::string& state = w[k + 2];
        e.action = Action::Button;
        e.a = b == "left" ? PLAT_BUTTON_LEFT : b == "right" ? PLAT_BUTTON_RIGHT
                                              : b == "middle" ? PLAT_BUTTON_MIDDLE : 0;
        if (e.a == 0 || (state != "down" && state != "up"))
            return bad("expected a button and down or up");
        e.b = state == "down";
    } else if (verb == "dump" && args >= 1) {
        e.action = Action::Dump;
        e.text = restAfter(line, "dump");
    } else {
        return bad("unknown action or wrong number of arguments");
    }
    (onWait ? waits : events).push_back(e);
    return true;
}

bool HeadlessHost::load(const std::string& text) {
    std::vector<ScriptEvent> events, waits;
    uint32_t limit = 0;
    std::istringstream lines(text);
    int32_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!parseLine(line, number, events, waits, limit)) return false;
    }
    auto byFrame = [](const ScriptEvent& x, const ScriptEvent& y) { return x.frame < y.frame; };
    std::stable_sort(events.begin(), events.end(), byFrame);
    std::stable_sort(waits.begin(), waits.end(), byFrame);
    lastFrame_ = 0;
    for (const std::vector<ScriptEvent>* list : {&events, &waits})
        if (!list->empty()) lastFrame_ = std::max(lastFrame_, list->back().frame);
    scripted_ = true;
    events_ = std::move(events);
    waits_ = std::move(waits);
    next_ = nextWait_ = 0;
    limit_ = limit;
    held_ = 0;
    emptyWaits_ = 0;
    endTypings_ = 0;
    polledSinceEnd_ = 0;
    releaseDue();
    return true;
}

}  // namespace

namespace plat {

std::unique_ptr<Host> makeHeadlessHost(bool driven) {
    auto host = std::make_unique<HeadlessHost>(driven);
    const char* path = std::getenv("KESTRINE_SCRIPT");
    if (path != nullptr && *path != '\0') {
        std::ifstream file(path, std::ios::binary);
        if (!file.is_open()) fail("cannot read the input script \"%s\"", path);
        std::stringstream text;
        text << file.rdbuf();
        if (!host->load(text.str())) fail("the input script \"%s\" is not valid", path);
    }
    return host;
}

bool loadHeadlessScript(Host& host, const std::string& text) {
    HeadlessHost* headless = dynamic_cast<HeadlessHost*>(&host);
    if (headless == nullptr) {
        std::fprintf(stderr, "platform: input scripts need the headless host\n");
        return false;
    }
    return headless->load(text);
}

}  // namespace plat
