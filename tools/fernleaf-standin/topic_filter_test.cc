/*
 * Table test of TopicMatches. It covers exact levels, "+", "#" (including the parent level
 * itself), empty levels and a misplaced "#".
 */
#include "topic_filter.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

TEST(TopicFilterTest, MatchesAsMqttDoes) {
  struct Case {
    const char* filter;
    const char* topic;
    bool match;
  } cases[] = {
      {"a/b", "a/b", true},       {"a/b", "a/c", false},     {"a/b", "a/b/c", false}, {"a/b/c", "a/b", false},
      {"a/+/c", "a/x/c", true},   {"a/+/c", "a/x/y", false}, {"+", "a", true},        {"+", "a/b", false},
      {"a/#", "a/b/c", true},     {"a/#", "a", true},        {"#", "a/b", true},      {"a/#", "b/c", false},
      {"a/+", "a/", true},        {"a//b", "a//b", true},    {"", "", true},          {"a/#/b", "a/x/b", false},
  };
  // A failure prints its filter and topic, so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(TopicMatches(c.filter, c.topic), c.match) << c.filter << " " << c.topic;
}

}  // namespace
}  // namespace standin
