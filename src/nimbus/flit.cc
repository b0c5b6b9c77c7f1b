/*
 * Implements each Flit client method as one CallOperation call with the wire operation name;
 * CreateFunction and PublishVersion share one reply record.
 */
#include "nimbus/flit.h"

#include "nimbus/record_json.h"

namespace nimbus::flit {

ApiResult<FunctionVersionOutput> Client::CreateFunction(const CreateFunctionInput& in) const {
  return CallOperation<FunctionVersionOutput>(service_, "CreateFunction", in);
}

ApiResult<GetFunctionOutput> Client::GetFunction(const FunctionNameInput& in) const {
  return CallOperation<GetFunctionOutput>(service_, "GetFunction", in);
}

ApiResult<FunctionVersionOutput> Client::PublishVersion(const FunctionNameInput& in) const {
  return CallOperation<FunctionVersionOutput>(service_, "PublishVersion", in);
}

// Delete replies with Empty, so only success or failure reaches the caller.
ApiResult<Empty> Client::DeleteFunction(const FunctionNameInput& in) const {
  return CallOperation<Empty>(service_, "DeleteFunction", in);
}

ApiResult<ListFunctionsOutput> Client::ListFunctions(const ListInput& in) const {
  return CallOperation<ListFunctionsOutput>(service_, "ListFunctions", in);
}

}  // namespace nimbus::flit
