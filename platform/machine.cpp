// platform/machine.cpp: the core of the emulated PC. Owns conventional memory and the DPMI
// host's allocator over it, the interrupt dispatcher and its log, the adapter profile, the
// frame count, the host in use and process exit. Every interrupt comes in through
// PlatIntCall; functions nobody provides stop the process loudly instead of answering
// something plausible.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine.h"

namespace {

struct DosBlock {                       // a DPMI 0100h allocation
    uint16_t segment;
    uint16_t paragraphs;
    uint16_t selector;
};

constexpr uint16_t kFirstDosSegment = 0x1000;   // below lie the vectors, BIOS data and DOS
constexpr uint16_t kEndDosSegment = 0xA000;
constexpr size_t kLogLimit = size_t{1} << 20;   // long runs drop the older half of a log
constexpr uint8_t kReleasedFill = 0xCC;

struct Machine {
    PlatProfile profile = PlatDefaultProfile();
    std::vector<uint8_t> low = std::vector<uint8_t>(plat::kLowMemorySize, 0);
    std::vector<DosBlock> blocks;       // sorted by segment
    uint16_t nextSelector = 0x00A7;
    std::vector<PlatCallRecord> callLog;
    uint32_t lowRefusals = 0;
    int32_t lockedRegions = 0;
    uint32_t frames = 0;
};

Machine& machine() {
    static Machine m;
    return m;
}

PlatExitHook gExitHook = nullptr;
bool gRecording = false;                   // off: a long run's logs would grow without end
PlatHostKind gWantedHost = PLAT_HOST_AUTO;
std::unique_ptr<plat::Host> gHost;
std::unique_ptr<plat::Host> gClosedHost;   // closed by PlatExit; freed at the next selection

// True when [linear, linear + bytes) lies inside [start, end).
bool inside(uint32_t linear, uint32_t bytes, uint32_t start, uint32_t end) {
    return linear >= start && bytes <= end - start && linear - start <= (end - start) - bytes;
}

bool readable(uint32_t linear, uint32_t bytes) {
    return inside(linear, bytes, 0, plat::kVideoHoleStart) ||
           inside(linear, bytes, plat::kRomStart, plat::kLowMemorySize);
}

void logCall(int32_t intNo, bool simulated, uint32_t eax, uint32_t ebx, uint32_t ecx,
             uint32_t edx) {
    if (!gRecording) return;
    std::vector<PlatCallRecord>& log = machine().callLog;
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
    log.push_back({intNo, simulated, eax, ebx, ecx, edx});
}

void setCarry(PlatRegs& r, bool carry) {
    r.flags = carry ? (r.flags | PLAT_FLAG_CARRY) : (r.flags & ~PLAT_FLAG_CARRY);
}

uint16_t freeSelector() {
    Machine& m = machine();
    for (;;) {
        const uint16_t s = m.nextSelector;
        m.nextSelector = static_cast<uint16_t>(s + 8 < 0xFFF8 ? s + 8 : 0x00A7);
        bool used = false;
        for (const DosBlock& b : m.blocks) used = used || b.selector == s;
        if (!used) return s;
    }
}

// DPMI 0100h: BX paragraphs, first fit between the blocks in use. AX = segment and
// DX = selector, or carry with AX = 8008h and BX = the largest free run.
void allocateDosMemory(PlatRegs& r) {
    Machine& m = machine();
    const uint32_t want = r.ebx & 0xFFFF;
    int32_t& failAfter = m.profile.dosAllocFailAfter;
    uint32_t largest = 0;
    if (want > 0 && failAfter != 0) {
        uint32_t start = kFirstDosSegment;
        for (size_t i = 0; i <= m.blocks.size(); ++i) {
            const uint32_t end = i < m.blocks.size() ? m.blocks[i].segment : kEndDosSegment;
            const uint32_t room = end - start;
            if (room >= want) {
                const DosBlock block{static_cast<uint16_t>(start), static_cast<uint16_t>(want),
                                     freeSelector()};
                m.blocks.insert(m.blocks.begin() + static_cast<std::ptrdiff_t>(i), block);
                if (failAfter > 0) --failAfter;
                r.eax = (r.eax & 0xFFFF0000u) | block.segment;
                r.edx = (r.edx & 0xFFFF0000u) | block.selector;
                setCarry(r, false);
                return;
            }
            if (room > largest) largest = room;
            if (i < m.blocks.size()) start = m.blocks[i].segment + m.blocks[i].paragraphs;
        }
    }
    r.eax = (r.eax & 0xFFFF0000u) | 0x8008;
    r.ebx = (r.ebx & 0xFFFF0000u) | largest;
    setCarry(r, true);
}

// DPMI 0101h: DX = the selector of a block; carry with AX = 8022h when it names none. The
// released memory is overwritten, as the next owner of it would, so that nothing can go on
// reading a block after giving it back.
void freeDosMemory(PlatRegs& r) {
    Machine& m = machine();
    const uint16_t selector = static_cast<uint16_t>(r.edx);
    for (size_t i = 0; i < m.blocks.size(); ++i) {
        if (m.blocks[i].selector == selector) {
            std::memset(m.low.data() + uint32_t{m.blocks[i].segment} * 16, kReleasedFill,
                        uint32_t{m.blocks[i].paragraphs} * 16);
            m.blocks.erase(m.blocks.begin() + static_cast<std::ptrdiff_t>(i));
            setCarry(r, false);
            return;
        }
    }
    r.eax = (r.eax & 0xFFFF0000u) | 0x8022;
    setCarry(r, true);
}

// DPMI 0300h: BL = the real-mode interrupt, BH = 0, CX = 0 stack words; sregs->data is the
// call structure. Only the video BIOS is reachable this way.
void simulateRealModeInterrupt(PlatRegs& r, PlatSRegs* s) {
    const uint32_t interrupt = r.ebx & 0xFF;
    if (interrupt != 0x10 || (r.ebx & 0xFF00) != 0 || (r.ecx & 0xFFFF) != 0)
        plat::fail("DPMI 0300h with BX=%04Xh CX=%04Xh: only INT 10h without stack words",
                   r.ebx & 0xFFFF, r.ecx & 0xFFFF);
    if (s == nullptr || s->data == nullptr)
        plat::fail("DPMI 0300h without a real-mode call structure");
    PlatRealModeCall& rm = *static_cast<PlatRealModeCall*>(s->data);
    logCall(0x10, true, rm.eax, rm.ebx, rm.ecx, rm.edx);
    plat::videoBios(rm);
    setCarry(r, false);
}

// DPMI 0600h: lock BX:CX (here sregs->data) for SI:DI bytes. Only recorded.
void lockRegion(PlatRegs& r, PlatSRegs* s) {
    if (s == nullptr || s->data == nullptr) plat::fail("DPMI 0600h without a region");
    if (machine().profile.refuseLock) {
        r.eax = (r.eax & 0xFFFF0000u) | 0x8013;
        setCarry(r, true);
        return;
    }
    ++machine().lockedRegions;
    setCarry(r, false);
}

void dpmi(PlatRegs& r, PlatSRegs* s) {
    switch (r.eax & 0xFFFF) {
        case 0x0100: allocateDosMemory(r); return;
        case 0x0101: freeDosMemory(r); return;
        case 0x0300: simulateRealModeInterrupt(r, s); return;
        case 0x0600: lockRegion(r, s); return;
        default: plat::fail("DPMI function %04Xh is not provided", r.eax & 0xFFFF);
    }
}

void videoInterrupt(PlatRegs& r, PlatSRegs* s) {
    PlatRealModeCall rm{};
    rm.eax = r.eax;
    rm.ebx = r.ebx;
    rm.ecx = r.ecx;
    rm.edx = r.edx;
    rm.esi = r.esi;
    rm.edi = r.edi;
    rm.ebp = r.ebp;
    rm.es = s != nullptr ? s->es : 0;
    plat::videoBios(rm);
    r.eax = rm.eax;
    r.ebx = rm.ebx;
    r.ecx = rm.ecx;
    r.edx = rm.edx;
    r.esi = rm.esi;
    r.edi = rm.edi;
}

void startHost() {
    PlatHostKind kind = gWantedHost;
    const char* forced = std::getenv("KESTRINE_HOST");
    if (forced != nullptr && std::strcmp(forced, "headless") == 0) kind = PLAT_HOST_HEADLESS;
    if (forced != nullptr && std::strcmp(forced, "window") == 0 && kind == PLAT_HOST_AUTO)
        kind = PLAT_HOST_WINDOW;
    // The notice is for a program that wanted a window: one asked to open one, or one with the
    // window host linked in. A program built without it runs headless as a matter of course.
    if (kind != PLAT_HOST_HEADLESS) {
        gHost = plat::makeWindowHost();
        if (gHost == nullptr && kind == PLAT_HOST_WINDOW)
            std::fprintf(stderr, "platform: no window can be opened; running headless\n");
        if (gHost == nullptr && kind == PLAT_HOST_AUTO && plat::windowHostLinked())
            std::fprintf(stderr, "platform: no display can be opened; running headless\n");
    }
    if (gHost == nullptr) gHost = plat::makeHeadlessHost(gWantedHost == PLAT_HOST_HEADLESS);
}

}  // namespace

