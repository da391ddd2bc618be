// What settings-report asks its probe: the request's keys are the protocol's
// (protocol.h).
#pragma once

#include <string>
#include <vector>

#include "launch.h"

namespace settings::report {

// One JSON line with the catalogue's facts, then each folder the module may
// come from and each deployment folder, raw, each ended by a NUL byte.
std::string probeRequest(const Launch& launch, const std::vector<std::string>& folders);

}  // namespace settings::report
