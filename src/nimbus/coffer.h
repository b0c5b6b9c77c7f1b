// Coffer, the object storage service ("coffer"; every bucket keeps versions): buckets,
// objects, object versions and delete markers, with their request and reply records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::coffer {

// CreateBucket and DeleteBucket.
struct BucketInput {
  std::string bucket{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Bucket", s.bucket);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateBucketOutput {
  std::string location{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Location", s.location);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct BucketSummary {
  std::string name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Name", s.name, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListBucketsOutput {
  std::vector<BucketSummary> buckets{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Buckets", s.buckets, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct PutObjectInput {
  std::string bucket{};
  std::string key{};
  Bytes body{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Bucket", s.bucket);
    v("Key", s.key);
    v("Body", s.body);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct PutObjectOutput {
  std::string etag{};
  std::string version_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ETag", s.etag);
    v("VersionId", s.version_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

// GetObject and DeleteObject; without a version id DeleteObject adds a delete marker.
struct ObjectInput {
  std::string bucket{};
  std::string key{};
  std::optional<std::string> version_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Bucket", s.bucket);
    v("Key", s.key);
    v("VersionId", s.version_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct GetObjectOutput {
  Bytes body{};
  std::string version_id{};
  int64_t content_length = 0;
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Body", s.body, kRequired);
    v("VersionId", s.version_id);
    v("ContentLength", s.content_length);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DeleteObjectOutput {
  bool delete_marker = false;
  std::string version_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("DeleteMarker", s.delete_marker);
    v("VersionId", s.version_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListObjectVersionsInput {
  std::string bucket{};
  std::optional<std::string> next_token{};
  std::optional<int> max_results{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Bucket", s.bucket);
    v("NextToken", s.next_token);
    v("MaxResults", s.max_results);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ObjectVersion {
  std::string key{};
  std::string version_id{};
  bool is_latest = false;
  int64_t size = 0;
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Key", s.key, kRequired);
    v("VersionId", s.version_id, kRequired);
    v("IsLatest", s.is_latest);
    v("Size", s.size);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DeleteMarkerEntry {
  std::string key{};
  std::string version_id{};
  bool is_latest = false;
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Key", s.key, kRequired);
    v("VersionId", s.version_id, kRequired);
    v("IsLatest", s.is_latest);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListObjectVersionsOutput {
  std::vector<ObjectVersion> versions{};
  std::vector<DeleteMarkerEntry> delete_markers{};
  bool is_truncated = false;
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Versions", s.versions, kRequired);
    v("DeleteMarkers", s.delete_markers, kRequired);
    v("IsTruncated", s.is_truncated, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

class Client {
 public:
  explicit Client(Session session) : service_(std::move(session), "coffer") {}

  ApiResult<CreateBucketOutput> CreateBucket(const BucketInput& in) const;
  ApiResult<Empty> DeleteBucket(const BucketInput& in) const;
  ApiResult<ListBucketsOutput> ListBuckets(const ListInput& in) const;

  ApiResult<PutObjectOutput> PutObject(const PutObjectInput& in) const;
  ApiResult<GetObjectOutput> GetObject(const ObjectInput& in) const;
  ApiResult<DeleteObjectOutput> DeleteObject(const ObjectInput& in) const;
  ApiResult<ListObjectVersionsOutput> ListObjectVersions(const ListObjectVersionsInput& in) const;

  const Session& session() const { return service_.session(); }

 private:
  ServiceClient service_;
};

}  // namespace nimbus::coffer
