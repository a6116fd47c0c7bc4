// Pointer list that may own its objects, base of the library lists; main thread or a worker's own.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace velmor {

// Zero-based, ordered; the same object may appear more than once, but an owning list must not
// hold the same object twice (it would be freed twice). An owning list frees an object when it
// is deleted from the list, when the list is cleared and when the list is destroyed. Whether a
// list owns its objects is fixed when it is made: switching it later would free objects that
// belong to others, or leak the list's own. Null entries are refused, since every operation of
// the derived lists reads its objects. A bad index throws std::out_of_range.
//
// membershipChanges() counts the changes of which objects the list holds (not of their order),
// so that a long walk that lets other code run in between can tell whether its list changed
// under it. A derived list that edits items_ directly calls noteMembershipChange().
template <typename T> class ObjectList {
public:
    using const_iterator = typename std::vector<T*>::const_iterator;

    explicit ObjectList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    virtual ~ObjectList() { Clear(); }

    int Count() const { return int(items_.size()); }
    T* at(int Index) const {
        checkIndex(Index, Count() - 1);
        return items_[size_t(Index)];
    }
    T* operator[](int Index) const { return at(Index); }
    const_iterator begin() const { return items_.cbegin(); }
    const_iterator end() const { return items_.cend(); }
    bool ownsObjects() const { return ownsObjects_; }
    unsigned long long membershipChanges() const { return membershipChanges_; }

    // Makes room for Count entries in all, so that appending that many allocates nothing more.
    void Reserve(int Count) {
        if (Count > 0)
            items_.reserve(size_t(Count));
    }

    // Appends; the result is the new index.
    int Add(T* Obj) {
        checkNotNull(Obj);
        items_.push_back(Obj);
        noteMembershipChange();
        return Count() - 1;
    }

    // Index may be Count, which appends.
    virtual void Insert(int Index, T* Obj) {
        checkIndex(Index, Count());
        checkNotNull(Obj);
        items_.insert(items_.begin() + Index, Obj);
        noteMembershipChange();
    }

    virtual void Delete(int Index) {
        checkIndex(Index, Count() - 1);
        T* obj = items_[size_t(Index)];
        // Out of the list before it goes, so nothing reached from its destructor sees it here.
        items_.erase(items_.begin() + Index);
        noteMembershipChange();
        if (ownsObjects_)
            delete obj;
    }

    void Clear() {
        std::vector<T*> old;
        old.swap(items_);
        noteMembershipChange();
        if (ownsObjects_) {
            for (T* obj : old)
                delete obj;
        }
    }

    // Index of the first entry that is this very object; -1 if none.
    int indexOfObject(const T* Obj) const {
        const auto it = std::find(items_.cbegin(), items_.cend(), Obj);
        return it == items_.cend() ? -1 : int(it - items_.cbegin());
    }

    // Deletes the first entry that is this very object (freeing it when owning). Returns
    // whether there was one.
    bool removeObject(const T* Obj) {
        const int index = indexOfObject(Obj);
        if (index < 0)
            return false;
        ObjectList::Delete(index);
        return true;
    }

protected:
    // Empties the list without freeing anything; the objects stay with whoever else holds them.
    void detachAll() {
        items_.clear();
        noteMembershipChange();
    }
    void noteMembershipChange() { ++membershipChanges_; }

    std::vector<T*> items_;

private:
    static void checkIndex(int index, int highest) {
        if (index < 0 || index > highest)
            throw std::out_of_range("list index out of bounds");
    }
    static void checkNotNull(const T* obj) {
        if (obj == nullptr)
            throw std::invalid_argument("null list entry");
    }

    unsigned long long membershipChanges_ = 0;
    // Last, so a derived list's first small field fits in the padding after it.
    const bool ownsObjects_;
};

} // namespace velmor
