// files/script_state.cpp: the script reader's library-wide state. Only the bulk-build flag
// lives here so far; the reader's contexts and joint-transform stack join it with the reader.
#include "files/script_state.h"

namespace {
KsScriptReaderState gState{};
}  // namespace

namespace ks {

KsScriptReaderState& scriptReaderState() { return gState; }

}  // namespace ks
