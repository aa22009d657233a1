#define LOG_TAG "kiv_file_hidl"

#include <log/log.h>

#include <optional>

#include "connection.h"
#include "hal/conversions.h"
#include "kiv_file_agent.h"
#include "preconditions.h"
#include "service_calls.h"
#include "test_hooks/simulated_results.h"
#include "util/call_guard.h"

// The transfer operations never take gKivSysHalFileAgentLock: they read the service through
// acquireService(), so they do not wait for a running initialization, and the connect step's
// pin keeps the proxy alive for the call in progress (connection.h).

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;

namespace kivfagent {
namespace {

// A conversion either always succeeds (it returns the request itself) or may refuse the client's
// record (it returns an optional that is empty after an error line).
template <typename Request>
bool refused(const Request& /*request*/) {
    return false;
}
template <typename Request>
bool refused(const std::optional<Request>& request) {
    return !request;
}
template <typename Request>
const Request& sent(const Request& request) {
    return request;
}
template <typename Request>
const Request& sent(const std::optional<Request>& request) {
    return *request;
}

// What tells one transfer operation from the others. Record is the client's record, Converted
// what its conversion returns, Request the record sent to the service.
template <typename Record, typename Converted, typename Request>
struct Transfer {
    // The operation's name, for the leading %s of every message.
    const char* name;
    // Builds the request. Its result is never copied or moved: a copy of a request record would
    // not carry the zeroed alignment gaps that the conversion leaves in it.
    Converted (*convert)(const Record&);
    // The transactionId that a simulated result carries.
    int (*simulatedTransactionId)(const Record&);
    // The number logged with "%s:%d exit" when a simulated result replaces the service call.
    int exitLine;
    // The service call, with its transport check and its log lines.
    int (*call)(const char* operation, IKivsyshal& service, const Request& request);
};

// The steps of every transfer operation, in their order. Inlined into each operation, with the
// service call and its answer line: the hooks are read once, as one answer.
template <typename Record, typename Converted, typename Request>
__attribute__((always_inline)) inline int runTransfer(
        const Transfer<Record, Converted, Request>& op, const Record* record) {
    return guarded(
            op.name, KIVFAGENT_FAILURE, [&op, record ]() __attribute__((always_inline))->int {
                const HooksInForce hooks;
                if (const std::optional<int> code =
                            checkPreconditions(hooks, op.name, record != nullptr)) {
                    return *code;
                }
                IKivsyshal* service = acquireService();
                if (service == nullptr) {
                    ALOGE("%s(): Agent not init, please call kivfagent_initialize() first",
                          op.name);
                    return KIVFAGENT_FAILURE;
                }
                // Converted before the callback-code hook, so also when a simulated result follows.
                const Converted request = op.convert(*record);
                if (refused(request)) {
                    return KIVFAGENT_INVALID_ARG;
                }
                if (simulatedResultTakesOver(hooks, op.name, op.exitLine,
                                             op.simulatedTransactionId(*record))) {
                    return KIVFAGENT_SUCCESS;
                }
                return op.call(op.name, *service, sent(request));
            });
}

constexpr char kUploadName[] = "kivfagent_upload_request";

std::optional<YurnFileAgentUpload> toUploadRequest(const kivfagent_upload_params& upload) {
    std::optional<YurnFileAgentUpload> request = convert_upload_params(upload);
    if (!request) {
        ALOGE("%s(): data_len %d is negative, returns %d", kUploadName, upload.data_len,
              KIVFAGENT_INVALID_ARG);
    }
    return request;
}

int transactionIdOf(const kivfagent_transfer_params& transfer) {
    return static_cast<int>(transfer.transactionId);
}

// An upload record carries no transactionId of its own.
int uploadTransactionId(const kivfagent_upload_params& /*upload*/) { return 2222; }

using RequestTransfer =
        Transfer<kivfagent_transfer_params, YurnFileAgentRequest, YurnFileAgentRequest>;
using UploadTransfer =
        Transfer<kivfagent_upload_params, std::optional<YurnFileAgentUpload>, YurnFileAgentUpload>;

constexpr RequestTransfer kStartDownload{"kivfagent_start_download", convert_transfer_params,
                                         transactionIdOf, 520, callStartDownload};
constexpr RequestTransfer kCancelDownload{"kivfagent_cancel_download", convert_cancel_params,
                                          transactionIdOf, 583, callCancelDownload};
constexpr UploadTransfer kUploadRequest{kUploadName, toUploadRequest, uploadTransactionId, 644,
                                        callUploadRequest};

}  // namespace
}  // namespace kivfagent

using kivfagent::runTransfer;

int kivfagent_start_download(const kivfagent_transfer_params* transfer) {
    return runTransfer(kivfagent::kStartDownload, transfer);
}

int kivfagent_cancel_download(const kivfagent_transfer_params* transfer) {
    return runTransfer(kivfagent::kCancelDownload, transfer);
}

int kivfagent_upload_request(const kivfagent_upload_params* upload) {
    return runTransfer(kivfagent::kUploadRequest, upload);
}

int yurnfagent_start_download(const kivfagent_transfer_params* transfer) {
    return kivfagent_start_download(transfer);
}

int yurnfagent_cancel_download(const kivfagent_transfer_params* transfer) {
    return kivfagent_cancel_download(transfer);
}

int yurnfagent_upload_request(const kivfagent_upload_params* upload) {
    return kivfagent_upload_request(upload);
}
