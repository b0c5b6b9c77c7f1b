/*
 * Hands each Coffer bucket and object it makes to the resource registry, and reads the upload's
 * PutObject reply right after AddResource, so AddResource is where Setup runs. CreateBucket must
 * come first, since it sets the bucket name every later upload targets. Ready guards the public
 * calls against a missing client or registry.
 */
#include "fernqual/cloud/coffer_utils.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "fernqual/cloud/coffer_resources.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/cloud/uninitialized.h"
#include "platform/temp_file.h"

namespace fernqual::cloud {

base::Status CofferUtilsClient::Ready() const {
  if (!client_) return base::Err(NotInitialized("Coffer"));
  if (!registry_) return base::Err("no resource registry to own the Coffer resources");
  return base::Ok();
}

base::Result<std::string> CofferUtilsClient::BucketName() const {
  if (bucket_.empty()) return base::Err("Bucket nme is empty");
  return bucket_;
}

base::Status CofferUtilsClient::CreateBucket(const std::string& prefix) {
  if (auto s = Ready(); !s) return s;
  // bucket_ is set before AddResource, so it keeps the new name even when creation fails, and a
  // second call repoints every later upload.
  bucket_ = prefix + "-" + NewResourceName();
  return registry_->AddResource(std::make_shared<CofferBucketResource>(bucket_, *client_));
}

base::Status CofferUtilsClient::Upload(std::shared_ptr<std::istream> file, const std::string& key) const {
  // Upload does not call Ready itself; both callers do, which keeps registry_ non-null below.
  // Before any CreateBucket the empty bucket_ makes New fail.
  auto resource = CofferUploadFileResource::New(bucket_, key, std::move(file), client_);
  if (!resource) return base::Err(resource.error());
  if (auto s = registry_->AddResource(*resource); !s) return s;
  base::log::Console()->Debug(base::Sprintf("Coffer object put response %v", (*resource)->PutObjectResp().String()));
  return base::Ok();
}

base::Status CofferUtilsClient::UploadFileToCoffer(const std::string& host_path, const std::string& key) const {
  if (auto s = Ready(); !s) return s;
  auto file = std::make_shared<std::ifstream>(host_path, std::ios::binary);
  if (!file->is_open()) return base::Err(base::Errorf("open %s: %s", host_path, std::strerror(errno)));
  return Upload(std::move(file), key);
}

base::Status CofferUtilsClient::WriteFileToCoffer(const std::string& file_name, const std::string& content,
                                                  const std::string& key) const {
  if (auto s = Ready(); !s) return s;
  auto dir = platform::MakeTempDir("vetra-component");
  if (!dir) return base::Err(dir.error());
  // Its destructor removes the folder on every return below, error returns included, and only
  // after Upload has finished; a removal error is ignored.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { (void)base::file::RemoveAll(path); }
  } remove{*dir};

  std::string path = base::path::Join(*dir, file_name);
  // Opened for reading as well as writing, so the stream written here can be rewound and handed to
  // Upload.
  auto file = std::make_shared<std::fstream>(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file->is_open()) return base::Err(base::Errorf("open %s: %s", path, std::strerror(errno)));
  file->write(content.data(), static_cast<std::streamsize>(content.size()));
  file->flush();
  if (!*file) return base::Err(base::Errorf("write %s: %s", path, std::strerror(errno)));
  // Upload sends from the current read position, which sits at the end after writing, so without
  // this rewind the body would be empty.
  file->seekg(0);
  return Upload(std::move(file), key);
}

}  // namespace fernqual::cloud
