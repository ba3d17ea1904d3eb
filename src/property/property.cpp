// Nodes, lists, names and navigation of the property tree. Typed access and paths are in
// property_access.cpp.
#include "property/property.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/assert.h"
#include "property/property_internal.h"

// Builds, links, copies and walks the nodes of a property tree, and maps between type codes and
// the keywords of the text format. A node hangs in its parent's child list and points back through
// Group; the list functions change only the links, so creation, cloning and moving set Group
// themselves. Creation and renaming share one name check. Destruction takes the top node out of
// its parent's list and then frees everything below it.
bool FailSilently = true;

void SetFailSilently(bool Silent) { FailSilently = Silent; }

namespace {

struct keyword_entry {
  const char* Single;
  const char* Plural;
  property_type Type;
};

// Searched by type code and by text. The words must be lower case, because the comparison folds
// only the text it is given, and a new row must also fit the length and first-letter filter in
// PropertyKeywordFromText.
const keyword_entry Keywords[] = {
    {"group", "groups", SubGroupProp},          {"int", "ints", IntegerProp},
    {"float", "floats", FloatProp},             {"string", "strings", StringProp},
    {"vector_2", "vector_2s", Vector2Prop},     {"vector_3", "vector_3s", Vector3Prop},
    {"vector_4", "vector_4s", Vector4Prop},     {"matrix_2x2", "matrix_2x2s", Matrix2Prop},
    {"matrix_3x3", "matrix_3x3s", Matrix3Prop}, {"matrix_4x4", "matrix_4x4s", Matrix4Prop},
};

bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Folds ASCII capitals in a only, so b has to be lower case already: "INT" matches "int", but
// nothing could match an entry written "Int".
bool EqualNoCase(std::string_view a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void DestroyTree(property* Property) {
  property* child = Property->SubProperties.First;
  while (child) {
    // Read before the recursive call, which frees child and its links with it.
    property* next = child->Next;
    DestroyTree(child);
    child = next;
  }
  delete Property;
}

}  // namespace

int PropertyComponentCount(property_type Type) {
  switch (Type) {
    case Vector2Prop: return 2;
    case Vector3Prop: return 3;
    case Vector4Prop: return 4;
    case Matrix2Prop: return 4;
    case Matrix3Prop: return 9;
    case Matrix4Prop: return 16;
    default: return 0;
  }
}

const char* PropertyTypeKeyword(property_type Type, bool Array) {
  for (const keyword_entry& k : Keywords)
    if (k.Type == Type) return Array ? k.Plural : k.Single;
  return nullptr;
}

// The length bounds come from the table: "int" has 3 characters and "matrix_2x2s" has 11. Type and
// Array are written only on a match; "Ints" gives IntegerProp with Array set.
bool PropertyKeywordFromText(std::string_view Text, property_type* Type, bool* Array) {
  // Most names are no keyword: rule them out by length and first letter before comparing.
  if (Text.size() < 3 || Text.size() > 11 || !strchr("gifsvmGIFSVM", Text[0])) return false;
  for (const keyword_entry& k : Keywords) {
    if (EqualNoCase(Text, k.Single) || EqualNoCase(Text, k.Plural)) {
      *Type = k.Type;
      *Array = EqualNoCase(Text, k.Plural);
      return true;
    }
  }
  return false;
}

bool IsIdentifier(std::string_view Text) {
  if (Text.empty() || !IsIdentifierStart(Text[0])) return false;
  for (char c : Text)
    if (!IsIdentifierChar(c)) return false;
  return true;
}

// The type and array flag found are thrown away; only whether the name is a keyword counts. Case
// is ignored there, so "Float" is refused as well as "float", while "float_1" passes.
bool IsValidPropertyName(const char* Name) {
  if (!Name) return false;
  property_type type;
  bool array;
  return IsIdentifier(Name) && !PropertyKeywordFromText(Name, &type, &array);
}

// --- lists ---

void InsertProperty(property_list& Tree, property* Property, property* BeforeMe) {
  ASSERT(Property);
  if (!Property) return;
  // A node must arrive with both links null: the append path below never writes Next, so a stale
  // one would make the list run on past Last.
  ASSERT(Property->Next == 0);
  ASSERT(Property->Previous == 0);
  ASSERT(!Tree.First == !Tree.Last);
  // A BeforeMe from another list is reported and ignored: linking next to it would join lists.
  if (BeforeMe && BeforeMe->Group) ASSERT(BeforeMe->Group->SubProperties.First == Tree.First);
  if (BeforeMe && BeforeMe->Group && &BeforeMe->Group->SubProperties == &Tree) {
    if (BeforeMe != Tree.First) {
      ASSERT(BeforeMe->Previous && (BeforeMe->Previous->Next == BeforeMe));
      if (!BeforeMe->Previous) return;  // not in this list: linking would corrupt it
    }
    Property->Next = BeforeMe;
    Property->Previous = BeforeMe->Previous;
    if (BeforeMe->Previous) BeforeMe->Previous->Next = Property;
    else Tree.First = Property;
    BeforeMe->Previous = Property;
    return;
  }
  Property->Previous = Tree.Last;
  if (Tree.Last) Tree.Last->Next = Property;
  else Tree.First = Property;
  Tree.Last = Property;
}

// Tree must be the list holding the node, since its ends are moved only where they point at it.
// For a sole entry both ends become null. Group is left for the caller to settle.
void UnlinkProperty(property_list& Tree, property* Property) {
  ASSERT(Property);
  if (!Property) return;
  if (Tree.First == Property) Tree.First = Property->Next;
  if (Tree.Last == Property) Tree.Last = Property->Previous;
  if (Property->Previous) Property->Previous->Next = Property->Next;
  if (Property->Next) Property->Next->Previous = Property->Previous;
  // Cleared last, as the steps above still read them, and cleared at all because InsertProperty
  // requires null links.
  Property->Previous = nullptr;
  Property->Next = nullptr;
}

void CheckPropertyList(const property_list* List) {
  ASSERT(List);
  if (!List) return;
  const property* p_first = List->First;
  const property* p_last = List->Last;
  ASSERT(!p_first == !p_last);
  if (p_first) ASSERT(p_first->Previous == 0);
  if (p_last) ASSERT(p_last->Next == 0);
  const property* p_prev = nullptr;
  for (const property* p = p_first; p; p = p->Next) {
    ASSERT(p_prev == p->Previous);
    ASSERT(!p_prev || (p_prev->Next == p));
    p_prev = p;
  }
  ASSERT(p_prev == p_last);
}

// --- creation and structure ---

property* CreateProperty(property_type Type, const char* Name, property* Group, bool Array,
                         property* BeforeMe) {
  // Checked before the allocation, so a refused name leaves nothing to free and the list
  // untouched.
  if (!IsValidPropertyName(Name)) return nullptr;
  property* p = new property;
  p->Name = Name;
  p->Type = Type;
  p->Array = Array;
  p->Group = Group;
  // Without a Group the node is a root: BeforeMe goes unused and the caller has to destroy the
  // node.
  if (Group) InsertProperty(Group->SubProperties, p, BeforeMe);
  return p;
}

void DestroyProperty(property* Property) {
  if (!Property) return;
  // Only the top node needs unlinking; the lists of its descendants vanish together with their
  // owners.
  if (Property->Group) UnlinkProperty(Property->Group->SubProperties, Property);
  DestroyTree(Property);
}

property* CloneProperty(const property* Property) {
  if (!Property) {
    PROPERTY_GUARD("CloneProperty called with null argument");
    return nullptr;
  }
  property* p = new property;
  p->Name = Property->Name;
  p->Type = Property->Type;
  p->Array = Property->Array;
  // Only the field that belongs to Type is copied. Text that GetPropertyString cached in an int
  // node, for example, stays behind, and the clone starts with an empty StringValue.
  switch (Property->Type) {
    case SubGroupProp: break;
    case IntegerProp: p->IntValue = Property->IntValue; break;
    case FloatProp: p->FloatValue = Property->FloatValue; break;
    case StringProp: p->StringValue = Property->StringValue; break;
    default:
      if (PropertyComponentCount(Property->Type))
        memcpy(p->Floats, Property->Floats, sizeof p->Floats);
      else
        ASSERT_FAILED("Unrecognized property type in CloneProperty");
  }
  for (const property* child = Property->SubProperties.First; child; child = child->Next) {
    property* copy = CloneProperty(child);
    // InsertProperty does not set the parent. Appending each copy keeps the children in their
    // original order.
    copy->Group = p;
    InsertProperty(p->SubProperties, copy, nullptr);
  }
  return p;
}

void MovePropertyToGroup(property* Property, property* Group) {
  ASSERT(Property);
  if (!Property) return;
  // Unlinking first also clears the links that InsertProperty asserts to be null. Moving a node to
  // the group it is already in puts it at the end; a null Group makes it a root.
  if (Property->Group) UnlinkProperty(Property->Group->SubProperties, Property);
  Property->Group = Group;
  if (Group) InsertProperty(Group->SubProperties, Property, nullptr);
}

void SetPropertyName(property* Property, const char* Name) {
  if (Property && IsValidPropertyName(Name)) Property->Name = Name;
}

const char* GetPropertyName(const property* Property) { return Property ? Property->Name.c_str() : ""; }

property_type GetPropertyType(const property* Property) {
  if (!Property) {
    PROPERTY_GUARD("GetPropertyType called with null argument");
    return IntegerProp;
  }
  return Property->Type;
}

const char* GetPropertyTypeName(const property* Property) {
  return Property ? PropertyTypeKeyword(Property->Type, Property->Array) : nullptr;
}

bool IsPropertyArray(const property* Property) { return Property && Property->Array; }

void SetPropertyArray(property* Property, bool Array) {
  if (Property) Property->Array = Array;
}

property* GetPropertyGroup(const property* Property) { return Property ? Property->Group : nullptr; }

property* FirstSubProperty(const property* Group) {
  if (!Group) {
    PROPERTY_GUARD("FirstSubProperty called with null argument");
    return nullptr;
  }
  return Group->SubProperties.First;
}

property* NextProperty(const property* Property, const char* Name) {
  if (!Property || !Name) {
    PROPERTY_GUARD("NextProperty called with null argument");
    return nullptr;
  }
  // The search starts after the given node, which is itself not tested; a loop over the entries of
  // one name has to examine the first child separately.
  for (property* p = Property->Next; p; p = p->Next)
    if (p->Name == Name) return p;
  return nullptr;
}

property* NextProperty(const property* Property, bool SameName, bool SameType, bool SameArray) {
  if (!Property) {
    PROPERTY_GUARD("NextProperty called with null argument");
    return nullptr;
  }
  for (property* p = Property->Next; p; p = p->Next) {
    if (SameName && p->Name != Property->Name) continue;
    if (SameType && p->Type != Property->Type) continue;
    if (SameArray && p->Array != Property->Array) continue;
    return p;
  }
  return nullptr;
}

property* PreviousProperty(const property* Property) {
  if (!Property) {
    PROPERTY_GUARD("PreviousProperty called with null argument");
    return nullptr;
  }
  return Property->Previous;
}

std::string GetPropertyPath(const property* Property, const property* Ancestor) {
  std::string path;
  // Climbs from the node and puts each parent in front: "width" becomes "window|width". When
  // Ancestor is null or not above the node, the climb ends after the root, whose own name is then
  // included.
  for (const property* p = Property; p && p != Ancestor; p = p->Group)
    path = path.empty() ? p->Name : p->Name + "|" + path;
  return path;
}

int32_t* GetPropertyIntPointer(property* Property) { return Property ? &Property->IntValue : nullptr; }
float* GetPropertyFloatPointer(property* Property) { return Property ? &Property->FloatValue : nullptr; }
std::string* GetPropertyTextPointer(property* Property) { return Property ? &Property->StringValue : nullptr; }
float* GetPropertyFloats(property* Property) { return Property ? Property->Floats : nullptr; }

void SetPropertyFloatElement(property* Property, int Index, float Value) {
  ASSERT(Property);
  ASSERT(Index >= 0 && Index < 16);
  // The limit is the full array of 16, not the component count of the node's type, and Type does
  // not change.
  if (Property && Index >= 0 && Index < 16) Property->Floats[Index] = Value;
}

float RoundToFloat(double Value) {
  // Halfway between FLT_MAX and 2^128: from here on round-to-nearest gives infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  // NaN fails both range tests below, so it is answered first, with a fixed NaN that drops the
  // sign and payload of Value.
  if (std::isnan(Value)) return std::nanf("");
  if (Value >= kOverflow) return INFINITY;
  if (Value <= -kOverflow) return -INFINITY;
  return float(Value);
}
