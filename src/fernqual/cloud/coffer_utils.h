// The Coffer helpers: a test bucket and the objects uploaded into it, all created through the
// resource registry so that the process clean-up deletes them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "fernqual/registry/registry.h"
#include "nimbus/coffer.h"

namespace fernqual::cloud {

class CofferUtilsClient {
 public:
  // Without a client every operation fails with "... service client has not been initialized".
  CofferUtilsClient(std::optional<nimbus::coffer::Client> client, std::shared_ptr<registry::Registry> registry)
      : client_(std::move(client)), registry_(std::move(registry)) {}

  // The bucket made by CreateBucket; "Bucket nme is empty" before.
  base::Result<std::string> BucketName() const;
  // Names a bucket "<prefix>-<NewResourceName()>", remembers it and has the registry create it.
  base::Status CreateBucket(const std::string& prefix);
  // Uploads a host file to the bucket under `key`, through the registry.
  base::Status UploadFileToCoffer(const std::string& host_path, const std::string& key) const;
  // Writes `content` to a file named `file_name` in a new temporary folder ("vetra-component..."),
  // uploads it as UploadFileToCoffer does and removes the folder, whatever the upload did.
  base::Status WriteFileToCoffer(const std::string& file_name, const std::string& content,
                                 const std::string& key) const;

 private:
  base::Status Upload(std::shared_ptr<std::istream> file, const std::string& key) const;
  base::Status Ready() const;

  std::optional<nimbus::coffer::Client> client_;
  std::string bucket_;
  std::shared_ptr<registry::Registry> registry_;
};

}  // namespace fernqual::cloud
