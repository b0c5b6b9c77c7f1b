// Helpers shared by the fuzz targets: quiet loggers, a scratch folder of this process for
// parsers that read files, and splitting one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input as text.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Turns the console logger down to panics: every rejected input would log an error.
void QuietLogs();

// A folder of this process, created on first use and removed at exit.
const std::string& ScratchDir();

// Writes `bytes` to ScratchDir()/name (replacing it) and returns the path.
std::string WriteScratchFile(const std::string& name, std::string_view bytes);

// Removes everything below `dir` (the folder itself stays).
void EmptyDir(const std::string& dir);

// Splits at the first `n - 1` occurrences of `sep`; missing parts are empty.
std::vector<std::string_view> SplitParts(std::string_view text, std::string_view sep, size_t n);

}  // namespace fuzz
