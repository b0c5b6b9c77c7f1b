// The Coffer resources that the registry owns: a bucket (deleted with every object version and
// delete marker in it) and an uploaded object.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "fernqual/common/journal.h"
#include "fernqual/registry/registry.h"
#include "nimbus/coffer.h"

namespace fernqual::cloud {

class CofferBucketResource : public registry::ResourceBase {
 public:
  CofferBucketResource(std::string bucket, nimbus::coffer::Client client)
      : bucket_(std::move(bucket)), client_(std::move(client)) {}

  // CreateBucket; a failure reads "CreateBucketRequestId: <id>, error: <cloud error>".
  base::Status Setup() override;
  // Deletes every object version and delete marker (their failures ignored), then the bucket.
  // A listing failure is returned before the bucket is touched.
  base::Status Cleanup() override;
  std::string Kind() const override { return "Coffer bucket " + bucket_; }
  std::optional<localapi::JournalEntry> Entry() const override { return localapi::JournalEntry{kJournalBucket, bucket_}; }

 private:
  std::string bucket_;
  nimbus::coffer::Client client_;
};

class CofferUploadFileResource : public registry::ResourceBase {
 public:
  // Sends what is left of `file` (from its current position) to bucket/key. Refuses an empty
  // bucket or key and a missing client.
  static base::Result<std::shared_ptr<CofferUploadFileResource>> New(std::string bucket, std::string key,
                                                                     std::shared_ptr<std::istream> file,
                                                                     std::optional<nimbus::coffer::Client> client);
  // An object a killed run uploaded, for its clean-up only.
  static std::shared_ptr<CofferUploadFileResource> Existing(std::string bucket, std::string key,
                                                            nimbus::coffer::Client client);

  base::Status Setup() override;
  // DeleteObject of bucket/key.
  base::Status Cleanup() override;
  std::string Kind() const override { return "Coffer object " + bucket_ + "/" + key_; }
  std::optional<localapi::JournalEntry> Entry() const override {
    return localapi::JournalEntry{kJournalObject, bucket_ + "/" + key_};
  }
  // The PutObject reply, once set up.
  const nimbus::coffer::PutObjectOutput& PutObjectResp() const { return put_; }

 private:
  CofferUploadFileResource(std::string bucket, std::string key, std::shared_ptr<std::istream> file,
                           nimbus::coffer::Client client)
      : bucket_(std::move(bucket)), key_(std::move(key)), file_(std::move(file)), client_(std::move(client)) {}

  std::string bucket_;
  std::string key_;
  std::shared_ptr<std::istream> file_;  // released once sent
  nimbus::coffer::Client client_;
  nimbus::coffer::PutObjectOutput put_;
};

}  // namespace fernqual::cloud
