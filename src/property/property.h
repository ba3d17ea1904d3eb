// The property tree: named, typed nodes. Groups hold ordered children; value nodes hold one int,
// float, text, vector or matrix. Nodes are plain records linked into their parent's child list,
// and everything is done by free functions over them. Most callers name a node by a path of
// group names joined by "|" ("window|width") from some group.
//
// The interface forgives misuse: while FailSilently is set (it starts set and stays set in the
// game), a null node or a value that cannot be converted quietly yields the caller's default.
// Cleared, the same checks also raise an assertion first.
//
// Every node keeps every value field whatever its type; setting a value of another type only
// changes Type. Reading a node as text stores the text in the node (see GetPropertyString).
//
// Names are identifiers (a letter or "_", then letters, digits, "_"). The empty name and names
// spelled like a keyword of the text format are refused at creation, because the text format
// could not read such a node back and would drop the rest of the file with it.
//
// No locking: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/math2d.h"
#include "base/math3d.h"
#include "base/math4d.h"

enum property_type : int32_t {
  SubGroupProp = 0,
  IntegerProp = 1,
  FloatProp = 2,
  StringProp = 3,
  Vector2Prop = 102,
  Vector3Prop = 103,
  Vector4Prop = 104,
  Matrix2Prop = 204,
  Matrix3Prop = 209,
  Matrix4Prop = 216,
};

// Components of a vector or matrix type (2 ... 16); 0 for the other types and unknown codes.
int PropertyComponentCount(property_type Type);
// The text format's keyword for a type ("int", "vector_3" ...), the plural form ("ints") when
// Array is set; null for an unknown code.
const char* PropertyTypeKeyword(property_type Type, bool Array);

struct property;

struct property_list {
  property* First = nullptr;
  property* Last = nullptr;
};

struct property {
  std::string Name;
  property_type Type = SubGroupProp;
  bool Array = false;
  int32_t IntValue = 0;
  float FloatValue = 0.0f;
  std::string StringValue;
  float Floats[16] = {};
  property_list SubProperties;
  property* Group = nullptr;
  property* Previous = nullptr;
  property* Next = nullptr;
};

extern bool FailSilently;
void SetFailSilently(bool Silent);

// --- creation, structure, navigation ---
// Null when Name is null or not a valid name. Linked into Group (when given) before BeforeMe, or
// at the end when BeforeMe is null or has no group.
property* CreateProperty(property_type Type, const char* Name, property* Group, bool Array,
                         property* BeforeMe);
// Unlinks the node and frees it with its whole subtree; null does nothing.
void DestroyProperty(property* Property);
// Deep copy without a parent.
property* CloneProperty(const property* Property);
void MovePropertyToGroup(property* Property, property* Group);
void SetPropertyName(property* Property, const char* Name);
bool IsValidPropertyName(const char* Name);
const char* GetPropertyName(const property* Property);
property_type GetPropertyType(const property* Property);
const char* GetPropertyTypeName(const property* Property);
bool IsPropertyArray(const property* Property);
void SetPropertyArray(property* Property, bool Array);
property* GetPropertyGroup(const property* Property);
property* FirstSubProperty(const property* Group);
// The next sibling named exactly Name.
property* NextProperty(const property* Property, const char* Name);
// The next sibling sharing what is asked of Property's name, type and array flag.
property* NextProperty(const property* Property, bool SameName, bool SameType, bool SameArray);
property* PreviousProperty(const property* Property);
// Names from below Ancestor (the root when null) down to the node, joined by "|".
std::string GetPropertyPath(const property* Property, const property* Ancestor);

int32_t* GetPropertyIntPointer(property* Property);
float* GetPropertyFloatPointer(property* Property);
std::string* GetPropertyTextPointer(property* Property);
float* GetPropertyFloats(property* Property);
// Index outside 0..15 is reported and ignored.
void SetPropertyFloatElement(property* Property, int Index, float Value);

// List plumbing, used by creation, cloning and moving.
void InsertProperty(property_list& Tree, property* Property, property* BeforeMe);
void UnlinkProperty(property_list& Tree, property* Property);
void CheckPropertyList(const property_list* List);

// --- typed access on a node ---
int32_t GetPropertyInt(const property* Property, int32_t Default);
float GetPropertyFloat(const property* Property, float Default);
// The node's text, or for int, float, vector and matrix nodes their text form, which is stored in
// the node's StringValue (Type unchanged) and stays valid until the node changes.
const char* GetPropertyString(property* Property, const char* Default);
morricklib::vector_2 GetPropertyVector2(const property* Property, const morricklib::vector_2& Default);
morricklib::vector_3 GetPropertyVector3(const property* Property, const morricklib::vector_3& Default);
morricklib::vector_4 GetPropertyVector4(const property* Property, const morricklib::vector_4& Default);
morricklib::matrix_2x2 GetPropertyMatrix2(const property* Property, const morricklib::matrix_2x2& Default);
morricklib::matrix_3x3 GetPropertyMatrix3(const property* Property, const morricklib::matrix_3x3& Default);
morricklib::matrix_4x4 GetPropertyMatrix4(const property* Property, const morricklib::matrix_4x4& Default);

