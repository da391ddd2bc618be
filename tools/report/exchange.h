// What settings-report asks its probe, and what it makes of the answer. The
// request and the reply are the protocol's tables (protocol.h); a reply that
// the table rejects never reaches the judging, so that every field the
// report reads is there, of its type, and null only where the table allows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "failure.h"
#include "launch.h"
#include "run.h"

namespace settings::report {

using Json = nlohmann::ordered_json;

// Why a reply is no use: garbled, cut short, or not of the table's shape.
inline constexpr const char* kUnreadable = "the probe's reply could not be read";

// One JSON line with the catalogue's facts, then each folder the module may
// come from and each deployment folder, raw, each ended by a NUL byte.
std::string probeRequest(const Launch& launch, const std::vector<std::string>& folders);

// Whether reply holds every field the table has for it and no other: each of
// its type, null only where the table allows (a secret's value exactly where
// the setting is secret), a word only of its vocabulary, one fact per
// catalogue entry.
bool hasReplyShape(const Json& reply);

// The probe's reply, or why there is none (the module's own failure to load
// included). timeoutSeconds is the limit it ran under, for the message.
std::variant<Json, Failure> replyOf(const ProbeEnd& end, double timeoutSeconds, const Launch& launch);

}  // namespace settings::report
