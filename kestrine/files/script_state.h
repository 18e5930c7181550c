// files/script_state.h: the script reader's library-wide state. For now it holds only the
// bulk-build flag, which the geometry code reads; the script reader adds its contexts and its
// joint-transform stack here when it is built.
#ifndef KESTRINE_FILES_SCRIPT_STATE_H
#define KESTRINE_FILES_SCRIPT_STATE_H

#include <cstdint>

struct KsScriptReaderState {
    // KsBulkBuildFlag: non-zero while a model is being built in bulk. Attaching a polygon then
    // skips its vertex references and decomposition, and new vertices are marked deferred,
    // until KsCompleteClumpBuild does that work once.
    int32_t bulkBuildFlag;
};

namespace ks {

KsScriptReaderState& scriptReaderState();

// Sets the bulk-build flag for the life of the scope and puts back the value it found, so a
// read nested in another never ends the outer build and a failed read leaves no flag behind.
class BulkBuildScope {
public:
    explicit BulkBuildScope(int32_t value) : saved_(scriptReaderState().bulkBuildFlag) { set(value); }
    ~BulkBuildScope() { scriptReaderState().bulkBuildFlag = saved_; }
    BulkBuildScope(const BulkBuildScope&) = delete;
    BulkBuildScope& operator=(const BulkBuildScope&) = delete;
    void set(int32_t value) { scriptReaderState().bulkBuildFlag = value; }

private:
    int32_t saved_;
};

}  // namespace ks

#endif
