#pragma once

// Intrusive reference counting.
//
// A RefBase object carries a strong and a weak count. sp<T> holds a strong reference, wp<T> a
// weak one. The first strong reference calls onFirstRef(); when the last strong reference goes,
// onLastStrongRef() runs and the object is deleted. Its weak-reference bookkeeping lives on
// until the last weak reference goes, so a wp can always ask for the object: promote() gives a
// null sp once the object is gone. An object that never had a strong reference belongs to
// whoever created it and is deleted by that owner as usual.
//
// Ownership rules that keep this safe:
//  - Never let an object die under a lock. Its destructor may take locks or call back into
//    code that takes the same lock. Copy the sp out under the lock, unlock, then act on it or
//    drop it.
//  - Do not create a strong reference from inside a constructor: onFirstRef() would run on a
//    half-built object, and the object would be deleted when that sp goes.
//  - The counts may be changed from any thread; a single sp or wp object may not be written
//    by one thread while another reads it.

#include <stdint.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <type_traits>

namespace android {

class RefBase {
  public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    // The number of strong references; a large sentinel value before the first one.
    int32_t getStrongCount() const;

    class weakref_type {
      public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference if the object still lives. The caller holds a weak one.
        bool attemptIncStrong(const void* id);

      protected:
        weakref_type() = default;
        ~weakref_type() = default;
    };

    // Takes a weak reference and returns the bookkeeping it is counted in.
    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

  protected:
    RefBase();
    // Deleting an object that still has strong references aborts the process.
    virtual ~RefBase();

    enum { FIRST_INC_STRONG = 0x0001 };

    // After the first strong reference has been taken.
    virtual void onFirstRef();
    // Before the object is deleted because its last strong reference went.
    virtual void onLastStrongRef(const void* id);
    // Consulted only by objects whose lifetime is extended to their weak references, which the
    // host does not offer; kept so that overrides compile.
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    // Likewise only for extended lifetimes; never called on the host.
    virtual void onLastWeakRef(const void* id);

  private:
    class weakref_impl;
    friend class weakref_type;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    weakref_impl* const mRefs;
};

// wp<T>: a weak reference; it keeps the bookkeeping of the object alive, not the object.
template <typename T>
class wp {
    template <typename U>
    using IfConvertible = std::enable_if_t<std::is_convertible_v<U*, T*>>;

  public:
    typedef typename RefBase::weakref_type weakref_type;

    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(std::nullptr_t) : wp() {}
    wp(T* other) : m_ptr(other), m_refs(other != nullptr ? other->createWeak(this) : nullptr) {}
    wp(const sp<T>& other) : wp(other.get()) {}
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) { acquire(); }
    wp(wp<T>&& other) noexcept : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        other.m_ptr = nullptr;
        other.m_refs = nullptr;
    }
    template <typename U, typename = IfConvertible<U>>
    wp(U* other) : wp(static_cast<T*>(other)) {}
    template <typename U, typename = IfConvertible<U>>
    wp(const sp<U>& other) : wp(static_cast<T*>(other.get())) {}
    template <typename U, typename = IfConvertible<U>>
    wp(const wp<U>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        acquire();
    }

    ~wp() { release(); }

    wp& operator=(const wp<T>& other) {
        if (this != &other) assign(other.m_ptr, other.m_refs);
        return *this;
    }
    wp& operator=(wp<T>&& other) noexcept {
        if (this != &other) {
            release();
            m_ptr = other.m_ptr;
            m_refs = other.m_refs;
            other.m_ptr = nullptr;
            other.m_refs = nullptr;
        }
        return *this;
    }
    wp& operator=(T* other) {
        wp<T> fresh(other);
        return *this = std::move(fresh);
    }
    wp& operator=(const sp<T>& other) { return *this = other.get(); }
    wp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    template <typename U, typename = IfConvertible<U>>
    wp& operator=(const wp<U>& other) {
        assign(other.m_ptr, other.m_refs);
        return *this;
    }
    template <typename U, typename = IfConvertible<U>>
    wp& operator=(const sp<U>& other) {
        return *this = static_cast<T*>(other.get());
    }

    // A strong reference to the object, or null once it is gone.
    sp<T> promote() const {
        sp<T> result;
        if (m_ptr != nullptr && m_refs->attemptIncStrong(&result)) result.m_ptr = m_ptr;
        return result;
    }

    void clear() {
        release();
        m_ptr = nullptr;
        m_refs = nullptr;
    }

    // The object's address, which may no longer be an object; for comparisons and logs.
    T* unsafe_get() const { return m_ptr; }
    weakref_type* get_refs() const { return m_refs; }

  private:
    template <typename U>
    friend class wp;

    void acquire() {
        if (m_refs != nullptr) m_refs->incWeak(this);
    }
    void release() {
        if (m_refs != nullptr) m_refs->decWeak(this);
    }
    void assign(T* ptr, weakref_type* refs) {
        if (refs != nullptr) refs->incWeak(this);
        release();
        m_ptr = ptr;
        m_refs = refs;
    }

    T* m_ptr;
    weakref_type* m_refs;
};

template <typename T, typename U>
bool operator==(const wp<T>& a, const wp<U>& b) {
    return a.unsafe_get() == b.unsafe_get();
}
template <typename T, typename U>
bool operator!=(const wp<T>& a, const wp<U>& b) {
    return a.unsafe_get() != b.unsafe_get();
}
template <typename T, typename U>
bool operator<(const wp<T>& a, const wp<U>& b) {
    return a.unsafe_get() < b.unsafe_get();
}
template <typename T, typename U>
bool operator==(const wp<T>& a, const U* b) {
    return a.unsafe_get() == b;
}
template <typename T, typename U>
bool operator!=(const wp<T>& a, const U* b) {
    return a.unsafe_get() != b;
}
template <typename T, typename U>
bool operator==(const wp<T>& a, const sp<U>& b) {
    return a.unsafe_get() == b.get();
}
template <typename T, typename U>
bool operator!=(const wp<T>& a, const sp<U>& b) {
    return a.unsafe_get() != b.get();
}
template <typename T, typename U>
bool operator==(const sp<T>& a, const wp<U>& b) {
    return a.get() == b.unsafe_get();
}
template <typename T, typename U>
bool operator!=(const sp<T>& a, const wp<U>& b) {
    return a.get() != b.unsafe_get();
}

}  // namespace android