namespace plat {

void fail(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("platform: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    PlatExit(PLAT_EXIT_FAULT);
}

PlatProfile& profile() { return machine().profile; }
bool recording() { return gRecording; }
int32_t lockedRegions() { return machine().lockedRegions; }

bool biosWrite(uint32_t linear, const void* src, uint32_t bytes) {
    if (!readable(linear, bytes)) return false;
    if (bytes > 0) std::memcpy(machine().low.data() + linear, src, bytes);
    return true;
}

bool biosRead(uint32_t linear, void* dst, uint32_t bytes) {
    if (!readable(linear, bytes)) return false;
    if (bytes > 0) std::memcpy(dst, machine().low.data() + linear, bytes);
    return true;
}

Host& host() {
    if (gHost == nullptr) startHost();
    return *gHost;
}

}  // namespace plat

// Null until the window host registers itself: constant-initialised, so it holds before any
// registration runs.
static plat::WindowHostOpener gWindowHostOpener = nullptr;

void plat::setWindowHostOpener(WindowHostOpener opener) { gWindowHostOpener = opener; }

bool plat::windowHostLinked() { return gWindowHostOpener != nullptr; }

std::unique_ptr<plat::Host> plat::makeWindowHost() {
    return gWindowHostOpener != nullptr ? gWindowHostOpener() : nullptr;
}

uint32_t PlatIntCall(int32_t intNo, const PlatRegs* in, PlatRegs* out, PlatSRegs* sregs) {
    if (in == nullptr || out == nullptr) plat::fail("INT %02Xh without registers", intNo);
    PlatRegs r = *in;
    logCall(intNo, false, r.eax, r.ebx, r.ecx, r.edx);
    switch (intNo) {
        case 0x10: videoInterrupt(r, sregs); break;
        case 0x16: plat::keyboardBios(r); break;
        case 0x1A: plat::clockBios(r); break;
        case 0x21: plat::dosConsole(r); break;
        case 0x31: dpmi(r, sregs); break;
        case 0x33: plat::mouseDriver(r, sregs); break;
        default: plat::fail("INT %02Xh is not provided (AX=%04Xh)", intNo, in->eax & 0xFFFF);
    }
    *out = r;
    return r.eax;
}

uint8_t PlatInPort(uint16_t port) { return plat::adapterInPort(port); }
void PlatOutPort(uint16_t port, uint8_t value) { plat::adapterOutPort(port, value); }

bool PlatLowRead(uint32_t linear, void* dst, uint32_t bytes) {
    if (dst == nullptr || !readable(linear, bytes)) {
        ++machine().lowRefusals;
        return false;
    }
    if (bytes > 0) std::memcpy(dst, machine().low.data() + linear, bytes);
    return true;
}

bool PlatLowWrite(uint32_t linear, const void* src, uint32_t bytes) {
    if (src == nullptr || !inside(linear, bytes, 0, plat::kVideoHoleStart)) {
        ++machine().lowRefusals;
        return false;
    }
    if (bytes > 0) std::memcpy(machine().low.data() + linear, src, bytes);
    return true;
}

void PlatPump(void) {
    plat::host().pump();
    plat::deliverMouseEvents();
}

void PlatFrameDone(void) {
    const uint32_t frame = ++machine().frames;
    plat::noteFrameDone();
    plat::host().frameDone(frame);
}

uint32_t PlatFrameCount(void) { return machine().frames; }

void PlatExit(int32_t status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (gHost != nullptr) {
        gHost->close();
        gClosedHost = std::move(gHost);
    }
    if (gExitHook != nullptr) gExitHook(status);
    std::exit(status);
}

void PlatSetExitHook(PlatExitHook hook) { gExitHook = hook; }

void PlatRecordCalls(bool on) { gRecording = on; }
bool PlatRecordingCalls(void) { return gRecording; }

void PlatSelectHost(PlatHostKind kind) {
    if (gHost != nullptr) gHost->close();
    gHost.reset();
    gClosedHost.reset();
    gWantedHost = kind;
}

PlatHostKind PlatActiveHost(void) { return plat::host().kind(); }

bool PlatRequestWindowClose(void) { return plat::host().requestClose(); }

bool PlatLoadInputScript(const std::string& text) {
    return plat::loadHeadlessScript(plat::host(), text);
}

PlatProfile& PlatMachineProfile(void) { return machine().profile; }

void PlatResetMachine(const PlatProfile& profile) {
    Machine& m = machine();
    m.profile = profile;
    std::fill(m.low.begin(), m.low.end(), 0);
    m.blocks.clear();
    m.nextSelector = 0x00A7;
    m.callLog.clear();
    m.lowRefusals = 0;
    m.lockedRegions = 0;
    m.frames = 0;
    plat::resetAdapter();
    plat::resetInput();
    // A fresh host of the same kind: its script and clock start over.
    if (gHost != nullptr) gHost->close();
    gHost.reset();
    gClosedHost.reset();
}

const std::vector<PlatCallRecord>& PlatCallLog(void) { return machine().callLog; }

void PlatClearLogs(void) {
    machine().callLog.clear();
    plat::clearAdapterLogs();
}

int32_t PlatCountCalls(int32_t intNo, uint32_t ax) {
    int32_t n = 0;
    for (const PlatCallRecord& c : machine().callLog)
        n += c.intNo == intNo && (c.eax & 0xFFFF) == (ax & 0xFFFF);
    return n;
}

uint32_t PlatLowRefusals(void) { return machine().lowRefusals; }
int32_t PlatDosBlocksInUse(void) { return static_cast<int32_t>(machine().blocks.size()); }
