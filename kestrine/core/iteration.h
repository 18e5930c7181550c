// core/iteration.h: the walks that call the application once per item of a snapshot (scene
// clumps and lights, textures, overlays, polygons, the clumps of a hierarchy), and what keeps
// them safe from their callbacks.
//
// A callback may destroy any item, those its walk has still to visit included, and may even
// close the library. Each walk is registered while it runs; every function that frees an item
// a walk can hold (a clump, light, overlay, polygon or texture) reports it through forgetItem,
// and each registered walk drops the item from what it has left. A walk therefore never hands
// a freed item to its callback and never reads one itself. Items are told apart by address
// only: an item made later at a freed one's address was not in the snapshot, so dropping
// that address is right for it too.
#ifndef KESTRINE_CORE_ITERATION_H
#define KESTRINE_CORE_ITERATION_H

#include <cstddef>
#include <cstdlib>
#include <span>

#include "core/errors.h"

namespace ks {

// Told of every item freed. One test when no walk is under way.
void forgetItem(const void* item);

// A walk under way, innermost first in the registry; the derived walk drops items.
class LiveWalk {
public:
    LiveWalk(const LiveWalk&) = delete;
    LiveWalk& operator=(const LiveWalk&) = delete;
    virtual void forget(const void* item) = 0;

protected:
    LiveWalk();
    ~LiveWalk();

private:
    friend void forgetItem(const void* item);
    LiveWalk* outer_;
};

// The snapshot's addresses sorted, for walks too long to scan on every report. Built at the
// first report rather than with the snapshot, so a walk whose callbacks free nothing costs
// nothing more. Its memory comes straight from the heap: a failure here raises no code (it
// would stop the walk), the walk falls back to scanning instead.
class AddressIndex {
public:
    struct Entry {
        const void* address;
        size_t position;
    };
    AddressIndex() = default;
    AddressIndex(const AddressIndex&) = delete;
    AddressIndex& operator=(const AddressIndex&) = delete;
    ~AddressIndex() { std::free(entries_); }

    bool built() const { return entries_ != nullptr; }
    bool build(size_t count, const void* (*addressAt)(const void* items, size_t i), const void* items);
    std::span<const Entry> find(const void* address) const;   // every entry at the address

private:
    Entry* entries_ = nullptr;
    size_t count_ = 0;
};

// A registered walk over a snapshot of item pointers: a freed item's entry becomes null.
template <class T>
class SnapshotWalk final : public LiveWalk {
public:
    explicit SnapshotWalk(std::span<T*> items) : items_(items) {}

    void forget(const void* item) override {
        if (items_.size() - next_ > kScanLimit && (index_.built() || index_.build(items_.size(), addressAt, items_.data()))) {
            for (const AddressIndex::Entry& e : index_.find(item)) items_[e.position] = nullptr;
            return;
        }
        for (size_t i = next_; i < items_.size(); ++i)
            if (items_[i] == item) items_[i] = nullptr;
    }

    // The entry at position i, null when it was freed. The entries before it are done with;
    // it stays watched itself, so that a search can tell whether its call freed it.
    T* at(size_t i) {
        next_ = i;
        return items_[i];
    }

private:
    static constexpr size_t kScanLimit = 32;
    static const void* addressAt(const void* items, size_t i) { return static_cast<T* const*>(items)[i]; }
    std::span<T*> items_;
    size_t next_ = 0;
    AddressIndex index_;
};

// Calls visit(item) for every item of the snapshot that is still there when its turn comes,
// under the iterator rule of errors.h. True unless a call left a code pending.
template <class T, class Visit>
bool runSnapshot(std::span<T*> items, Visit&& visit) {
    SnapshotWalk<T> walk(items);
    // The entry is read again through the walk, by its position: the call before may have
    // freed the item it held.
    return runIterator(items, [&](T* const& entry) {
        if (T* item = walk.at(static_cast<size_t>(&entry - items.data()))) visit(item);
    });
}

}  // namespace ks

#endif
