// The JSON document object: any text parses or is refused without fault, and a parsed document
// is read through paths and written out without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/json_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qf::JsonObject json;
  if (!json.Parse(text)) return 0;
  json.GetText("data[0].name");
  json.GetItem(0);
  qf::JsonObject again;
  again.Parse(json.ToText());
  return 0;
}
