/*
 * Implements each Fernleaf client method as one CallOperation call on the shared ServiceClient. It
 * passes the wire name of the operation and the request record; the template argument names the
 * reply record type.
 */
#include "nimbus/fernleaf.h"

#include "nimbus/record_json.h"

namespace nimbus::fernleaf {

ApiResult<CreateComponentVersionOutput> Client::CreateComponentVersion(const CreateComponentVersionInput& in) const {
  return CallOperation<CreateComponentVersionOutput>(service_, "CreateComponentVersion", in);
}

ApiResult<DescribeComponentOutput> Client::DescribeComponent(const ComponentZidInput& in) const {
  return CallOperation<DescribeComponentOutput>(service_, "DescribeComponent", in);
}

// Delete operations name Empty as their reply type, so a caller learns only success or failure.
ApiResult<Empty> Client::DeleteComponent(const ComponentZidInput& in) const {
  return CallOperation<Empty>(service_, "DeleteComponent", in);
}

// The three List operations share ListInput; each List reply record carries an optional NextToken.
ApiResult<ListComponentsOutput> Client::ListComponents(const ListInput& in) const {
  return CallOperation<ListComponentsOutput>(service_, "ListComponents", in);
}

ApiResult<CreateDeploymentOutput> Client::CreateDeployment(const CreateDeploymentInput& in) const {
  return CallOperation<CreateDeploymentOutput>(service_, "CreateDeployment", in);
}

ApiResult<GetDeploymentOutput> Client::GetDeployment(const DeploymentIdInput& in) const {
  return CallOperation<GetDeploymentOutput>(service_, "GetDeployment", in);
}

// CancelDeployment and GetDeployment take the same DeploymentIdInput record and differ only in
// operation name.
ApiResult<CancelDeploymentOutput> Client::CancelDeployment(const DeploymentIdInput& in) const {
  return CallOperation<CancelDeploymentOutput>(service_, "CancelDeployment", in);
}

ApiResult<ListDeploymentsOutput> Client::ListDeployments(const ListInput& in) const {
  return CallOperation<ListDeploymentsOutput>(service_, "ListDeployments", in);
}

ApiResult<GetCoreDeviceOutput> Client::GetCoreDevice(const CoreDeviceInput& in) const {
  return CallOperation<GetCoreDeviceOutput>(service_, "GetCoreDevice", in);
}

ApiResult<Empty> Client::DeleteCoreDevice(const CoreDeviceInput& in) const {
  return CallOperation<Empty>(service_, "DeleteCoreDevice", in);
}

ApiResult<ListCoreDevicesOutput> Client::ListCoreDevices(const ListInput& in) const {
  return CallOperation<ListCoreDevicesOutput>(service_, "ListCoreDevices", in);
}

}  // namespace nimbus::fernleaf
