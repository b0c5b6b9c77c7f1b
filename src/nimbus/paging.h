// Walking a paged listing: every list operation answers NextToken until its last page.
#pragma once

#include <expected>
#include <set>
#include <string>

#include "base/format.h"
#include "nimbus/api_error.h"

namespace nimbus {

using ApiStatus = std::expected<void, ApiError>;

// Calls `call(input)` for one page after the other, handing each page to `each`, and passes
// each page's NextToken on to the next call. Ends after a page without a token (or, for
// listings that say so, a page that is not truncated). A token seen twice, or a truncated page
// without a token, is an error rather than a listing that never ends.
template <typename In, typename Call, typename Each>
ApiStatus ForEachPage(In input, Call&& call, Each&& each) {
  std::set<std::string> seen;
  for (;;) {
    auto page = call(input);
    if (!page) return std::unexpected(page.error());
    each(*page);
    std::string next = page->next_token.value_or("");
    bool more = !next.empty();
    if constexpr (requires { page->is_truncated; }) {
      if (page->is_truncated && next.empty()) {
        return std::unexpected(ApiError{0, "PaginationError", "a truncated page carries no NextToken", ""});
      }
      more = page->is_truncated;
    }
    if (!more) return {};
    if (!seen.insert(next).second) {
      return std::unexpected(ApiError{0, "PaginationError", base::Sprintf("the listing repeats the page token %q", next), ""});
    }
    input.next_token = next;
  }
}

}  // namespace nimbus
