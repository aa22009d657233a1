#pragma once

// A fake service whose calls can throw instead of answering, for the paths on which something
// thrown inside the library must not cross the C interface.

#include <new>
#include <stdexcept>

#include "fake_kivsyshal.h"

namespace opstest {

enum class Throw { kNothing, kRuntimeError, kBadAlloc };

class ThrowingKivsyshal : public kivtest::FakeKivsyshal {
  public:
    // From now on `op` (or linkToDeath) records the call, then throws `what`.
    void throwFrom(kivtest::ServiceOp op, Throw what) { mThrows[static_cast<int>(op)] = what; }
    void throwFromLinkToDeath(Throw what) { mLinkThrows = what; }

    ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const kivtest::hal::V1_0::YurnFileAgentUpload& upload) override {
        auto ret = FakeKivsyshal::kivfagent_upload_request_sys_hal(upload);
        raise(mThrows[static_cast<int>(kivtest::ServiceOp::kUpload)]);
        return ret;
    }
    ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const kivtest::hal::V1_0::YurnFileAgentInit& init,
            const ::android::sp<kivtest::hal::V1_2::IKivsyshalCallback>& callback) override {
        auto ret = FakeKivsyshal::kivfagent_initialize_sys_hal(init, callback);
        raise(mThrows[static_cast<int>(kivtest::ServiceOp::kInitialize)]);
        return ret;
    }
    ::android::hardware::Return<int32_t> kivfagent_start_download_sys_hal(
            const kivtest::hal::V1_0::YurnFileAgentRequest& request) override {
        auto ret = FakeKivsyshal::kivfagent_start_download_sys_hal(request);
        raise(mThrows[static_cast<int>(kivtest::ServiceOp::kStart)]);
        return ret;
    }
    ::android::hardware::Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const kivtest::hal::V1_0::YurnFileAgentRequest& request) override {
        auto ret = FakeKivsyshal::yurnfagent_cancel_download_sys_hal(request);
        raise(mThrows[static_cast<int>(kivtest::ServiceOp::kCancel)]);
        return ret;
    }
    ::android::hardware::Return<bool> linkToDeath(
            const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,
            uint64_t cookie) override {
        raise(mLinkThrows);
        return FakeKivsyshal::linkToDeath(recipient, cookie);
    }

  private:
    static void raise(Throw what) {
        if (what == Throw::kRuntimeError) throw std::runtime_error("service failure");
        if (what == Throw::kBadAlloc) throw std::bad_alloc();
    }

    // Set by the test before the library calls in; read on the calling thread only.
    Throw mThrows[kivtest::kServiceOpCount] = {};
    Throw mLinkThrows = Throw::kNothing;
};

}  // namespace opstest
