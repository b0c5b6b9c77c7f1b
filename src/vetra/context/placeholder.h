// `{{kind.path}}` placeholders in a test case's command line, environment and user data, filled
// from the run's device, pool, user data, test data, host configuration and resources; and the
// JSON path read that gives a value's text form. Values are never logged, only paths.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace placeholder {

// Produces the JSON form of one source record when a placeholder needs it. An empty function
// stands for a record that is absent (JSON null).
using Source = std::function<base::Result<nlohmann::json>()>;

// A source that is already JSON (the user data) or was converted by the caller.
Source JsonSource(const nlohmann::json& value);

// The records a run's placeholders are filled from, by placeholder kind.
struct Sources {
  Source devicePool;  // {{devicepool.…}} (all lower case)
  Source device;      // {{device.…}}
  Source userData;    // {{userData.…}}
  Source testData;    // {{testData.…}}
  Source config;      // {{config.…}}
  Source resources;   // {{resource.…}}
};

struct UpdateResult {
  // The text with every placeholder that could be filled replaced; the others left as they were.
  std::string text;
  // Failure when any placeholder could not be filled: their messages joined by ". ".
  base::Status status;
};

UpdateResult UpdatePlaceholders(std::string_view text, const Sources& sources);

// The text form of the value at `jsonPath` inside `value`: texts as they are, booleans and
// numbers in their plain forms, arrays of texts joined by ",". A path that finds nothing gives
// the empty text without error; an object, null or an array holding anything but texts is an error.
base::Result<std::string> GetValueFromJsonPath(const nlohmann::json& value, std::string_view jsonPath);

}  // namespace placeholder
