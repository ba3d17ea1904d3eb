/*
 * Exercises property trees in memory: building and linking nodes, finding them by path, converting
 * between types, cloning and merging. The tests start from an unparented group held by a Tree, and
 * nodes created under it belong to that tree, so the raw pointers they keep stay usable only while
 * it lives and the node isn't destroyed. Names turns a group's children into one string to show
 * order and membership. Failed checks inside the library are collected as text and fetched with
 * TakeAsserts, and the FailSilently switch decides whether conversion complaints are among them.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "property/property.h"
#include "property_test_support.h"

using morricklib::vector_2;
using morricklib::vector_3;
using morricklib::vector_4;

namespace {

using Tree = property_owner;

// With no parent given, the new group belongs to the caller, so it goes directly into an owner.
Tree NewGroup(const char* name = "Root") { return Tree(CreateProperty(SubGroupProp, name, nullptr, false, nullptr)); }

// Splits the vector into a list, so a mismatch is compared and printed number by number.
std::vector<float> Floats(const vector_4& v) { return {v.x, v.y, v.z, v.w}; }

// Lists direct children only, in link order, with a comma after each: "a,b,", or an empty string
// for an empty group.
std::string Names(const property* group) {
  std::string names;
  for (const property* p = FirstSubProperty(group); p; p = p->Next) names += p->Name + ",";
  return names;
}

// These strings are the asserted expressions as source text, so they must match the library's
// wording exactly. Each begins with FailSilently ||, which makes the check pass while the flag is
// set.
const std::string kIntCheck = "FailSilently || !(\"GetPropertyInt called on non-int-convertible property\")";
const std::string kFloatCheck = "FailSilently || !(\"GetPropertyFloat called on non-float-convertible property\")";
const std::string kStringCheck = "FailSilently || !(\"GetPropertyString called on non-string-convertible property\")";
// Two pairs of adjacent literals appear here because the asserted expression is recorded before
// the compiler joins them.
const std::string kVectorCheck =
    "FailSilently || !(\"GetProperty\" \"Vector3\" \" called on non-convertible property\")";

// Each row sets one node, then reads it as four types. Where no conversion exists the caller's
// default comes back: 7, "dflt" or the vector of nines. Text converts from its leading number, so
// " -1e3x" is -1 as an int, which stops at the e, but -1000 as a float. A vector read as a float
// gives its first component, and a vector_2 read as a vector_3 gets 0 for the third.
TEST_F(PropertyTest, GettersConvertByTheTable) {
  struct row {
    const char* what;
    std::function<void(property*)> set;
    int as_int;
    float as_float;
    const char* as_string;
    vector_3 as_vector;
    std::vector<std::string> checks;  // raised while FailSilently is cleared
  };
  const vector_3 d(9, 9, 9);
  const row rows[] = {
      {"int", [](property* p) { SetPropertyInt(p, 42); }, 42, 42.0f, "42", d, {kVectorCheck}},
      {"float", [](property* p) { SetPropertyFloat(p, -2.75f); }, -2, -2.75f, "-2.75", d, {kVectorCheck}},
      {"float 0.1", [](property* p) { SetPropertyFloat(p, 0.1f); }, 0, 0.1f, "0.10000000149011612", d, {kVectorCheck}},
      {"text 12abc", [](property* p) { SetPropertyString(p, "12abc"); }, 12, 12.0f, "12abc", d, {kVectorCheck}},
      {"text abc", [](property* p) { SetPropertyString(p, "abc"); }, 0, 0.0f, "abc", d, {kVectorCheck}},
      {"text 1e3", [](property* p) { SetPropertyString(p, " -1e3x"); }, -1, -1000.0f, " -1e3x", d, {kVectorCheck}},
      {"vector", [](property* p) { SetPropertyVector3(p, vector_3(1, 0.5f, -2)); }, 7, 1.0f, "1 0.5 -2",
       vector_3(1, 0.5f, -2), {kIntCheck}},
      {"vector_2 read as vector_3", [](property* p) { SetPropertyVector2(p, vector_2(3, 4)); }, 7, 3.0f, "3 4",
       vector_3(3, 4, 0), {kIntCheck}},
      {"matrix", [](property* p) { SetPropertyMatrix2(p, morricklib::matrix_2x2(1, 2, 3, 4)); }, 7, 1.0f,
       "1 2 3 4", vector_3(1, 2, 3), {kIntCheck}},
      {"group", [](property* p) { p->Type = SubGroupProp; }, 7, 7.0f, "dflt", d,
       {kIntCheck, kFloatCheck, kStringCheck, kVectorCheck}},
  };
  for (const row& r : rows) {
    // Both passes expect the same values; the flag changes only what is reported.
    for (bool silent : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (silent ? " silent" : " loud"));
      // A new node for each pass, because reading as text stores the text in the node and could
      // affect the next pass.
      Tree group = NewGroup();
      property* p = CreateProperty(IntegerProp, "v", group.get(), false, nullptr);
      r.set(p);
      // Taken after the setter has run, since the node starts as an integer and the setter may
      // change its type.
      property_type type = p->Type;
      SetFailSilently(silent);
      EXPECT_EQ(GetPropertyInt(p, 7), r.as_int);
      EXPECT_EQ(GetPropertyFloat(p, 7.0f), r.as_float);
      EXPECT_STREQ(GetPropertyString(p, "dflt"), r.as_string);
      EXPECT_EQ(GetPropertyVector3(p, d), r.as_vector);
      // The expected checks are listed in the order of the four reads above: int, float, string,
      // vector.
      EXPECT_EQ(TakeAsserts(), silent ? std::vector<std::string>{} : r.checks);
      EXPECT_EQ(p->Type, type);  // reading never changes the type
    }
  }
}

TEST_F(PropertyTest, NullNodesGiveTheDefaultWithoutAnyCheck) {
  // Cleared so that a complaint about a null node would be recorded if there were one.
  SetFailSilently(false);
  EXPECT_EQ(GetPropertyInt(nullptr, 5), 5);
  EXPECT_EQ(GetPropertyFloat(nullptr, 5.5f), 5.5f);
  EXPECT_STREQ(GetPropertyString(nullptr, "d"), "d");
  EXPECT_EQ(GetPropertyVector2(nullptr, vector_2(1, 2)), vector_2(1, 2));
  Tree group = NewGroup();
  // Neither a nor b exists, so the lookup finds nothing and the default passes through in the same
  // way.
  EXPECT_EQ(GetSubPropertyInt(group.get(), "a|b", 7), 7);
  EXPECT_TRUE(TakeAsserts().empty());
  // Setters on a missing node are guarded.
  SetPropertyInt(nullptr, 1);
  SetPropertyVector4(nullptr, vector_4());
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"FailSilently || !(\"SetPropertyInt called with null argument\")",
                                                      "FailSilently || !(\"SetProperty\" \"Vector4\" \" called with null argument\")"}));
}

TEST_F(PropertyTest, ReadingAsTextStoresTheTextInTheNode) {
  Tree group = NewGroup();
  // The type stays an integer after the text read; only the node's string gains "42".
  property* p = SetSubPropertyInt(group.get(), "n", 42);
  EXPECT_STREQ(GetPropertyString(p, ""), "42");
  EXPECT_EQ(p->StringValue, "42");
  EXPECT_EQ(p->Type, IntegerProp);
  // A wider read of a narrow vector takes what the node's later floats hold.
  property* v = SetSubPropertyVector2(group.get(), "v", vector_2(1, 2));
  EXPECT_EQ(Floats(GetPropertyVector4(v, vector_4(5, 5, 5, 5))), Floats(vector_4(1, 2, 0, 0)));
  SetPropertyVector4(v, vector_4(1, 2, 3, 4));
  SetPropertyVector2(v, vector_2(8, 9));
  // Setting two components leaves the other two floats alone, so 1 2 3 4 followed by 8 9 reads as
  // 8 9 3 4.
  EXPECT_EQ(Floats(GetPropertyVector4(v, vector_4())), Floats(vector_4(8, 9, 3, 4)));
}

// Casting an out-of-range float or NaN to int is undefined in C++, so the getter must handle those
// itself: values clamp to the nearest int limit, NaN gives 0, and the rest drop their fraction
// toward zero.
TEST_F(PropertyTest, FloatToIntIsDefinedForEveryFloat) {
  struct {
    float value;
    int expected;
  } cases[] = {{-2.75f, -2}, {2.999f, 2}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {NAN, 0}, {INFINITY, INT32_MAX}};
  Tree group = NewGroup();
  for (const auto& c : cases) {
    property* p = SetSubPropertyFloat(group.get(), "f", c.value);
    EXPECT_EQ(GetPropertyInt(p, 7), c.expected) << c.value;
  }
  property* s = SetSubPropertyString(group.get(), "s", "  -99999999999");
  // Leading spaces are skipped and a number too small for 32 bits clamps, as floats do.
  EXPECT_EQ(GetPropertyInt(s, 0), INT32_MIN);
  SetPropertyString(s, "1e99");
  EXPECT_EQ(GetPropertyFloat(s, 0), INFINITY);
}

// A valid name is ASCII letters, digits and underscores, does not start with a digit, and is not a
// type keyword in either case, singular or plural. A keyword counts only as the whole word, so
// intx passes while int does not.
TEST_F(PropertyTest, NamesThatCannotBeWrittenBackAreRefused) {
  struct {
    const char* name;
    bool valid;
  } cases[] = {{"width", true}, {"_a1", true}, {"Z9_", true},       {"two words", false}, {"", false},
               {"1a", false},   {"a-b", false}, {"a|b", false},     {"\xc3\xa9t\xc3\xa9", false},
               {"int", false},  {"GROUPS", false}, {"Vector_3s", false}, {"intx", true}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(IsValidPropertyName(c.name), c.valid);
    Tree group = NewGroup();
    property* p = CreateProperty(IntegerProp, c.name, group.get(), false, nullptr);
    EXPECT_EQ(p != nullptr, c.valid);
    // The condition also keeps the null row from building a string out of a null pointer.
    EXPECT_EQ(Names(group.get()), c.valid ? std::string(c.name) + "," : "");
    property* q = CreateProperty(IntegerProp, "old", group.get(), false, nullptr);
    // A refused rename must leave the old name in place, not clear it.
    SetPropertyName(q, c.name);
    EXPECT_EQ(q->Name, c.valid ? c.name : "old");
  }
}

TEST_F(PropertyTest, PathsFindAndCreateNodes) {
  Tree root = NewGroup();
  // Both a and b are missing, so they are created as groups before c is added as the integer.
  property* c = SetSubPropertyInt(root.get(), "a|b|c", 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetPropertyPath(c, nullptr), "Root|a|b|c");
  // The path starts below the group given, whose own name is left out; with null it starts at the
  // topmost node.
  EXPECT_EQ(GetPropertyPath(c, root.get()), "a|b|c");
  EXPECT_EQ(GetPropertyPath(root.get(), root.get()), "");
  property* a = FindSubPropertyByName(root.get(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Type, SubGroupProp);
  EXPECT_EQ(FindSubPropertyByName(a, "b|c"), c);
  // An empty path names the starting group itself, while names are otherwise compared with case.
  EXPECT_EQ(FindSubPropertyByName(root.get(), ""), root.get());
  EXPECT_EQ(FindSubPropertyByName(root.get(), "A"), nullptr);
  // c is an integer without children, so a path leading through it finds nothing and raises no
  // check.
  EXPECT_EQ(FindSubPropertyByName(root.get(), "a|b|c|d"), nullptr);
  EXPECT_EQ(GetSubPropertyInt(root.get(), "a|b|c", 0), 1);
  EXPECT_TRUE(TakeAsserts().empty());

  // A path whose missing part holds a bad name creates nothing at all.
  EXPECT_EQ(SetSubPropertyInt(root.get(), "a|x|two words|y", 1), nullptr);
  // Although x is a valid name, it must not appear: the whole missing part is checked before the
  // first node is made.
  EXPECT_EQ(Names(a), "b,");
  EXPECT_EQ(SetSubPropertyInt(root.get(), "a|bad name", 1), nullptr);
  EXPECT_EQ(Names(a), "b,");
  // Discards what the refused names raised, so the next comparison sees only its own assertion.
  TakeAsserts();

  // An empty segment is a caller's mistake, reported whatever FailSilently holds.
  EXPECT_EQ(FindSubPropertyByName(root.get(), "a||c"), nullptr);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"Group && start && end && (start != end)"});
}

TEST_F(PropertyTest, SettingThroughAPathOfAnotherTypeReportsAndChangesTheType) {
  Tree root = NewGroup();
  SetSubPropertyFloat(root.get(), "x", 2.5f);
  // The existing node is reused and changes type after the mismatch is reported; no second x is
  // added.
  property* x = SetSubPropertyInt(root.get(), "x", 3);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"Property->Type == Type"});
  EXPECT_EQ(x->Type, IntegerProp);
  EXPECT_EQ(x->IntValue, 3);
  EXPECT_EQ(Names(root.get()), "x,");
}

// Unlike the plain getters, these do not convert: an integer is not handed out as a float, nor a
// vector_3 as a vector_2. On false the output variable keeps what it held, which the unusual
// starting values make visible.
TEST_F(PropertyTest, TryGetAnswersOnlyForTheExactType) {
  Tree root = NewGroup();
  SetSubPropertyInt(root.get(), "i", 4);
  SetSubPropertyString(root.get(), "s", "text");
  SetSubPropertyVector3(root.get(), "v", vector_3(1, 2, 3));
  int32_t i = -1;
  float f = -1;
  std::string s = "keep";
  vector_3 v(7, 7, 7);
  vector_2 v2(7, 7);
  EXPECT_TRUE(TryGetSubPropertyInt(root.get(), "i", i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(TryGetSubPropertyFloat(root.get(), "i", f));
  EXPECT_EQ(f, -1);
  EXPECT_FALSE(TryGetSubPropertyStdString(root.get(), "missing", s));
  EXPECT_TRUE(TryGetSubPropertyStdString(root.get(), "s", s));
  EXPECT_EQ(s, "text");
  EXPECT_FALSE(TryGetSubPropertyVector2(root.get(), "v", v2));
  EXPECT_EQ(v2, vector_2(7, 7));
  EXPECT_TRUE(TryGetSubPropertyVector3(root.get(), "v", v));
  EXPECT_EQ(v, vector_3(1, 2, 3));
}

TEST_F(PropertyTest, ListsKeepOrderThroughInsertMoveAndDestroy) {
  Tree root = NewGroup();
  property* b = CreateProperty(IntegerProp, "b", root.get(), false, nullptr);
  property* d = CreateProperty(IntegerProp, "d", root.get(), false, nullptr);
  // The last argument is the sibling to insert before. Starting from b,d this gives a,b,d, and the
  // next call gives a,b,c,d.
  CreateProperty(IntegerProp, "a", root.get(), false, b);
  CreateProperty(IntegerProp, "c", root.get(), false, d);
  EXPECT_EQ(Names(root.get()), "a,b,c,d,");
  Tree other = NewGroup("Other");
  // The move unlinks b from its old list, appends it to the other and updates its Group pointer.
  MovePropertyToGroup(b, other.get());
  EXPECT_EQ(Names(root.get()), "a,c,d,");
  EXPECT_EQ(b->Group, other.get());
  DestroyProperty(d);
  EXPECT_EQ(Names(root.get()), "a,c,");
  CheckPropertyList(&root->SubProperties);
  CheckPropertyList(&other->SubProperties);
  // Destroying d removed the tail, so Last must have moved back to c, whose predecessor is now a
  // because b has left.
  EXPECT_EQ(PreviousProperty(root->SubProperties.Last)->Name, "a");
  EXPECT_TRUE(TakeAsserts().empty());

  // A sibling from another group cannot be linked next to: the node goes to the end instead.
  CreateProperty(IntegerProp, "e", root.get(), false, b);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"BeforeMe->Group->SubProperties.First == Tree.First"});
  EXPECT_EQ(Names(root.get()), "a,c,e,");
  // The failed placement must leave the other group's list untouched.
  EXPECT_EQ(Names(other.get()), "b,");
  CheckPropertyList(&root->SubProperties);
  CheckPropertyList(&other->SubProperties);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PropertyTest, NextPropertyFiltersSiblings) {
  Tree root = NewGroup();
  property* first = SetSubPropertyInt(root.get(), "item", 1);
  CreateProperty(FloatProp, "other", root.get(), false, nullptr);
  // This node shares the first one's name but differs in type and in the array flag, so each
  // filter below can tell them apart.
  property* second = CreateProperty(FloatProp, "item", root.get(), true, nullptr);
  property* third = CreateProperty(IntegerProp, "item", root.get(), false, nullptr);
  EXPECT_EQ(NextProperty(first, "item"), second);
  EXPECT_EQ(NextProperty(second, "item"), third);
  EXPECT_EQ(NextProperty(third, "item"), nullptr);
  EXPECT_EQ(NextProperty(first, true, true, true), third);
  EXPECT_EQ(NextProperty(first, false, false, false)->Name, "other");
  // Asking only for the same type passes over other and second, both floats, and stops at the
  // third.
  EXPECT_EQ(NextProperty(first, false, true, false), third);
  // Type is ignored here, yet second is still passed over because its array flag differs from the
  // first node's.
  EXPECT_EQ(NextProperty(first, true, false, true), third);
}

TEST_F(PropertyTest, CloneIsADeepEqualCopyWithoutParent) {
  Tree root = NewGroup();
  SetSubPropertyInt(root.get(), "g|i", 5);
  SetSubPropertyString(root.get(), "g|s", "hi");
  SetPropertyArray(SetSubPropertyVector2(root.get(), "v", vector_2(1, 2)), true);
  SetSubPropertyFloat(root.get(), "f", 0.25f);
  // The empty path returns the root itself, so the whole tree is cloned, and the copy needs its
  // own owner.
  Tree copy(CloneProperty(FindSubPropertyByName(root.get(), "")));
  EXPECT_EQ(copy->Group, nullptr);
  EXPECT_EQ(Names(copy.get()), "g,v,f,");
  EXPECT_EQ(Names(FindSubPropertyByName(copy.get(), "g")), "i,s,");
  EXPECT_EQ(GetSubPropertyInt(copy.get(), "g|i", 0), 5);
  EXPECT_STREQ(GetSubPropertyString(copy.get(), "g|s", ""), "hi");
  EXPECT_TRUE(IsPropertyArray(FindSubPropertyByName(copy.get(), "v")));
  EXPECT_EQ(GetSubPropertyVector2(copy.get(), "v", vector_2()), vector_2(1, 2));
  EXPECT_EQ(GetSubPropertyFloat(copy.get(), "f", 0), 0.25f);
  // Parent pointers inside the copy must lead to the copy; one left pointing at the source would
  // dangle once the source is gone.
  EXPECT_EQ(FindSubPropertyByName(copy.get(), "g")->Group, copy.get());
}

// Values from saved overwrite those in defaults wherever the paths match, but the types in
// defaults win: the text "0.25" arrives as a float. Nodes known only to saved are left out or
// added depending on the third argument, so the two calls differ in what happens to extra.
TEST_F(PropertyTest, CopyMatchingLaysValuesOverDefaults) {
  Tree defaults = NewGroup("Config");
  SetSubPropertyFloat(defaults.get(), "audio|volume", 1.0f);
  SetSubPropertyInt(defaults.get(), "audio|muted", 0);
  SetSubPropertyVector3(defaults.get(), "spawn", vector_3(1, 1, 1));
  SetSubPropertyInt(defaults.get(), "width", 800);

  Tree saved = NewGroup("Config");
  SetSubPropertyString(saved.get(), "audio|volume", "0.25");
  SetSubPropertyString(saved.get(), "audio|muted", "yes");  // converts to 0: "yes" has no digits
  SetPropertyArray(FindSubPropertyByName(saved.get(), "audio|muted"), true);
  SetSubPropertyInt(saved.get(), "spawn", 3);  // cannot become a vector: left as it was
  SetSubPropertyInt(saved.get(), "extra|deep", 9);
  SetSubPropertyInt(saved.get(), "width", 1024);

  CopyMatchingProperties(saved.get(), defaults.get(), false, true);
  EXPECT_EQ(GetSubPropertyFloat(defaults.get(), "audio|volume", 0), 0.25f);
  EXPECT_EQ(FindSubPropertyByName(defaults.get(), "audio|volume")->Type, FloatProp);
  EXPECT_TRUE(IsPropertyArray(FindSubPropertyByName(defaults.get(), "audio|muted")));
  EXPECT_EQ(GetSubPropertyVector3(defaults.get(), "spawn", vector_3()), vector_3(1, 1, 1));
  EXPECT_EQ(GetSubPropertyInt(defaults.get(), "width", 0), 1024);
  // The first call passes false for adding, so a group missing from defaults stays missing.
  EXPECT_EQ(FindSubPropertyByName(defaults.get(), "extra"), nullptr);

  CopyMatchingProperties(saved.get(), defaults.get(), true, false);
  EXPECT_EQ(GetSubPropertyInt(defaults.get(), "extra|deep", 0), 9);
  // The second call appends extra, with its child, after the existing nodes and leaves their order
  // unchanged.
  EXPECT_EQ(Names(defaults.get()), "audio,spawn,width,extra,");
  CheckPropertyList(&defaults->SubProperties);
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
