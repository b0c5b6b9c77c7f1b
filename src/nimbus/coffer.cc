#include "nimbus/coffer.h"

#include "nimbus/record_json.h"

namespace nimbus::coffer {

ApiResult<CreateBucketOutput> Client::CreateBucket(const BucketInput& in) const {
  return CallOperation<CreateBucketOutput>(service_, "CreateBucket", in);
}

ApiResult<Empty> Client::DeleteBucket(const BucketInput& in) const {
  return CallOperation<Empty>(service_, "DeleteBucket", in);
}

ApiResult<ListBucketsOutput> Client::ListBuckets(const ListInput& in) const {
  return CallOperation<ListBucketsOutput>(service_, "ListBuckets", in);
}

ApiResult<PutObjectOutput> Client::PutObject(const PutObjectInput& in) const {
  return CallOperation<PutObjectOutput>(service_, "PutObject", in);
}

ApiResult<GetObjectOutput> Client::GetObject(const ObjectInput& in) const {
  return CallOperation<GetObjectOutput>(service_, "GetObject", in);
}

ApiResult<DeleteObjectOutput> Client::DeleteObject(const ObjectInput& in) const {
  return CallOperation<DeleteObjectOutput>(service_, "DeleteObject", in);
}

ApiResult<ListObjectVersionsOutput> Client::ListObjectVersions(const ListObjectVersionsInput& in) const {
  return CallOperation<ListObjectVersionsOutput>(service_, "ListObjectVersions", in);
}

}  // namespace nimbus::coffer
