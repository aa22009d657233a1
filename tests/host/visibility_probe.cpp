// A library built like libkiv_file_agent.so, with hidden visibility, that implements an
// interface and a death recipient of the host layer and hands them out.

#include "visibility_probe.h"

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>

namespace {

using android::wp;
using android::hardware::hidl_string;
using android::hardware::Return;
using android::hardware::Void;
using android::hidl::base::V1_0::IBase;

class ProbeService : public IBase {
  public:
    Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override {
        _hidl_cb(hidl_string(kProbeDescriptor));
        return Void();
    }
};

class ProbeRecipient : public android::hardware::hidl_death_recipient {
  public:
    explicit ProbeRecipient(void (*onDied)(uint64_t)) : mOnDied(onDied) {}
    void serviceDied(uint64_t cookie, const wp<IBase>& /*who*/) override { mOnDied(cookie); }

  private:
    void (*mOnDied)(uint64_t);
};

}  // namespace

IBase* kivProbeNewService() { return new ProbeService; }

android::hardware::hidl_death_recipient* kivProbeNewRecipient(void (*onDied)(uint64_t cookie)) {
    return new ProbeRecipient(onDied);
}
