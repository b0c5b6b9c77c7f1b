// Evaluation of policy documents (Warden role policies, IoT policies): whether a document
// allows an action on a resource. An explicit Deny wins over any Allow.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace emulator {

enum class Decision { kNone, kAllow, kDeny };

// `document` is the parsed policy; "Statement" may be one object or a list. Actions compare
// without case, resources with case; both take `*` and `?` wildcards.
Decision Evaluate(const nlohmann::json& document, std::string_view action, std::string_view resource);

bool WildcardMatch(std::string_view pattern, std::string_view text, bool ignore_case);

}  // namespace emulator
