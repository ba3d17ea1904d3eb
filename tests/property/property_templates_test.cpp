/*
 * Runs header text through the template scanner and checks the property tree it builds, then uses
 * such templates to carry values between C++ records and property groups. Most tests follow one
 * path: Scan parses the text into an owned tree, Written turns the tree into one string to
 * compare, and the error record tells what the scan objected to. A scan that meets a bad
 * declaration still returns a tree, so message and tree are checked side by side. The record tests
 * also need the structs declared here to agree, member for member, with the declarations in the
 * header text they scan.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "property/property_templates.h"
#include "property_test_support.h"

namespace {

// The scan gets its end from text.size(), and the tree goes straight into an owner, so an ASSERT
// that leaves a test early still releases it.
property_owner Scan(const std::string& text, property_parse_error* error) {
  return property_owner(ParseHeaderTemplatesFromText(text.data(), text.size(), error));
}

std::string Written(const property* p) { return WritePropertiesToString(p); }

// A refused member costs only itself: S and Bad stay in the tree as empty groups. A refused
// declaration, such as the typedef, the union or the opaque struct, leaves nothing under
// Templates. PROP_STRUCT inside comments or on a #define line, continued lines included, declares
// nothing and raises no error.
TEST_F(PropertyTest, HeaderDeclarationsBecomeTemplates) {
  struct {
    const char* header;
    const char* templates;  // the "Templates" group written out
    const char* message;
  } cases[] = {
      {"PROP_STRUCT struct Point { float x; float y; };",
       "group Templates =\n{\n\tgroup Point =\n\t{\n\t\tfloat x = 0\n\t\tfloat y = 0\n\t}\n}\n", ""},
      {"PROP_STRUCT enum Mode { A, B = 5, C };",
       nullptr, ""},  // an enum's values are its children, checked below
      {"PROP_STRUCT struct Point { float x; float y; };\nPROP_STRUCT class Line { Point a; /* c */ Point b; };",
       "group Templates =\n{\n\tgroup Point =\n\t{\n\t\tfloat x = 0\n\t\tfloat y = 0\n\t}\n\tgroup Line =\n\t{\n"
       "\t\tgroup a =\n\t\t{\n\t\t\tfloat x = 0\n\t\t\tfloat y = 0\n\t\t}\n"
       "\t\tgroup b =\n\t\t{\n\t\t\tfloat x = 0\n\t\t\tfloat y = 0\n\t\t}\n\t}\n}\n", ""},
      {"PROP_STRUCT struct S { Undeclared u; };", "group Templates =\n{\n\tgroup S =\n\t{\n\t}\n}\n",
       "Unrecognized type for structure member."},
      {"PROP_STRUCT struct Bad { int v[4]; };", "group Templates =\n{\n\tgroup Bad =\n\t{\n\t}\n}\n",
       "You cannot export arrays."},
      {"PROP_STRUCT struct Opaque;", "group Templates =\n{\n}\n", "You cannot export an opaque type."},
      {"PROP_STRUCT typedef Foo { int a; };", "group Templates =\n{\n}\n", "You cannot export typedefs."},
      {"PROP_STRUCT union U { int a; };", "group Templates =\n{\n}\n", "Unrecognized type requested for export."},
      {"// PROP_STRUCT struct A { int a; };\n/* /* PROP_STRUCT struct B { int b; }; */ */\n"
       "#define PROP_STRUCT \\\n  PROP_STRUCT struct C { int c; };\n",
       "group Templates =\n{\n}\n", ""},
      {"PROP_STRUCT struct T { string s; vector_3 v; matrix_2x2 m; int i; };",
       "group Templates =\n{\n\tgroup T =\n\t{\n\t\tstring s = \"\"\n\t\tvector_3 v = 0 0 0\n"
       "\t\tmatrix_2x2 m = 0 0 0 0\n\t\tint i = 0\n\t}\n}\n", ""},
      {"PROP_STRUCT struct Open { int a", "group Templates =\n{\n\tgroup Open =\n\t{\n\t}\n}\n",
       "Unrecognized type for structure member."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    property_parse_error error;
    property_owner templates = Scan(c.header, &error);
    ASSERT_NE(templates, nullptr);
    // A null templates field marks the enum row, whose node is looked up by name and not compared
    // as text.
    if (!c.templates) {
      property* mode = FindSubPropertyByName(templates.get(), "Mode");
      ASSERT_NE(mode, nullptr);
      EXPECT_EQ(mode->Type, IntegerProp);
      // For A, B = 5, C the numbering starts at 0, jumps to 5 and goes on to 6. The default of -1
      // is none of these, so a missing enumerator fails the check.
      EXPECT_EQ(GetSubPropertyInt(mode, "A", -1), 0);
      EXPECT_EQ(GetSubPropertyInt(mode, "B", -1), 5);
      EXPECT_EQ(GetSubPropertyInt(mode, "C", -1), 6);
    } else {
      EXPECT_EQ(Written(templates.get()), c.templates);
    }
    // Rows that should succeed expect an empty message, so an error beside a correct tree still
    // fails.
    EXPECT_STREQ(error.Message, c.message);
  }
}

