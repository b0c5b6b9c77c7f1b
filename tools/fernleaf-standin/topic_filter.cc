/*
 * Compares filter and topic one level at a time, splitting each at its next slash. A "+" level
 * matches any single topic level, even an empty one.
 */
#include "topic_filter.h"

namespace standin {

bool TopicMatches(std::string_view filter, std::string_view topic) {
  while (true) {
    size_t fs = filter.find('/');
    size_t ts = topic.find('/');
    std::string_view f = filter.substr(0, fs);
    std::string_view t = topic.substr(0, ts);
    // "#" counts only as the last filter level, so "a/#/b" never matches.
    if (f == "#") return fs == std::string_view::npos;
    if (f != "+" && f != t) return false;
    if (fs == std::string_view::npos || ts == std::string_view::npos) {
      // "a/#" also matches "a" itself.
      if (fs != std::string_view::npos && ts == std::string_view::npos) return filter.substr(fs + 1) == "#";
      return fs == std::string_view::npos && ts == std::string_view::npos;
    }
    filter.remove_prefix(fs + 1);
    topic.remove_prefix(ts + 1);
  }
}

}  // namespace standin
