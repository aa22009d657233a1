#define LOG_TAG "RefBase"

#include <log/log.h>
#include <utils/RefBase.h>

#include <atomic>
#include <cstdlib>

namespace android {

namespace {

// The strong count before the first strong reference: far above any real count, so the first
// incStrong can tell that it is the first.
constexpr int32_t kInitialStrongValue = 1 << 28;

}  // namespace

// The counts of one object. mWeak counts the weak references plus one that the object itself
// holds until its destructor runs; whoever drops mWeak to zero frees the bookkeeping. Strong
// references do not count as weak ones: a strong reference keeps the object, and so its own
// weak share, alive.
//
// Increments are relaxed: a new reference is always made from an existing one, which already
// keeps the counts alive. Decrements are acquire-release, so that whoever deletes sees every
// write made through the references that went before.
class RefBase::weakref_impl : public RefBase::weakref_type {
  public:
    explicit weakref_impl(RefBase* base) : mStrong(kInitialStrongValue), mWeak(1), mBase(base) {}

    std::atomic<int32_t> mStrong;
    std::atomic<int32_t> mWeak;
    RefBase* const mBase;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    int32_t strong = mRefs->mStrong.load(std::memory_order_relaxed);
    if (strong != 0 && strong != kInitialStrongValue) {
        ALOGE("RefBase: object %p deleted while it has %d strong references", this, strong);
        abort();
    }
    // An object that never had a strong reference is deleted by its owner; weak references that
    // outlive it must no longer be able to promote.
    mRefs->mStrong.store(0, std::memory_order_relaxed);
    if (mRefs->mWeak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete mRefs;
}

void RefBase::incStrong(const void* /*id*/) const {
    int32_t previous = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (previous != kInitialStrongValue) return;
    mRefs->mStrong.fetch_sub(kInitialStrongValue, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    int32_t previous = mRefs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (previous != 1) return;
    RefBase* self = const_cast<RefBase*>(this);
    self->onLastStrongRef(id);
    delete self;
}

int32_t RefBase::getStrongCount() const { return mRefs->mStrong.load(std::memory_order_relaxed); }

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const { return mRefs; }

void RefBase::onFirstRef() {}

void RefBase::onLastStrongRef(const void* /*id*/) {}

bool RefBase::onIncStrongAttempted(uint32_t flags, const void* /*id*/) {
    return (flags & FIRST_INC_STRONG) != 0;
}

void RefBase::onLastWeakRef(const void* /*id*/) {}

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void* /*id*/) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void* /*id*/) {
    weakref_impl* impl = static_cast<weakref_impl*>(this);
    if (impl->mWeak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

bool RefBase::weakref_type::attemptIncStrong(const void* /*id*/) {
    weakref_impl* impl = static_cast<weakref_impl*>(this);
    int32_t current = impl->mStrong.load(std::memory_order_relaxed);
    // Zero means the last strong reference went and the object is being or has been deleted.
    while (current > 0) {
        if (impl->mStrong.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            break;
        }
    }
    if (current <= 0) return false;
    if (current == kInitialStrongValue) {
        impl->mStrong.fetch_sub(kInitialStrongValue, std::memory_order_relaxed);
        impl->mBase->onFirstRef();
    }
    return true;
}

}  // namespace android
