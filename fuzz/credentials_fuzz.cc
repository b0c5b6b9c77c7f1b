// The shared credentials file reader (INI sections and key = value lines), for the default
// profile and a named one.
#include "fuzz_util.h"
#include "nimbus/credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::WriteScratchFile("credentials", fuzz::Text(data, size));
  (void)nimbus::NewSharedCredentials(path, "").Get();
  (void)nimbus::NewSharedCredentials(path, "qualification").Get();
  return 0;
}
