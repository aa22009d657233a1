#pragma once

// Conversions of the client's public request records into the records sent to the service.
// Each reads only its argument (already tested for null by the caller), copies every text and
// byte it needs, and returns a record that owns those copies. Every text of a request is a valid
// string (an empty one shares the platform's static empty text), and the alignment gaps of the
// record are cleared where it is built, so they always go out as zero bytes.

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>

#include <optional>

#include "kiv_file_agent.h"

namespace kivfagent {

::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit convert_init_params(
        const kivfagent_init_params& params);

::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest convert_transfer_params(
        const kivfagent_transfer_params& params);

// As convert_transfer_params(), except that params.text3 is never read: text3 is sent empty.
::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest convert_cancel_params(
        const kivfagent_transfer_params& params);

// Refuses (returns nullopt) an upload whose data is given with a negative data_len: such a
// count cannot size the byte vector, and the bytes behind it cannot be read safely.
std::optional<::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload> convert_upload_params(
        const kivfagent_upload_params& params);

}  // namespace kivfagent
