// The runtime version reader's zip reading: the input is the distribution zip; the version
// comes from the build properties entry or, failing that, the component recipe.
#include "fuzz_util.h"
#include "util/file_system_utils.h"
#include "util/nucleus_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static util::FileSystemUtils* fs = [] {
    fuzz::QuietLogs();
    return new util::FileSystemUtils();
  }();
  std::string path = fuzz::WriteScratchFile("nucleus.zip", fuzz::Text(data, size));
  (void)util::ParseNucleusVersion(*fs, path);
  (void)fs->ReadFileFromZip(path, "lib/Fernleaf.jar");
  return 0;
}
