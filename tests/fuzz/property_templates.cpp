// Structure templates read from header text: any text ends in templates of bounded size (or an
// error) without a crash; every template measures the same both ways, and the "Templates" group
// writes out as property text that reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "property/property_templates.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FailSilently = true;  // errors are the expected outcome here, not failed checks
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  property_parse_error error;
  property_owner templates(ParseHeaderTemplatesFromText(reinterpret_cast<const char*>(data), size, &error));
  if (!templates) abort();
  property_owner target(CreateProperty(SubGroupProp, "Target", nullptr, false, nullptr));
  for (const property* t = templates->SubProperties.First; t; t = t->Next) {
    if (t->Type != SubGroupProp) continue;
    property* into = CreateProperty(SubGroupProp, "r", target.get(), false, nullptr);
    if (StructToProperties(t, nullptr, into) != PropertiesToStruct(t, into, nullptr)) abort();
  }
  const std::string text = WritePropertiesToString(templates.get());
  property_parse_error again;
  property_owner back(ParseProperties(text.data(), &again, int64_t(text.size())));
  if (again.Message[0]) abort();
  return 0;
}
