// The reply's shape, field by field from the protocol's table (protocol.h):
// a reply that it rejects never reaches the judging, so that every field the
// report reads is there, of its type, and null only where the table allows.
#pragma once

#include <nlohmann/json.hpp>

namespace settings::report {

using Json = nlohmann::ordered_json;

// Whether reply holds every field the table has for it and no other: each of
// its type, null only where the table allows (a secret's value exactly where
// the setting is secret), a word only of its vocabulary, one fact per
// catalogue entry.
bool hasReplyShape(const Json& reply);

}  // namespace settings::report
