// MQTT topic filters: whether a filter ("a/+/c", "a/#") matches a topic.
#pragma once

#include <string_view>

namespace standin {

bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace standin
