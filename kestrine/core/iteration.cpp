// core/iteration.cpp: the registry of walks under way, told of every item freed.
#include "core/iteration.h"

#include <algorithm>
#include <functional>

namespace {

ks::LiveWalk* gWalks = nullptr;   // innermost first; walks nest when a callback iterates

bool before(const ks::AddressIndex::Entry& a, const ks::AddressIndex::Entry& b) {
    return std::less<const void*>()(a.address, b.address);
}

}  // namespace

namespace ks {

LiveWalk::LiveWalk() : outer_(gWalks) { gWalks = this; }

// Walks end in the reverse order of their start (each is a local of its iterator).
LiveWalk::~LiveWalk() { gWalks = outer_; }

void forgetItem(const void* item) {
    for (LiveWalk* w = gWalks; w != nullptr; w = w->outer_) w->forget(item);
}

bool AddressIndex::build(size_t count, const void* (*addressAt)(const void* items, size_t i), const void* items) {
    entries_ = static_cast<Entry*>(std::malloc(sizeof(Entry) * count));
    if (entries_ == nullptr) return false;
    count_ = count;
    for (size_t i = 0; i < count; ++i) entries_[i] = Entry{addressAt(items, i), i};
    std::sort(entries_, entries_ + count, before);
    return true;
}

std::span<const AddressIndex::Entry> AddressIndex::find(const void* address) const {
    const Entry key{address, 0};
    const auto [first, last] = std::equal_range(entries_, entries_ + count_, key, before);
    return {first, last};
}

}  // namespace ks
