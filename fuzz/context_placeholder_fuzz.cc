// The run context's reference resolution (`!!path` whole values, `{{path}}` inside texts)
// and the `{{kind.path}}` placeholders of command lines: "<path or text>\n<document>". The
// document's members become the context; the first line is looked up in it and filled as a
// command line from it.
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "vetra/context/context.h"
#include "vetra/context/placeholder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json kFallback = nlohmann::json::parse(
      R"({"device":{"id":"d1","ip":"{{userData.host}}"},"userData":{"host":"h","ref":"!!device.id","loop":"!!userData.loop"}})");
  auto parts = fuzz::SplitParts(fuzz::Text(data, size), "\n", 2);
  nlohmann::json doc = nlohmann::json::parse(parts[1], nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) doc = kFallback;

  auto ctx = vetracontext::NewContext();
  for (const auto& [k, v] : doc.items()) (void)ctx->PutValue(k, v);
  vetracontext::GetValueResult result;
  (void)ctx->GetValue(parts[0], &result);

  placeholder::Sources sources;
  auto member = [&](const char* name) {
    return doc.contains(name) ? placeholder::JsonSource(doc[name]) : placeholder::Source();
  };
  sources.device = member("device");
  sources.devicePool = member("devicePool");
  sources.userData = member("userData");
  sources.testData = member("testData");
  sources.config = member("config");
  sources.resources = member("resource");
  (void)placeholder::UpdatePlaceholders(parts[0], sources);
  (void)placeholder::GetValueFromJsonPath(doc, parts[0]);
  return 0;
}
