// core/errors.cpp: the pending-error facility. Owns the two error words, which keep their
// values across close and reopen: only a clear (or an iterator's restore) resets them.
#include "core/errors.h"

namespace {
int32_t gPending = 0;   // first code raised since the last clear, limited to KS_E_INTERNAL
int32_t gRaw = 0;       // the last code stored, before the limit

int32_t store(int32_t code) {
    if (gPending == 0) {
        gRaw = code;
        gPending = code <= KS_E_INTERNAL ? code : KS_E_INTERNAL;
    }
    return code <= KS_E_INTERNAL ? code : KS_E_INTERNAL;
}
}  // namespace

// Raisers may pass detail words after the code; they are accepted and never read.
int32_t KsSetError(int32_t code, ...) {
    store(code);
    return code;
}

int32_t KsRestoreError(int32_t code) { return store(code); }
int32_t KsGetError(void) { return gPending; }
int32_t KsGetRawError(void) { return gRaw; }

int32_t KsGetAndClearError(void) {
    const int32_t code = gPending;
    gPending = 0;
    return code;
}

int32_t KsFailStub(void) { return KsSetError(KS_E_STUB); }
