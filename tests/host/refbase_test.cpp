// Reference counting: when objects are created, told and deleted, what weak references see
// afterwards, and counts changed from several threads at once.

#include <gtest/gtest.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using android::RefBase;
using android::sp;
using android::wp;

struct Events {
    std::atomic<int> firstRef{0};
    std::atomic<int> lastStrongRef{0};
    std::atomic<int> destroyed{0};
};

class Tracked : public RefBase {
  public:
    explicit Tracked(Events* events) : mEvents(events) {}
    ~Tracked() override { mEvents->destroyed.fetch_add(1); }

    int value = 7;

  protected:
    void onFirstRef() override { mEvents->firstRef.fetch_add(1); }
    void onLastStrongRef(const void* /*id*/) override {
        // The hook runs on a still complete object.
        EXPECT_EQ(mEvents->destroyed.load(), 0);
        mEvents->lastStrongRef.fetch_add(1);
    }

  private:
    Events* mEvents;
};

class Derived : public Tracked {
  public:
    using Tracked::Tracked;
};

// The first strong reference tells the object; it is deleted, after being told, exactly when
// its last strong reference goes, through copies, moves, conversions and assignments.
TEST(RefBaseTest, StrongReferencesOwnTheObject) {
    Events events;
    auto* raw = new Derived(&events);
    sp<Derived> first(raw);
    EXPECT_EQ(events.firstRef.load(), 1);
    EXPECT_EQ(raw->getStrongCount(), 1);
    {
        sp<Tracked> converted = first;
        sp<Tracked> moved = std::move(converted);
        EXPECT_EQ(converted, nullptr);
        sp<RefBase> base;
        base = moved;
        EXPECT_EQ(raw->getStrongCount(), 3);
        EXPECT_TRUE(base == first && moved == raw && first != nullptr);
        moved = nullptr;
        base.clear();
        EXPECT_EQ(raw->getStrongCount(), 1);
    }
    Events madeEvents;
    sp<Derived> second = sp<Derived>::make(&madeEvents);
    EXPECT_EQ(madeEvents.firstRef.load(), 1);
    second = first;  // the made object goes
    EXPECT_EQ(madeEvents.lastStrongRef.load(), 1);
    EXPECT_EQ(madeEvents.destroyed.load(), 1);
    first = std::move(second);  // a second reference moved in: the count stays right
    EXPECT_EQ(raw->getStrongCount(), 1);
    EXPECT_EQ(events.destroyed.load(), 0);
    first.clear();
    EXPECT_EQ(events.lastStrongRef.load(), 1);
    EXPECT_EQ(events.destroyed.load(), 1);
    EXPECT_EQ(events.firstRef.load(), 1);
}

// A weak reference promotes while the object lives and gives null once it is gone, even when
// it outlives the object by a long way.
TEST(RefBaseTest, WeakReferencesOutliveTheObject) {
    Events events;
    wp<Tracked> weak;
    wp<RefBase> copy;
    {
        sp<Tracked> strong(new Tracked(&events));
        weak = strong;
        copy = weak;
        sp<Tracked> promoted = weak.promote();
        ASSERT_EQ(promoted, strong);
        EXPECT_EQ(promoted->value, 7);
        EXPECT_EQ(strong->getStrongCount(), 2);
        EXPECT_TRUE(weak == strong);
    }
    EXPECT_EQ(events.destroyed.load(), 1);
    EXPECT_EQ(weak.promote(), nullptr);
    EXPECT_EQ(copy.promote(), nullptr);
    EXPECT_NE(weak.unsafe_get(), nullptr);
    wp<Tracked> later = weak;
    EXPECT_EQ(later.promote(), nullptr);
}

// An object never strongly referenced belongs to its creator; weak references to it fail to
// promote once the creator has deleted it.
TEST(RefBaseTest, ObjectWithoutStrongReferencesIsDeletedByItsOwner) {
    Events events;
    auto* owned = new Tracked(&events);
    wp<Tracked> weak(owned);
    delete owned;
    EXPECT_EQ(events.firstRef.load(), 0);
    EXPECT_EQ(events.destroyed.load(), 1);
    EXPECT_EQ(weak.promote(), nullptr);
}

// Deleting an object that strong references still point to is a fatal error.
TEST(RefBaseDeathTest, DeletingAStronglyHeldObjectAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
            {
                Events events;
                auto* raw = new Tracked(&events);
                sp<Tracked> held(raw);
                delete raw;
            },
            "strong references");
}

// Copies made and dropped on many threads at once leave the count where it was.
TEST(RefBaseTest, ConcurrentCopiesKeepTheCount) {
    Events events;
    const sp<Tracked> shared(new Tracked(&events));
    const wp<Tracked> weak(shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                sp<Tracked> copy = shared;
                sp<Tracked> promoted = weak.promote();
                wp<Tracked> weakCopy = copy;
                EXPECT_EQ(promoted->value, 7);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared->getStrongCount(), 1);
    EXPECT_EQ(events.lastStrongRef.load(), 0);
    EXPECT_EQ(events.destroyed.load(), 0);
}

// Threads promoting while the last outside reference goes either get a live object or null;
// the object is told and deleted exactly once.
TEST(RefBaseTest, PromoteRacesTheLastRelease) {
    for (int round = 0; round < 20; ++round) {
        Events events;
        sp<Tracked> owner(new Tracked(&events));
        const wp<Tracked> weak(owner);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                started.fetch_add(1);
                // Bounded: promoting threads can keep the count above zero for as long as they
                // overlap, which under a serialising tool such as valgrind is a long time.
                for (int attempt = 0; attempt < 20000; ++attempt) {
                    sp<Tracked> promoted = weak.promote();
                    if (promoted == nullptr) break;
                    EXPECT_EQ(promoted->value, 7);
                }
            });
        }
        while (started.load() < 4) std::this_thread::yield();
        owner.clear();
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(events.lastStrongRef.load(), 1);
        EXPECT_EQ(events.destroyed.load(), 1);
    }
}

}  // namespace
