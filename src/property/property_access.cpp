// Typed access, paths and copy-matching over the property tree. A getter never fails: a node it
// cannot convert gives the caller's default (after a report only when FailSilently is cleared).
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/double_text.h"
#include "property/property.h"
#include "property/property_internal.h"

using namespace morricklib;

// Reads, converts and writes the values of property nodes, directly or by path, and lays one tree
// over another. A path read goes through FindSubPropertyByName to Walk and hands the node, or
// null, to the node getter, which turns null into the caller's default; a path write first creates
// what is missing and then calls the node setter, which fixes the type. The plain getters convert
// between types, the TryGet functions insist on the exact type. Number-to-text conversions are
// written into the node itself, so a string read can change StringValue.
void AppendFloatText(std::string& Out, float Value) {
  char text[DOUBLE_TEXT_LENGTH];
  Out += DoubleToShortestString(text, double(Value));
}

// Saturates at the int32 limits. Text after the digits is ignored, and text without leading digits
// gives 0: "12abc" is 12, "abc" is 0.
int32_t LeadingInteger(const char* Text) {
  const char* p = Text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  // Accumulation stops once the value passes 2147483648, while the remaining digits are still
  // skipped. The largest value reached is 2147483648 * 10 + 9, well inside 64 bits, and the clamps
  // below still see it as too big. "-2147483648" reaches 2147483648 and is negated to exactly
  // INT32_MIN.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= int64_t(INT32_MAX) + 1) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

namespace {

// Toward zero like a cast, but defined for every float.
int32_t TruncateToInt(float Value) {
  if (std::isnan(Value)) return 0;
  // INT32_MAX has no float of its own; the nearest is 2147483648, the first value too large. The
  // largest float below it, 2147483520, casts without loss.
  if (Value >= 2147483648.0f) return INT32_MAX;
  if (Value <= -2147483648.0f) return INT32_MIN;
  return int32_t(Value);
}

// One "|"-separated segment at a time from Group downwards. Returns the node, or null with the
// deepest node reached and the first unmatched segment.
property* Walk(const property* Root, const char* Path, property** Deepest, const char** Rest) {
  property* Group = const_cast<property*>(Root);
  const char* start = Path;
  for (;;) {
    const char* end = strchr(start, '|');
    if (!end) end = start + strlen(start);
    ASSERT(Group && start && end && (start != end));
    std::string_view segment(start, size_t(end - start));
    property* match = nullptr;
    for (property* child = Group->SubProperties.First; child; child = child->Next) {
      // The first child of that name wins and there is no backtracking: if two siblings are named
      // "a", "a|b" is looked for only under the first.
      if (child->Name == segment) {
        match = child;
        break;
      }
    }
    if (!match) {
      // Written only on a miss. For "window|pos|x" where only window exists, Deepest is window and
      // Rest points at "pos|x", which is where creation resumes.
      if (Deepest) *Deepest = Group;
      if (Rest) *Rest = start;
      return nullptr;
    }
    if (!*end) return match;
    Group = match;
    start = end + 1;
  }
}

// The whole result is overwritten from the node, so Default supplies no components. A fresh node
// holding the vector_2 (1, 2) reads as the vector_3 (1, 2, 0), the zero coming from the initial
// Floats.
template <class T>
T FloatsAs(const property* Property, const T& Default) {
  T result = Default;
  memcpy(static_cast<void*>(&result), Property->Floats, sizeof result);
  return result;
}

template <class T>
void StoreFloats(property* Property, property_type Type, const T& Value) {
  Property->Type = Type;
  memcpy(Property->Floats, static_cast<const void*>(&Value), sizeof Value);
}

}  // namespace

// --- node getters and setters ---

int32_t GetPropertyInt(const property* Property, int32_t Default) {
  // A missing node gives the default without a report; only a type that cannot convert is
  // reported.
  if (!Property) return Default;
  switch (Property->Type) {
    case IntegerProp: return Property->IntValue;
    case FloatProp: return TruncateToInt(Property->FloatValue);
    case StringProp: return LeadingInteger(Property->StringValue.c_str());
    default:
      PROPERTY_GUARD("GetPropertyInt called on non-int-convertible property");
      return Default;
  }
}

float GetPropertyFloat(const property* Property, float Default) {
  if (!Property) return Default;
  switch (Property->Type) {
    case IntegerProp: return float(Property->IntValue);
    case FloatProp: return Property->FloatValue;
    // The text may hold a number beyond the float range, such as "1e300", so the narrowing goes
    // through RoundToFloat and gives infinity.
    case StringProp: return RoundToFloat(StringToDouble(Property->StringValue.c_str(), nullptr));
    default:
      if (PropertyComponentCount(Property->Type)) return Property->Floats[0];
      PROPERTY_GUARD("GetPropertyFloat called on non-float-convertible property");
      return Default;
  }
}

const char* GetPropertyString(property* Property, const char* Default) {
  if (!Property) return Default;
  // The node's own text is the buffer, so the returned pointer needs no owner, but the next
  // conversion or string write on this node replaces it. Groups leave it untouched and give
  // Default.
  std::string& text = Property->StringValue;
  switch (Property->Type) {
    case StringProp: break;
    case IntegerProp: text = std::to_string(Property->IntValue); break;
    case FloatProp:
      text.clear();
      AppendFloatText(text, Property->FloatValue);
      break;
    default: {
      int n = PropertyComponentCount(Property->Type);
      if (!n) {
        PROPERTY_GUARD("GetPropertyString called on non-string-convertible property");
        return Default;
      }
      text.clear();
      for (int i = 0; i < n; ++i) {
        if (i) text += ' ';
        AppendFloatText(text, Property->Floats[i]);
      }
    }
  }
  return text.c_str();
}

void SetPropertyInt(property* Property, int32_t Value) {
  if (!Property) {
    PROPERTY_GUARD("SetPropertyInt called with null argument");
    return;
  }
  Property->Type = IntegerProp;
  Property->IntValue = Value;
}

void SetPropertyFloat(property* Property, float Value) {
  if (!Property) {
    PROPERTY_GUARD("SetPropertyFloat called with null argument");
    return;
  }
  Property->Type = FloatProp;
  Property->FloatValue = Value;
}

void SetPropertyString(property* Property, const char* Value) {
  if (!Property) {
    PROPERTY_GUARD("SetPropertyString called with null argument");
    return;
  }
  Property->Type = StringProp;
  // The value may be this node's own text (a converted read): copy before assigning.
  std::string copy = Value ? Value : "";
  Property->StringValue.swap(copy);
}

// --- paths ---

property* FindSubPropertyByName(const property* Group, const char* Path) {
  if (!Group || !Path) {
    PROPERTY_GUARD("FindSubPropertyByName called with null argument");
    return nullptr;
  }
  // Returned before Walk, which asserts a non-empty segment.
  if (!*Path) return const_cast<property*>(Group);
  return Walk(Group, Path, nullptr, nullptr);
}

property* FindOrCreateSubPropertyByName(property* Group, property_type Type, const char* Path) {
  if (!Group || !Path) {
    PROPERTY_GUARD("FindOrCreateSubPropertyByName called with null argument");
    return nullptr;
  }
  if (!*Path) return Group;
  property* deepest = nullptr;
  const char* rest = nullptr;
  if (property* Property = Walk(Group, Path, &deepest, &rest)) {
    ASSERT(Property->Type == Type);
    return Property;
  }
  // Every missing segment is checked before any is created, so a bad path leaves no stray groups.
  for (const char* start = rest;;) {
    const char* end = strchr(start, '|');
    bool last = !end;
    if (last) end = start + strlen(start);
    if (!IsValidPropertyName(std::string(start, end).c_str())) {
      property* Property = nullptr;
      // Property is null at this point, so the assertion always fails: a bad group segment is
      // reported, a bad last segment just returns null.
      if (!last) ASSERT(Property);
      return nullptr;
    }
    if (last) break;
    start = end + 1;
  }
  property* current = deepest;
  for (const char* start = rest;;) {
    const char* end = strchr(start, '|');
    bool last = !end;
    if (last) end = start + strlen(start);
    // Only the last segment gets Type; the others become groups, each the parent of the next. The
    // name has passed the check above, so the result is not null.
    current = CreateProperty(last ? Type : SubGroupProp, std::string(start, end).c_str(), current, false, nullptr);
    if (last) return current;
    start = end + 1;
  }
}

int32_t GetSubPropertyInt(const property* Group, const char* Path, int32_t Default) {
  return GetPropertyInt(FindSubPropertyByName(Group, Path), Default);
}

float GetSubPropertyFloat(const property* Group, const char* Path, float Default) {
  return GetPropertyFloat(FindSubPropertyByName(Group, Path), Default);
}

const char* GetSubPropertyString(const property* Group, const char* Path, const char* Default) {
  return GetPropertyString(FindSubPropertyByName(Group, Path), Default);
}

// An int stored as text is not accepted here, unlike in GetSubPropertyInt, and on failure Value
// keeps what the caller put in it.
bool TryGetSubPropertyInt(const property* Group, const char* Path, int32_t& Value) {
  const property* p = FindSubPropertyByName(Group, Path);
  if (!p || p->Type != IntegerProp) return false;
  Value = p->IntValue;
  return true;
}

bool TryGetSubPropertyFloat(const property* Group, const char* Path, float& Value) {
  const property* p = FindSubPropertyByName(Group, Path);
  if (!p || p->Type != FloatProp) return false;
  Value = p->FloatValue;
  return true;
}

bool TryGetSubPropertyString(const property* Group, const char* Path, const char*& Value) {
  const property* p = FindSubPropertyByName(Group, Path);
  if (!p || p->Type != StringProp) return false;
  // Borrowed from the node: the pointer is good until the node is destroyed or its text changes.
  Value = p->StringValue.c_str();
  return true;
}

bool TryGetSubPropertyStdString(const property* Group, const char* Path, std::string& Value) {
  const property* p = FindSubPropertyByName(Group, Path);
  if (!p || p->Type != StringProp) return false;
  Value = p->StringValue;
  return true;
}

// A path that cannot be created gives null, which SetPropertyInt reports and ignores, so the
// caller receives null. An existing node of another type becomes an int.
property* SetSubPropertyInt(property* Group, const char* Path, int32_t Value) {
  property* p = FindOrCreateSubPropertyByName(Group, IntegerProp, Path);
  SetPropertyInt(p, Value);
  return p;
}

property* SetSubPropertyFloat(property* Group, const char* Path, float Value) {
  property* p = FindOrCreateSubPropertyByName(Group, FloatProp, Path);
  SetPropertyFloat(p, Value);
  return p;
}

property* SetSubPropertyString(property* Group, const char* Path, const char* Value) {
  property* p = FindOrCreateSubPropertyByName(Group, StringProp, Path);
  SetPropertyString(p, Value);
  return p;
}

property* SetSubPropertyStdString(property* Group, const char* Path, const std::string& Value) {
  return SetSubPropertyString(Group, Path, Value.c_str());
}

// --- vectors and matrices: the same five operations for each type ---

#define PROPERTY_FLOATS_ACCESS(Kind, T, TypeCode, Count)                                          \
  static_assert(sizeof(T) == sizeof(float) * (Count), "stored as " #Count " plain floats");      \
  T GetProperty##Kind(const property* Property, const T& Default) {                               \
    if (!Property) return Default;                                                                \
    if (!PropertyComponentCount(Property->Type)) {                                                \
      PROPERTY_GUARD("GetProperty" #Kind " called on non-convertible property");                  \
      return Default;                                                                             \
    }                                                                                             \
    return FloatsAs(Property, Default);                                                           \
  }                                                                                               \
  void SetProperty##Kind(property* Property, const T& Value) {                                     \
    if (!Property) {                                                                              \
      PROPERTY_GUARD("SetProperty" #Kind " called with null argument");                           \
      return;                                                                                     \
    }                                                                                             \
    StoreFloats(Property, TypeCode, Value);                                                       \
  }                                                                                               \
  T GetSubProperty##Kind(const property* Group, const char* Path, const T& Default) {             \
    return GetProperty##Kind(FindSubPropertyByName(Group, Path), Default);                        \
  }                                                                                               \
  bool TryGetSubProperty##Kind(const property* Group, const char* Path, T& Value) {               \
    const property* p = FindSubPropertyByName(Group, Path);                                       \
    if (!p || p->Type != TypeCode) return false;                                                  \
    Value = FloatsAs(p, Value);                                                                   \
    return true;                                                                                  \
  }                                                                                               \
  property* SetSubProperty##Kind(property* Group, const char* Path, const T& Value) {             \
    property* p = FindOrCreateSubPropertyByName(Group, TypeCode, Path);                           \
    SetProperty##Kind(p, Value);                                                                  \
    return p;                                                                                     \
  }

