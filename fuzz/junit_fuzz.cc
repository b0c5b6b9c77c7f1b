// The JUnit reader of test-case result files. What it accepts is written back into the
// suite's report, so the written form must read again.
#include <cstdio>
#include <cstdlib>

#include "fuzz_util.h"
#include "vetra/report/junit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = report::ParseJUnitReport(fuzz::Text(data, size));
  if (!parsed) return 0;
  std::string written = report::MarshalJUnitReport(*parsed);
  if (auto again = report::ParseJUnitReport(written); !again) {
    std::fprintf(stderr, "written report does not read again: %s\n%s\n", again.error().message().c_str(),
                 written.c_str());
    std::abort();
  }
  return 0;
}
