#pragma once

#include <string>
#include <string_view>

namespace vediz::gateway {

// The reason phrase the IANA status code registry gives a code (RFC 9110 and its companions),
// or an empty view for a code it does not name.
std::string_view standard_reason_phrase(long status);

// `lead` + code + " " + reason phrase, with "<unknown status code>" for a code without one:
// status_failure_text("model catalog request failed with status ", 404)
//   == "model catalog request failed with status 404 Not Found"
std::string status_failure_text(std::string_view lead, long status);

bool is_success_status(long status);

}  // namespace vediz::gateway