void SetPropertyInt(property* Property, int32_t Value);
void SetPropertyFloat(property* Property, float Value);
void SetPropertyString(property* Property, const char* Value);
void SetPropertyVector2(property* Property, const morricklib::vector_2& Value);
void SetPropertyVector3(property* Property, const morricklib::vector_3& Value);
void SetPropertyVector4(property* Property, const morricklib::vector_4& Value);
void SetPropertyMatrix2(property* Property, const morricklib::matrix_2x2& Value);
void SetPropertyMatrix3(property* Property, const morricklib::matrix_3x3& Value);
void SetPropertyMatrix4(property* Property, const morricklib::matrix_4x4& Value);

// --- by path ---
// The empty path names Group itself.
property* FindSubPropertyByName(const property* Group, const char* Path);
// Creates the missing groups on the way and the last node with Type. An existing node of another
// type is reported and returned (the setters then change its type).
property* FindOrCreateSubPropertyByName(property* Group, property_type Type, const char* Path);

int32_t GetSubPropertyInt(const property* Group, const char* Path, int32_t Default);
float GetSubPropertyFloat(const property* Group, const char* Path, float Default);
const char* GetSubPropertyString(const property* Group, const char* Path, const char* Default);
morricklib::vector_2 GetSubPropertyVector2(const property* Group, const char* Path, const morricklib::vector_2& Default);
morricklib::vector_3 GetSubPropertyVector3(const property* Group, const char* Path, const morricklib::vector_3& Default);
morricklib::vector_4 GetSubPropertyVector4(const property* Group, const char* Path, const morricklib::vector_4& Default);
morricklib::matrix_2x2 GetSubPropertyMatrix2(const property* Group, const char* Path, const morricklib::matrix_2x2& Default);
morricklib::matrix_3x3 GetSubPropertyMatrix3(const property* Group, const char* Path, const morricklib::matrix_3x3& Default);
morricklib::matrix_4x4 GetSubPropertyMatrix4(const property* Group, const char* Path, const morricklib::matrix_4x4& Default);

// True, and Value replaced, only when the node exists with exactly the asked type.
bool TryGetSubPropertyInt(const property* Group, const char* Path, int32_t& Value);
bool TryGetSubPropertyFloat(const property* Group, const char* Path, float& Value);
bool TryGetSubPropertyString(const property* Group, const char* Path, const char*& Value);
bool TryGetSubPropertyStdString(const property* Group, const char* Path, std::string& Value);
bool TryGetSubPropertyVector2(const property* Group, const char* Path, morricklib::vector_2& Value);
bool TryGetSubPropertyVector3(const property* Group, const char* Path, morricklib::vector_3& Value);
bool TryGetSubPropertyVector4(const property* Group, const char* Path, morricklib::vector_4& Value);
bool TryGetSubPropertyMatrix2(const property* Group, const char* Path, morricklib::matrix_2x2& Value);
bool TryGetSubPropertyMatrix3(const property* Group, const char* Path, morricklib::matrix_3x3& Value);
bool TryGetSubPropertyMatrix4(const property* Group, const char* Path, morricklib::matrix_4x4& Value);

property* SetSubPropertyInt(property* Group, const char* Path, int32_t Value);
property* SetSubPropertyFloat(property* Group, const char* Path, float Value);
property* SetSubPropertyString(property* Group, const char* Path, const char* Value);
property* SetSubPropertyStdString(property* Group, const char* Path, const std::string& Value);
property* SetSubPropertyVector2(property* Group, const char* Path, const morricklib::vector_2& Value);
property* SetSubPropertyVector3(property* Group, const char* Path, const morricklib::vector_3& Value);
property* SetSubPropertyVector4(property* Group, const char* Path, const morricklib::vector_4& Value);
property* SetSubPropertyMatrix2(property* Group, const char* Path, const morricklib::matrix_2x2& Value);
property* SetSubPropertyMatrix3(property* Group, const char* Path, const morricklib::matrix_3x3& Value);
property* SetSubPropertyMatrix4(property* Group, const char* Path, const morricklib::matrix_4x4& Value);

// Lays Source over Destination: groups of the same name recurse; value nodes of the same name take
// Source's value converted to Destination's type (when CopyValues); nodes missing in Destination
// are cloned in (when AddMissing).
void CopyMatchingProperties(property* Source, property* Destination, bool AddMissing, bool CopyValues);

// Holds a tree; releasing it destroys the tree.
struct property_deleter {
  void operator()(property* Property) const { DestroyProperty(Property); }
};
using property_owner = std::unique_ptr<property, property_deleter>;

// The float nearest to a double, infinity beyond the float range (a plain cast would be undefined).
float RoundToFloat(double Value);
