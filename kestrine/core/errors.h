// core/errors.h: the iterator rule shared by every iterator of the library.
//
// An iterator that calls an application function per item keeps the caller's pending error
// safe from its callbacks: it clears the pending code before the first call, stops at the
// first call that leaves a code pending (that code stays), and otherwise puts the saved code
// back. Null callbacks and snapshot allocation are checked by the caller before this runs.
#ifndef KESTRINE_CORE_ERRORS_H
#define KESTRINE_CORE_ERRORS_H

#include <iterator>

#include "kestrine.h"

namespace ks {

// Calls visit(item) for each item of a range. Returns true when every call returned without
// leaving a code pending (the caller's code is then restored), false when one did.
template <class Range, class Visit>
bool runIterator(const Range& items, Visit&& visit) {
    if (std::begin(items) == std::end(items)) return true;   // empty: touch nothing
    const int32_t saved = KsGetAndClearError();
    for (auto&& item : items) {
        visit(item);
        if (KsGetError() != 0) return false;
    }
    if (saved != 0) KsRestoreError(saved);
    return true;
}

// One guarded call, for walks that recurse: the same rule around a single callback.
template <class Call>
bool guardedCall(Call&& call) {
    const int32_t saved = KsGetAndClearError();
    call();
    if (KsGetError() != 0) return false;
    if (saved != 0) KsRestoreError(saved);
    return true;
}

// Raises KS_E_NULL_ARGUMENT for a missing callback; true when the callback is present.
template <class Fn>
bool haveCallback(Fn fn) {
    if (fn != nullptr) return true;
    KsSetError(KS_E_NULL_ARGUMENT);
    return false;
}

}  // namespace ks

#endif
