#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmar/platform/foundation/KeyedHash.h"

// JsonObjectMap: the object type of Json. It keeps its members in insertion order (iteration,
// printing and comparison follow that order) and finds a key by hash once it holds more than
// kLinearSearchLimit members, so filling an object with n keys costs O(n) on average, not O(n²).
// The hash is keyed at random per process (keyedHash), so keys chosen by a sender cannot be made
// to collide.
// Small objects are searched linearly and carry no index.
// A key inserted again keeps its first place and is not added twice. Erasing moves the later
// members forward and rebuilds the index (O(n)), as erasing from a vector does.
// Ownership: a plain value type; copies are deep.
// Threads: thread-compatible (const members only read).
// Errors: at() throws std::out_of_range for a missing key; allocation failures propagate.

namespace pelmar {

template <class Key,
          class T,
          class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using allocator_type = Allocator;
    using key_compare = std::equal_to<>;

    // Objects up to this many members are searched linearly and hold no index.
    static constexpr size_type kLinearSearchLimit = 16;

    JsonObjectMap() = default;

    explicit JsonObjectMap(const Allocator& alloc) : items_(alloc) {}

    template <class It>
    JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc) {
        insert(first, last);
    }

    JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
        : items_(alloc) {
        insert(init.begin(), init.end());
    }

    JsonObjectMap(const JsonObjectMap&) = default;
    JsonObjectMap(JsonObjectMap&&) noexcept = default;
    JsonObjectMap& operator=(const JsonObjectMap&) = default;
    JsonObjectMap& operator=(JsonObjectMap&&) noexcept = default;
    ~JsonObjectMap() = default;

    iterator begin() noexcept { return items_.begin(); }

    const_iterator begin() const noexcept { return items_.begin(); }

    const_iterator cbegin() const noexcept { return items_.cbegin(); }

    iterator end() noexcept { return items_.end(); }

    const_iterator end() const noexcept { return items_.end(); }

    const_iterator cend() const noexcept { return items_.cend(); }

    reverse_iterator rbegin() noexcept { return items_.rbegin(); }

    const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }

    reverse_iterator rend() noexcept { return items_.rend(); }

    const_reverse_iterator rend() const noexcept { return items_.rend(); }

    bool empty() const noexcept { return items_.empty(); }

    size_type size() const noexcept { return items_.size(); }

    size_type max_size() const noexcept { return items_.max_size(); }

    size_type capacity() const noexcept { return items_.capacity(); }

    void reserve(size_type count) { items_.reserve(count); }

    void clear() noexcept {
        items_.clear();
        slots_.clear();
    }

    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& value) {
        const auto found = find(key);
        if (found != end()) {
            return {found, false};
        }
        items_.emplace_back(std::forward<KeyType>(key), std::move(value));
        noteAppended();
        return {std::prev(end()), true};
    }

    template <class KeyType>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }

    template <class KeyType>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    template <class KeyType>
    T& at(const KeyType& key) {
        const auto found = find(key);
        if (found == end()) {
            throw std::out_of_range("key not found");
        }
        return found->second;
    }

    template <class KeyType>
    const T& at(const KeyType& key) const {
        const auto found = find(key);
        if (found == end()) {
            throw std::out_of_range("key not found");
        }
        return found->second;
    }

    template <class KeyType>
    iterator find(const KeyType& key) {
        return begin() + static_cast<difference_type>(position(key));
    }

    template <class KeyType>
    const_iterator find(const KeyType& key) const {
        return begin() + static_cast<difference_type>(position(key));
    }

    template <class KeyType>
    size_type count(const KeyType& key) const {
        return position(key) == size() ? 0 : 1;
    }

    template <class KeyType,
              std::enable_if_t<!std::is_convertible_v<const KeyType&, const_iterator>, int> = 0>
    size_type erase(const KeyType& key) {
        const auto found = find(key);
        if (found == end()) {
            return 0;
        }
        erase(found);
        return 1;
    }

    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

    iterator erase(iterator first, iterator last) {
        if (first == last) {
            return first;
        }
        const auto removed = std::distance(first, last);
        const auto offset = std::distance(items_.begin(), first);
        // Keys are const, so the later members are re-constructed in place rather than assigned.
        for (auto it = first; std::next(it, removed) != items_.end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        items_.resize(items_.size() - static_cast<size_type>(removed));
        rebuildIndex();
        return items_.begin() + offset;
    }

    std::pair<iterator, bool> insert(value_type&& value) {
        return emplace(value.first, std::move(value.second));
    }

    std::pair<iterator, bool> insert(const value_type& value) {
        const auto found = find(value.first);
        if (found != end()) {
            return {found, false};
        }
        items_.push_back(value);
        noteAppended();
        return {std::prev(end()), true};
    }

    template <class InputIt,
              class = std::enable_if_t<std::is_convertible_v<
                      typename std::iterator_traits<InputIt>::iterator_category,
                      std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) {
            insert(*it);
        }
    }

    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) {
        return a.items_ == b.items_;
    }

    friend bool operator<(const JsonObjectMap& a, const JsonObjectMap& b) {
        return a.items_ < b.items_;
    }