// The size check lets whole values be copied to and from Floats. Any vector or matrix node
// satisfies any of these getters, which take as many floats as the asked type holds: a Matrix2Prop
// node reads as a vector_4 with the same four floats. The TryGet forms compare type codes and
// refuse that.
PROPERTY_FLOATS_ACCESS(Vector2, vector_2, Vector2Prop, 2)
PROPERTY_FLOATS_ACCESS(Vector3, vector_3, Vector3Prop, 3)
PROPERTY_FLOATS_ACCESS(Vector4, vector_4, Vector4Prop, 4)
PROPERTY_FLOATS_ACCESS(Matrix2, matrix_2x2, Matrix2Prop, 4)
PROPERTY_FLOATS_ACCESS(Matrix3, matrix_3x3, Matrix3Prop, 9)
PROPERTY_FLOATS_ACCESS(Matrix4, matrix_4x4, Matrix4Prop, 16)

// --- copy-matching ---

namespace {

// Destination keeps its type and takes Source's value converted to it; what cannot be converted
// leaves the value as it was.
void ConvertValueInto(property* Destination, property* Source) {
  switch (Destination->Type) {
    // The present value is passed as the default, which is how a failed conversion leaves it
    // unchanged.
    case IntegerProp: Destination->IntValue = GetPropertyInt(Source, Destination->IntValue); break;
    case FloatProp: Destination->FloatValue = GetPropertyFloat(Source, Destination->FloatValue); break;
    case StringProp: {
      // Copied before the swap, since the returned pointer may be Destination's own text. A
      // numeric Source also gets this text cached in it, which is why Source cannot be const.
      std::string text = GetPropertyString(Source, Destination->StringValue.c_str());
      Destination->StringValue.swap(text);
      break;
    }
    default: {
      int n = PropertyComponentCount(Destination->Type);
      if (!n) break;
      if (!PropertyComponentCount(Source->Type)) {
        PROPERTY_GUARD("GetPropertyVector called on non-convertible property");
        break;
      }
      // Destination's size decides: a vector_4 gives a vector_2 its first two floats, and a
      // vector_2 gives a vector_4 its two plus Floats[2] and Floats[3] as they stand in Source.
      memcpy(Destination->Floats, Source->Floats, sizeof(float) * size_t(n));
    }
  }
}

}  // namespace

