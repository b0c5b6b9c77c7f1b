/*
 * Checks LineReader against a reader that returns its input in fixed-size chunks, so lines and
 * carriage returns split across reads are covered, and against a reader that fails instead of
 * ending.
 */
#include "platform/line_reader.h"

#include <algorithm>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::ElementsAreArray;

// Hands out its text in small chunks, then optionally fails instead of ending.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string text, size_t chunk, bool fail_at_end = false)
      : text_(std::move(text)), chunk_(chunk), fail_(fail_at_end) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == text_.size()) {
      if (fail_) return base::Err("read: Input/output error");
      return 0;
    }
    // Never more than the caller's buffer, the chunk size, or what remains.
    size_t k = std::min({n, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t chunk_, pos_ = 0;
  bool fail_;
};

std::vector<std::string> All(LineReader& r) {
  std::vector<std::string> out;
  while (auto l = r.ReadLine()) out.push_back(*l);
  return out;
}

TEST(LineReaderTest, SplitsLines) {
  struct Case {
    std::string text;
    size_t max;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"a\nb\r\nc", 100, {"a", "b", "c"}},
           {"", 100, {}},
           {"\n\nx\n", 100, {"", "", "x"}},
           {"last\r", 100, {"last"}},
           {"abcdefghij\nk\n", 4, {"abcd", "efgh", "ij", "k"}},
           {"abcd\n", 4, {"abcd"}},
       }) {
    // Chunk 1 splits every line and every "\r\n" across reads; 1000 delivers the whole text in one
    // read.
    for (size_t chunk : {1, 3, 1000}) {
      ChunkReader src(c.text, chunk);
      LineReader r(&src, c.max);
      EXPECT_THAT(All(r), ElementsAreArray(c.want)) << c.text << " chunk " << chunk;
      // A value here means Err holds no error: the stream ended cleanly.
      EXPECT_TRUE(r.Err().has_value());
    }
  }
}

TEST(LineReaderTest, ReadErrorEndsAfterBufferedLines) {
  ChunkReader src("one\ntwo", 2, /*fail_at_end=*/true);
  LineReader r(&src);
  // "two" has no line end but is still returned after the failing read.
  EXPECT_THAT(All(r), ElementsAreArray({"one", "two"}));
  ASSERT_FALSE(r.Err().has_value());
  EXPECT_EQ(r.Err().error().message(), "read: Input/output error");
}

}  // namespace
}  // namespace platform