private:
    // One place of the index: a key's hash and its member's position (kNoMember when free).
    struct Slot {
        size_t hash = 0;
        size_type position = kNoMember;
    };

    static constexpr size_type kNoMember = static_cast<size_type>(-1);

    // Keyed per process: keys a sender crafted to share a hash would make every search probe
    // all of them.
    template <class KeyType>
    static size_t hashOf(const KeyType& key) {
        return foundation::keyedHash(std::string_view(key));
    }

    // The position of `key`, or size() when absent.
    template <class KeyType>
    size_type position(const KeyType& key) const {
        if (slots_.empty()) {
            for (size_type i = 0; i < items_.size(); ++i) {
                if (items_[i].first == key) {
                    return i;
                }
            }
            return items_.size();
        }
        const size_t hash = hashOf(key);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].position != kNoMember; i = (i + 1) & mask) {
            if (slots_[i].hash == hash && items_[slots_[i].position].first == key) {
                return slots_[i].position;
            }
        }
        return items_.size();
    }

    // Indexes the member just appended; if that fails, the member is taken back out.
    void noteAppended() {
        try {
            if (!slots_.empty()) {
                if (2 * items_.size() > slots_.size()) {
                    rehash(2 * slots_.size());
                }
                place(slots_, hashOf(items_.back().first), items_.size() - 1);
            } else if (items_.size() > kLinearSearchLimit) {
                rebuildIndex();
            }
        } catch (...) {
            items_.pop_back();
            throw;
        }
    }

    // Puts a member into the first free slot from its hash on (open addressing, linear probing).
    static void place(std::vector<Slot>& slots, size_t hash, size_type position) {
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        while (slots[i].position != kNoMember) {
            i = (i + 1) & mask;
        }
        slots[i] = Slot{hash, position};
    }

    // Moves the index to `count` slots (a power of two), keeping every member's place.
    void rehash(size_t count) {
        std::vector<Slot> slots(count);
        for (const Slot& slot : slots_) {
            if (slot.position != kNoMember) {
                place(slots, slot.hash, slot.position);
            }
        }
        slots_ = std::move(slots);
    }

    // Indexes every member anew (at most half the slots in use), or drops the index of an object
    // small enough to search linearly.
    void rebuildIndex() {
        if (items_.size() <= kLinearSearchLimit) {
            slots_.clear();
            slots_.shrink_to_fit();
            return;
        }
        size_t count = 2 * kLinearSearchLimit;
        while (count < 2 * items_.size()) {
            count *= 2;
        }
        std::vector<Slot> slots(count);
        for (size_type i = 0; i < items_.size(); ++i) {
            place(slots, hashOf(items_[i].first), i);
        }
        slots_ = std::move(slots);
    }

    Container items_;
    std::vector<Slot> slots_;  // empty while the object is searched linearly
};

}  // namespace pelmar