void CopyMatchingProperties(property* Source, property* Destination, bool AddMissing, bool CopyValues) {
  if (!Source || !Destination) {
    PROPERTY_GUARD("CopyMatchingProperties called with null parameter");
    return;
  }
  // The first entry of each name, looked up once: a scan per entry is quadratic in big groups.
  std::unordered_map<std::string_view, property*> first;
  // try_emplace keeps the earliest entry of a name, the same one a path finds. The keys view the
  // Name strings of the nodes, so no child may be renamed or destroyed while the map is in use.
  for (property* c = Destination->SubProperties.First; c; c = c->Next) first.try_emplace(c->Name, c);
  // Clones appended below must not be visited again when Source is Destination.
  property* last = Source->SubProperties.Last;
  for (property* s = Source->SubProperties.First; s; s = s == last ? nullptr : s->Next) {
    const auto found = first.find(s->Name);
    property* d = found == first.end() ? nullptr : found->second;
    if (d) {
      // Destination's structure wins. A value node laid over a group contributes only its
      // children, if it has them; a group laid over a value node converts to nothing and leaves
      // the value.
      if (d->Type == SubGroupProp) {
        if (d != s) CopyMatchingProperties(s, d, AddMissing, CopyValues);
      } else if (CopyValues) {
        ConvertValueInto(d, s);
        d->Array = s->Array;
      }
    } else if (AddMissing) {
      // The clone brings its values and whole subtree even when CopyValues is false. It has no
      // parent yet, so the move only appends it.
      property* p = CloneProperty(s);
      ASSERT(p);
      if (p) {
        MovePropertyToGroup(p, Destination);
        // Later entries of the same name now meet the clone instead of being added. With item = 1
        // and item = 2 in Source and none in Destination, the result is one item, holding 2 when
        // CopyValues is set and 1 otherwise.
        first.try_emplace(p->Name, p);
      }
    }
  }
}
