#pragma once

// A record whose storage, gaps included, is zeroed before its members are constructed, as the
// library builds its records: every byte that travels to another process is defined, and a
// strict peer finds the gaps zero.

#include <new>

namespace kivtest {

template <typename T>
class Zeroed {
  public:
    Zeroed() : mValue(new (mBytes) T()) {}
    ~Zeroed() { mValue->~T(); }
    Zeroed(const Zeroed&) = delete;
    Zeroed& operator=(const Zeroed&) = delete;
    T* operator->() { return mValue; }
    T& operator*() { return *mValue; }
    const T& operator*() const { return *mValue; }

  private:
    alignas(T) unsigned char mBytes[sizeof(T)] = {};
    T* const mValue;
};

}  // namespace kivtest
