// Coffer (object storage): buckets, every one versioned. DeleteObject without a version adds
// a delete marker; a bucket is deleted only when no version and no delete marker is left.
#pragma once

#include "json_service.h"

namespace emulator {

class CofferService : public JsonService {
 public:
  explicit CofferService(CloudState& cloud);

  // The latest live version of an object, or nullptr (no bucket, no key, or a delete marker
  // on top). With the cloud's lock held.
  static const nlohmann::json* LatestObject(const CloudState& cloud, const std::string& bucket, const std::string& key);
  // zid:nimbus:coffer:::<bucket>[/<key>]
  static std::string ObjectZid(const std::string& bucket, const std::string& key);

 protected:
  nlohmann::json Empty() const override;
  std::string ResourceOf(const std::string& operation, const Args& args) const override;

 private:
  nlohmann::json& Bucket(const std::string& name);
};

}  // namespace emulator
