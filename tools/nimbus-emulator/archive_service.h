// Plain file downloads, the way a suite archive is fetched from the address the test-suite
// service hands out: files put and listed under /_emu/archives/, fetched there unsigned.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "service.h"

namespace emulator {

class ArchiveService : public Service {
 public:
  std::string Name() const override { return "archives"; }
  // Downloads are plain GETs of an address, not signed operations.
  std::optional<Route> Match(const EmuRequest&) const override { return std::nullopt; }
  EmuResponse Serve(const Route&, const EmuRequest&, const CallContext&) override;
  // PUT or POST <name> stores the body; GET <name> returns it; GET lists; DELETE clears.
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;
  void Reset() override;

 private:
  struct File {
    std::string data;
    int64_t downloads = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, File> files_;
};

}  // namespace emulator