struct point {
  float x, y;
};
// Member order and types must follow Sample in the header text below, because the template works
// out offsets from that text alone. The enum member Mode is a 32-bit integer here. The test
// compares whole records with memcmp, which needs a layout without padding bytes.
struct sample {
  int32_t count;
  float scale;
  morricklib::vector_3 where;
  point corner;
  int32_t mode;
};
// The string between two 4-byte members makes alignment matter: where std::string is aligned to 8,
// id is followed by 4 bytes of padding, and weight by 4 more at the end.
struct with_text {
  int32_t id;
  std::string name;
  float weight;
};

TEST_F(PropertyTest, RecordsCopyThroughTemplatesWithTheirDeclaredLayout) {
  property_parse_error error;
  property_owner templates = Scan(
      "PROP_STRUCT struct Point { float x; float y; };\n"
      "PROP_STRUCT enum Mode { Off, On };\n"
      "PROP_STRUCT struct Sample { int count; float scale; vector_3 where; Point corner; Mode mode; };\n"
      "PROP_STRUCT struct WithText { int id; string name; float weight; };\n",
      &error);
  ASSERT_STREQ(error.Message, "");
  const property* point_template = FindSubPropertyByName(templates.get(), "Point");
  const property* sample_template = FindSubPropertyByName(templates.get(), "Sample");
  property* text_template = FindSubPropertyByName(templates.get(), "WithText");
  // With a null record the calls still return the size the template describes: two floats give 8,
  // and the other two must equal sizeof, padding included.
  EXPECT_EQ(PropertiesToStruct(point_template, nullptr, nullptr), 8u);
  EXPECT_EQ(StructToProperties(sample_template, nullptr, templates.get()), sizeof(sample));
  EXPECT_EQ(PropertiesToStruct(text_template, nullptr, nullptr), sizeof(with_text));

  // The float values all differ, so a member read from a neighbour's offset shows up in the text.
  sample in{7, 0.5f, morricklib::vector_3(1, 2, 3), {4, 5}, 1};
  property_owner group(CreateProperty(SubGroupProp, "S", nullptr, false, nullptr));
  StructToProperties(sample_template, &in, group.get());
  // The enum member comes out as a plain int holding 1, not as the enumerator's name On.
  EXPECT_EQ(Written(group.get()),
            "group S =\n{\n\tint count = 7\n\tfloat scale = 0.5\n\tvector_3 where = 1 2 3\n"
            "\tgroup corner =\n\t{\n\t\tfloat x = 4\n\t\tfloat y = 5\n\t}\n\tint mode = 1\n}\n");
  sample out{};
  EXPECT_EQ(PropertiesToStruct(sample_template, group.get(), &out), sizeof(sample));
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);

  // Members the source lacks take the template's values.
  SetSubPropertyInt(text_template, "id", 42);
  SetSubPropertyString(text_template, "name", "default name");
  property_owner partial(CreateProperty(SubGroupProp, "P", nullptr, false, nullptr));
  // The group holds weight as text while the template declares a float, so the copy has to convert
  // "2.5" to 2.5f.
  SetSubPropertyString(partial.get(), "weight", "2.5");
  // Each starting value differs from the expected one, so a field that is left alone fails its
  // check.
  with_text record{0, "old", 0};
  PropertiesToStruct(text_template, partial.get(), &record);
  EXPECT_EQ(record.id, 42);
  EXPECT_EQ(record.name, "default name");
  EXPECT_EQ(record.weight, 2.5f);
  record.name = "changed";
  // The group held only weight until now; copying back also adds the id and name it lacked.
  StructToProperties(text_template, &record, partial.get());
  EXPECT_STREQ(GetSubPropertyString(partial.get(), "name", ""), "changed");
  EXPECT_EQ(GetSubPropertyInt(partial.get(), "id", 0), 42);
}

