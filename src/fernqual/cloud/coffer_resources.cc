/*
 * Implements registry Setup and Cleanup for a Coffer bucket and for one uploaded Coffer object,
 * each holding its own client. Bucket clean-up pages through the object versions and delete
 * markers, deleting each, and only then deletes the bucket. The upload resource reads its stream
 * whole in Setup, drops the stream, sends one PutObject and keeps the reply for PutObjectResp. A
 * resource built by Existing has no stream, so only its Cleanup can succeed.
 */
#include "fernqual/cloud/coffer_resources.h"

#include <iterator>

#include "base/format.h"
#include "nimbus/paging.h"

namespace fernqual::cloud {

namespace coffer = nimbus::coffer;

base::Status CofferBucketResource::Setup() {
  auto out = client_.CreateBucket({.bucket = bucket_});
  if (!out) {
    return base::Err(base::Sprintf("CreateBucketRequestId: %s, error: %v", out.error().request_id, out.error().ToError()));
  }
  return base::Ok();
}

base::Status CofferBucketResource::Cleanup() {
  // Versions are deleted from within the page handler, page by page, so objects removed on earlier
  // pages stay removed if a later listing fails.
  auto listed = nimbus::ForEachPage(
      coffer::ListObjectVersionsInput{.bucket = bucket_},
      [&](const coffer::ListObjectVersionsInput& in) { return client_.ListObjectVersions(in); },
      [&](const coffer::ListObjectVersionsOutput& page) {
        // Failures here show up as the bucket deletion's error.
        for (const auto& v : page.versions) {
          (void)client_.DeleteObject({.bucket = bucket_, .key = v.key, .version_id = v.version_id});
        }
        for (const auto& m : page.delete_markers) {
          (void)client_.DeleteObject({.bucket = bucket_, .key = m.key, .version_id = m.version_id});
        }
      });
  if (!listed) return base::Err(listed.error().ToError());
  if (auto out = client_.DeleteBucket({.bucket = bucket_}); !out) return base::Err(out.error().ToError());
  return base::Ok();
}

base::Result<std::shared_ptr<CofferUploadFileResource>> CofferUploadFileResource::New(
    std::string bucket, std::string key, std::shared_ptr<std::istream> file, std::optional<coffer::Client> client) {
  // Every check runs before construction, so a new resource always has a bucket, key, client and
  // stream; the optional client is unwrapped only after its check.
  if (bucket.empty()) return base::Err("cofferbucket cannot be empty to create CofferFile resource");
  if (key.empty()) return base::Err("cofferKey cannot be empty to create CofferFile resource");
  if (!client) return base::Err("downloader cannot be nil to create CofferFile resource");
  if (!file) return base::Err("no file to upload to create CofferFile resource");
  return std::shared_ptr<CofferUploadFileResource>(
      new CofferUploadFileResource(std::move(bucket), std::move(key), std::move(file), std::move(*client)));
}

std::shared_ptr<CofferUploadFileResource> CofferUploadFileResource::Existing(std::string bucket, std::string key,
                                                                            nimbus::coffer::Client client) {
  // Holds no stream, so Setup on this resource fails with "no file to upload".
  return std::shared_ptr<CofferUploadFileResource>(
      new CofferUploadFileResource(std::move(bucket), std::move(key), nullptr, std::move(client)));
}

base::Status CofferUploadFileResource::Setup() {
  if (!file_) return base::Err(base::Errorf("no file to upload to %s/%s", bucket_, key_));
  // Reads from the stream's current position to its end into memory; the extra parentheses keep
  // this a variable rather than a function declaration.
  std::string body((std::istreambuf_iterator<char>(*file_)), std::istreambuf_iterator<char>());
  if (file_->bad()) return base::Err(base::Errorf("reading the file for %s/%s failed", bucket_, key_));
  // The stream is dropped before sending, so a repeated Setup reports no file instead of uploading
  // twice, even when this PutObject fails.
  file_.reset();
  auto out = client_.PutObject({.bucket = bucket_, .key = key_, .body = {std::move(body)}});
  if (!out) return base::Err(out.error().ToError());
  // Until a PutObject succeeds, put_ stays default-constructed.
  put_ = *out;
  return base::Ok();
}

base::Status CofferUploadFileResource::Cleanup() {
  if (auto out = client_.DeleteObject({.bucket = bucket_, .key = key_}); !out) return base::Err(out.error().ToError());
  return base::Ok();
}

}  // namespace fernqual::cloud
