// Property text: whatever the reader accepts without an error must come back as the same tree
// after writing it and reading it again, and writing that tree must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "property/property_text.h"

namespace {

bool SameTree(const property* a, const property* b) {
  if (!a || !b) return a == b;
  if (a->Name != b->Name || a->Type != b->Type || a->Array != b->Array) return false;
  switch (a->Type) {
    case SubGroupProp: break;
    case IntegerProp:
      if (a->IntValue != b->IntValue) return false;
      break;
    case FloatProp:
      if (memcmp(&a->FloatValue, &b->FloatValue, sizeof(float)) != 0) return false;
      break;
    case StringProp:
      if (a->StringValue != b->StringValue) return false;
      break;
    default:
      if (memcmp(a->Floats, b->Floats, sizeof(float) * size_t(PropertyComponentCount(a->Type))) != 0) return false;
  }
  const property* x = a->SubProperties.First;
  const property* y = b->SubProperties.First;
  for (; x && y; x = x->Next, y = y->Next)
    if (!SameTree(x, y)) return false;
  return !x && !y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  property_parse_error error;
  property_owner first(ParseProperties(reinterpret_cast<const char*>(data), &error, int64_t(size)));
  if (!first || error.Message[0]) return 0;
  std::string text = WritePropertiesToString(first.get());
  property_parse_error again;
  property_owner second(ParseProperties(text.data(), &again, int64_t(text.size())));
  if (again.Message[0] || !SameTree(first.get(), second.get())) abort();
  if (WritePropertiesToString(second.get()) != text) abort();
  return 0;
}
