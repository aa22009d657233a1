#pragma once

// sp<T>: a strong reference to a reference-counted T (see RefBase.h). The object lives while
// any sp refers to it.
//
// An sp object itself is not atomic: copying from one sp on one thread while another thread
// assigns or clears that same sp is a race. Copy it out under whatever lock guards it.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace android {

template <typename T>
class wp;

template <typename T>
class sp {
    template <typename U>
    using IfConvertible = std::enable_if_t<std::is_convertible_v<U*, T*>>;

  public:
    sp() : m_ptr(nullptr) {}
    sp(std::nullptr_t) : m_ptr(nullptr) {}
    sp(T* other) : m_ptr(other) { acquire(); }
    sp(const sp<T>& other) : m_ptr(other.m_ptr) { acquire(); }
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U, typename = IfConvertible<U>>
    sp(U* other) : m_ptr(other) {
        acquire();
    }
    template <typename U, typename = IfConvertible<U>>
    sp(const sp<U>& other) : m_ptr(other.m_ptr) {
        acquire();
    }
    template <typename U, typename = IfConvertible<U>>
    sp(sp<U>&& other) noexcept : m_ptr(other.m_ptr) {
        other.m_ptr = nullptr;
    }

    ~sp() {
        if (m_ptr != nullptr) m_ptr->decStrong(this);
    }

    sp& operator=(const sp<T>& other) { return reset(other.m_ptr); }
    sp& operator=(sp<T>&& other) noexcept { return adopt(other); }
    sp& operator=(T* other) { return reset(other); }
    sp& operator=(std::nullptr_t) { return reset(nullptr); }
    template <typename U, typename = IfConvertible<U>>
    sp& operator=(const sp<U>& other) {
        return reset(other.m_ptr);
    }
    template <typename U, typename = IfConvertible<U>>
    sp& operator=(sp<U>&& other) noexcept {
        return adopt(other);
    }
    template <typename U, typename = IfConvertible<U>>
    sp& operator=(U* other) {
        return reset(other);
    }

    // A new T, constructed from `args`, owned by the returned sp.
    template <typename... Args>
    static sp<T> make(Args&&... args) {
        return sp<T>(new T(std::forward<Args>(args)...));
    }

    void clear() { reset(nullptr); }

    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }

  private:
    template <typename U>
    friend class sp;
    template <typename U>
    friend class wp;

    void acquire() {
        if (m_ptr != nullptr) m_ptr->incStrong(this);
    }

    // The old object is released after m_ptr changes, so that its destruction, which may reach
    // this sp again, sees the new value.
    sp& reset(T* other) {
        if (other != nullptr) other->incStrong(this);
        T* old = m_ptr;
        m_ptr = other;
        if (old != nullptr) old->decStrong(this);
        return *this;
    }

    // Takes over the reference of `other`, which becomes null.
    template <typename U>
    sp& adopt(sp<U>& other) {
        if (static_cast<const void*>(&other) == this) return *this;
        T* old = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = nullptr;
        if (old != nullptr) old->decStrong(this);
        return *this;
    }

    T* m_ptr;
};

template <typename T, typename U>
bool operator==(const sp<T>& a, const sp<U>& b) {
    return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const sp<T>& a, const sp<U>& b) {
    return a.get() != b.get();
}
template <typename T, typename U>
bool operator<(const sp<T>& a, const sp<U>& b) {
    return a.get() < b.get();
}
template <typename T, typename U>
bool operator==(const sp<T>& a, const U* b) {
    return a.get() == b;
}
template <typename T, typename U>
bool operator==(const T* a, const sp<U>& b) {
    return a == b.get();
}
template <typename T, typename U>
bool operator!=(const sp<T>& a, const U* b) {
    return a.get() != b;
}
template <typename T, typename U>
bool operator!=(const T* a, const sp<U>& b) {
    return a != b.get();
}
template <typename T>
bool operator==(const sp<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const sp<T>& b) {
    return b.get() == nullptr;
}
template <typename T>
bool operator!=(const sp<T>& a, std::nullptr_t) {
    return a.get() != nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const sp<T>& b) {
    return b.get() != nullptr;
}

}  // namespace android