// Counts the node itself plus everything below it, so a childless node gives 1. The pointer must
// not be null.
size_t CountNodes(const property* p) {
  size_t n = 1;
  for (const property* c = p->SubProperties.First; c; c = c->Next) n += CountNodes(c);
  return n;
}

// Records of records grow as a power of the header's length (40 lines below would make 2^42
// nodes); the scan stops each declaration past its bounds with an error, and what it keeps still
// writes out as property text that reads back whole.
TEST_F(PropertyTest, TemplatesThatWouldExplodeEndInAnError) {
  // T0 takes 3 nodes, T1 takes 1 + 2 * 3 = 7, T2 takes 15, and so on, roughly doubling with each
  // line.
  std::string doubling = "PROP_STRUCT struct T0 { float x; float y; };\n";
  for (int i = 1; i < 40; ++i)
    doubling += "PROP_STRUCT struct T" + std::to_string(i) + " { T" + std::to_string(i - 1) + " a; T" +
                std::to_string(i - 1) + " b; };\n";
  // Here each line adds just one level. C0 has 2 nodes and C299 would have 301, about 45000 in
  // total, so the node bound is not reached and only the depth bound can stop the scan.
  std::string chain = "PROP_STRUCT struct C0 { int v; };\n";
  for (int i = 1; i < 300; ++i)
    chain += "PROP_STRUCT struct C" + std::to_string(i) + " { C" + std::to_string(i - 1) + " inner; };\n";
  const struct {
    std::string header;
    const char* message;
    const char* deepest_whole;  // null: not checked
  } cases[] = {
      {doubling, "Structure too large for export.", nullptr},
      {chain, "Structure nested too deeply for export.", "C254"},
  };
  for (const auto& c : cases) {
    property_parse_error error;
    property_owner templates = Scan(c.header, &error);
    EXPECT_STREQ(error.Message, c.message);
    // The extra one leaves room for the root, which CountNodes includes.
    EXPECT_LE(CountNodes(templates.get()), 65536u + 1);
    if (c.deepest_whole) {
      const property* deepest = FindSubPropertyByName(templates.get(), c.deepest_whole);
      ASSERT_NE(deepest, nullptr);
      // Templates is level 1 and C254 level 2, which puts the innermost C0 at level 256. C255
      // would need level 257, so it stays behind as an empty group.
      ASSERT_NE(deepest->Next, nullptr);
      EXPECT_EQ(deepest->Next->SubProperties.First, nullptr);  // one level more is refused
    }
    property_parse_error again;
    const std::string text = Written(templates.get());
    property_owner back(ParseProperties(text.data(), &again, int64_t(text.size())));
    EXPECT_STREQ(again.Message, "");
    // Writing the reread tree again catches a loss that the parser did not report.
    EXPECT_EQ(Written(back.get()), text);
  }
}

// Numbering after the largest int wraps, as a 32-bit count does, rather than overflowing.
TEST_F(PropertyTest, EnumNumberingPastTheLargestInt) {
  property_parse_error error;
  property_owner templates =
      Scan("PROP_STRUCT enum E { A = 2147483646, B, C, D, F = -2147483648, G };", &error);
  // A is one below the largest int, B reaches it and C wraps to the smallest. F then sets its own
  // value, from which G counts on.
  EXPECT_STREQ(error.Message, "");
  const struct {
    const char* name;
    int32_t value;
  } cases[] = {{"E|A", 2147483646}, {"E|B", 2147483647}, {"E|C", INT32_MIN},
               {"E|D", INT32_MIN + 1}, {"E|F", INT32_MIN}, {"E|G", INT32_MIN + 1}};
  for (const auto& c : cases) EXPECT_EQ(GetSubPropertyInt(templates.get(), c.name, 0), c.value) << c.name;
}

TEST_F(PropertyTest, HeaderFileIsReadByName) {
  ASSERT_TRUE(WriteFile(DataPath("types.h"), "#pragma once\nPROP_STRUCT struct P { int a; };\n"));
  property_parse_error error;
  property_owner templates(LoadHeaderTemplates(DataPath("types.h").c_str(), &error));
  ASSERT_NE(templates, nullptr);
  EXPECT_NE(FindSubPropertyByName(templates.get(), "P|a"), nullptr);
  // A file that can't be read gives null, unlike a readable header without templates, which gives
  // an empty group.
  EXPECT_EQ(LoadHeaderTemplates(DataPath("absent.h").c_str(), &error), nullptr);
}

}  // namespace
