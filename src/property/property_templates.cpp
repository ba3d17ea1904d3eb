// Header scan for PROP_STRUCT declarations, and record <-> group copies by template.
#include "property/property_templates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "property/property_internal.h"

namespace {

// --- record layout ---

size_t AlignUp(size_t position, size_t alignment) { return (position + alignment - 1) / alignment * alignment; }

// A group is aligned as strictly as its strictest member, found by recursion, so one text member
// deep inside raises every record around it. An empty group gets the alignment of a float.
size_t MemberAlignment(const property* Member) {
  if (Member->Type == StringProp) return alignof(std::string);
  if (Member->Type != SubGroupProp) return alignof(float);
  size_t alignment = alignof(float);
  for (const property* m = Member->SubProperties.First; m; m = m->Next)
    alignment = std::max(alignment, MemberAlignment(m));
  return alignment;
}

size_t ValueSize(property_type Type) {
  switch (Type) {
    case IntegerProp: return sizeof(int32_t);
    case FloatProp: return sizeof(float);
    case StringProp: return sizeof(std::string);
    default: return sizeof(float) * size_t(PropertyComponentCount(Type));
  }
}

// Walks the template, not the record, with position as the byte offset from the start of this
// group. CopyToStruct must compute offsets the same way, or values would land in the wrong
// members. Where a text aligns to 8, an int followed by a text puts them at 0 and 8.
size_t CopyToProperties(const property* Template, const uint8_t* Record, property* Target) {
  size_t position = 0;
  for (const property* m = Template->SubProperties.First; m; m = m->Next) {
    position = AlignUp(position, MemberAlignment(m));
    property* Property = FindOrCreateSubPropertyByName(Target, m->Type, m->Name.c_str());
    ASSERT(Property);
    const uint8_t* at = Record ? Record + position : nullptr;
    if (m->Type == SubGroupProp) {
      // The nested walk counts from 0, which works because the group's start was just aligned to
      // its strictest member. Rounding the result up adds the tail padding of a struct, so the
      // next member lands at its declared offset.
      position += AlignUp(CopyToProperties(m, at, Property), MemberAlignment(m));
      continue;
    }
    if (at && Property) {
      switch (m->Type) {
        case IntegerProp: {
          int32_t v;
          memcpy(&v, at, sizeof v);
          SetPropertyInt(Property, v);
          break;
        }
        case FloatProp: {
          float v;
          memcpy(&v, at, sizeof v);
          SetPropertyFloat(Property, v);
          break;
        }
        case StringProp: SetPropertyString(Property, reinterpret_cast<const std::string*>(at)->c_str()); break;
        default:
          Property->Type = m->Type;
          memcpy(Property->Floats, at, ValueSize(m->Type));
      }
    }
    position += ValueSize(m->Type);
  }
  return position;
}

// Source may hold its members in another order or have extra ones, since each is looked up by name
// and the template alone decides the layout. Text members are assigned to, not constructed, so
// Record must already hold live strings.
size_t CopyToStruct(const property* Template, property* Source, uint8_t* Record) {
  size_t position = 0;
  for (const property* m = Template->SubProperties.First; m; m = m->Next) {
    position = AlignUp(position, MemberAlignment(m));
    // A missing source group leaves every member of it at the template's value.
    property* from = Source ? FindSubPropertyByName(Source, m->Name.c_str()) : nullptr;
    uint8_t* at = Record ? Record + position : nullptr;
    if (m->Type == SubGroupProp) {
      position += AlignUp(CopyToStruct(m, from, at), MemberAlignment(m));
      continue;
    }
    if (at) {
      switch (m->Type) {
        case IntegerProp: {
          int32_t v = GetPropertyInt(from, m->IntValue);
          memcpy(at, &v, sizeof v);
          break;
        }
        case FloatProp: {
          float v = GetPropertyFloat(from, m->FloatValue);
          memcpy(at, &v, sizeof v);
          break;
        }
        case StringProp:
          *reinterpret_cast<std::string*>(at) = GetPropertyString(from, m->StringValue.c_str());
          break;
        default: {
          bool has_floats = from && PropertyComponentCount(from->Type);
          memcpy(at, has_floats ? from->Floats : m->Floats, ValueSize(m->Type));
        }
      }
    }
    position += ValueSize(m->Type);
  }
  return position;
}

// --- header scan ---

// A record made of records copies each one whole, so a short header can describe a huge tree
// (each level of "struct B { A a; A b; };" doubles it). The templates as a whole are bounded in
// nodes, and a record in depth so that the "Templates" group still reads back as property text.
constexpr size_t MaxTemplateNodes = 65536;
// One level is kept back for the "Templates" group itself: with a limit of 256, a record may be
// 255 groups deep.
constexpr int MaxRecordDepth = parse_context::MAX_GROUP_DEPTH - 1;

// Includes the node itself, so the result is what one more member of this type costs. A record A
// with one float is 2 nodes; a record holding two of A is 1 + 2 + 2 = 5.
size_t CountNodes(const property* Node) {
  size_t n = 1;
  for (const property* c = Node->SubProperties.First; c; c = c->Next) n += CountNodes(c);
  return n;
}

// Counts groups only: a record of plain values is 1 deep, a record holding it is 2, and an enum is
// 0 although it has children.
int RecordDepth(const property* Node) {
  if (Node->Type != SubGroupProp) return 0;
  int deepest = 0;
  for (const property* c = Node->SubProperties.First; c; c = c->Next) deepest = std::max(deepest, RecordDepth(c));
  return 1 + deepest;
}

// One pass over the text, with Pos as the cursor shared by the methods. Scan finds a marked
// declaration and Declaration adds it to Templates, so a record can use types declared above it
// but not below. Nodes is not reset between declarations.
struct header_scanner {
  std::string_view Text;
  size_t Pos = 0;
  int32_t Line = 1;
  property_parse_error* Error;
  property* Templates;
  size_t Nodes = 0;

  // Past the end this gives -1, which no byte can equal because bytes are widened as unsigned
  // char. The loops below rely on it to stop.
  int At(size_t i) const { return i < Text.size() ? static_cast<unsigned char>(Text[i]) : -1; }
  bool StartsWith(size_t i, std::string_view s) const { return Text.substr(std::min(i, Text.size())).starts_with(s); }

  // Keeps only the first error, with its line. Scan goes on afterwards, so declarations further
  // down can still reach Templates.
  void Fail(const char* message) {
    if (Error->Message[0]) return;
    snprintf(Error->Message, sizeof Error->Message, "%s", message);
    Error->Line = Line;
    if (!FailSilently) {
      fprintf(stderr, "Property system error: %s\n", Error->Message);
      ASSERT(!"Error in property IO - please see stderr for error");
    }
  }

  // Keeps Line in step with Pos. Code that moves Pos directly does so only over characters already
  // known not to be line breaks.
  void Advance() {
    if (At(Pos) == '\n') ++Line;
    ++Pos;
  }

  // Blanks and comments inside a declaration ("/*" nests here).
  void SkipLayout() {
    for (;;) {
      int c = At(Pos);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        Advance();
      } else if (StartsWith(Pos, "//")) {
        while (At(Pos) != -1 && At(Pos) != '\n') Advance();
      } else if (StartsWith(Pos, "/*")) {
        SkipBlockComment();
      } else {
        return;
      }
    }
  }

  void SkipBlockComment() {
    int depth = 0;
    while (At(Pos) != -1) {
      if (StartsWith(Pos, "/*")) {
        ++depth;
        Pos += 2;
      } else if (StartsWith(Pos, "*/")) {
        Pos += 2;
        if (--depth == 0) return;
      } else {
        Advance();
      }
    }
  }

  static bool IsWordChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  // Gives an empty view, without moving past the character, when no word starts here. Enum depends
  // on this for a trailing comma.
  std::string_view Word() {
    SkipLayout();
    size_t start = Pos;
    while (IsWordChar(At(Pos))) ++Pos;
    return Text.substr(start, Pos - start);
  }

  void Scan() {
    bool line_blank = true;
    while (At(Pos) != -1) {
      int c = At(Pos);
      if (StartsWith(Pos, "//")) {
        while (At(Pos) != -1 && At(Pos) != '\n') ++Pos;
      } else if (StartsWith(Pos, "/*")) {
        SkipBlockComment();
      } else if (line_blank && StartsWith(Pos, "#define ")) {
        // The macro's own definition line, with its continuations.
        while (At(Pos) != -1 && !(At(Pos) == '\n' && At(Pos - 1) != '\\')) Advance();
      } else if (StartsWith(Pos, "PROP_STRUCT ")) {
        Pos += 12;
        Declaration();
        line_blank = false;
      } else {
        if (c == '\n') line_blank = true;
        else if (c != ' ' && c != '\t' && c != '\r') line_blank = false;
        Advance();
      }
    }
  }

  void Declaration() {
    // For "struct Point {" this reads "struct", then "Point", and leaves Pos on the brace.
    // Anything else between name and brace, such as a base class, is refused below.
    std::string keyword(Word());
    std::string name(Word());
    SkipLayout();
    if (At(Pos) == ';') return Fail("You cannot export an opaque type.");
    if (keyword == "typedef") return Fail("You cannot export typedefs.");
    if (At(Pos) != '{' || (keyword != "struct" && keyword != "class" && keyword != "enum"))
      return Fail("Unrecognized type requested for export.");
    ++Pos;
    if (keyword == "enum") return Enum(name);
    if (Nodes + 1 > MaxTemplateNodes) return Fail("Structure too large for export.");
    ++Nodes;
    // The record joins Templates before its members are read, so a bad member leaves it there with
    // the members read so far.
    property* record = CreateProperty(SubGroupProp, name.c_str(), Templates, false, nullptr);
    if (!record) return Fail("Unrecognized type requested for export.");
    for (;;) {
      SkipLayout();
      if (At(Pos) == -1) return;
      if (At(Pos) == '}') {
        ++Pos;
        return;
      }
      if (!Member(record)) return;
    }
  }

  // type name ";": the name is the last word, the type everything before it.
  bool Member(property* Record) {
    std::string text;
    for (;;) {
      SkipLayout();
      int c = At(Pos);
      if (c == -1 || c == '}') return Fail("Unrecognized type for structure member."), false;
      if (c == ';') {
        ++Pos;
        break;
      }
      if (c == '[') return Fail("You cannot export arrays."), false;
      if (!text.empty()) text += ' ';
      // Stopping at "/" lets SkipLayout see a comment that touches a word. A zero byte stops the
      // word too, because strchr matches its own terminator, and the Advance below then gets past
      // it.
      size_t start = Pos;
      while (At(Pos) != -1 && !strchr(" \t\r\n\v\f;[}/", At(Pos))) ++Pos;
      if (Pos == start) Advance();  // a lone "/" that opens no comment
      text.append(Text.substr(start, Pos - start));
    }
    size_t split = text.find_last_of(' ');
    if (split == std::string::npos) return Fail("Unrecognized type for structure member."), false;
    std::string type = text.substr(0, split), name = text.substr(split + 1);
    property_type value_type;
    bool plural;
    property* member = nullptr;
    // PropertyKeywordFromText ignores case, so the exact spelling is compared as well; a type that
    // differs only in case is looked up among the templates instead.
    if (PropertyKeywordFromText(type, &value_type, &plural) && !plural && value_type != SubGroupProp &&
        type == PropertyTypeKeyword(value_type, false)) {
      if (Nodes + 1 > MaxTemplateNodes) return Fail("Structure too large for export."), false;
      ++Nodes;
      member = CreateProperty(value_type, name.c_str(), Record, false, nullptr);
    } else {
      const property* Reference = IsIdentifier(type) ? FindSubPropertyByName(Templates, type.c_str()) : nullptr;
      // The record is already in Templates, so a member of its own type would find it; a record
      // cannot contain itself.
      if (!Reference || Reference == Record) return Fail("Unrecognized type for structure member."), false;
      if (!((GetPropertyType(Reference) == IntegerProp) || (GetPropertyType(Reference) == SubGroupProp))) {
        ASSERT((GetPropertyType(Reference) == IntegerProp) || (GetPropertyType(Reference) == SubGroupProp));
        return false;
      }
      const size_t added = CountNodes(Reference);
      if (Nodes + added > MaxTemplateNodes) return Fail("Structure too large for export."), false;
      if (Reference->Type == SubGroupProp && RecordDepth(Reference) + 1 > MaxRecordDepth)
        return Fail("Structure nested too deeply for export."), false;
      Nodes += added;
      // The children are cloned, so each member has its own copy and the reference stays whole for
      // later use.
      member = CreateProperty(Reference->Type, name.c_str(), Record, false, nullptr);
      if (member)
        for (const property* c = Reference->SubProperties.First; c; c = c->Next)
          MovePropertyToGroup(CloneProperty(c), member);
    }
    if (!member) return Fail("Unrecognized type for structure member."), false;
    return true;
  }

  void Enum(const std::string& Name) {
    property* node = CreateProperty(IntegerProp, Name.c_str(), Templates, false, nullptr);
    if (!node) return Fail("Unrecognized type requested for export.");
    // One below zero, so that a first enumerator without a value gets 0: "A, B = 5, C" gives 0, 5
    // and 6.
    int32_t value = -1;
    for (;;) {
      std::string_view enumerator = Word();
      SkipLayout();
      if (At(Pos) == '=') {
        ++Pos;
        size_t start = Pos;
        while (At(Pos) != -1 && !strchr(",}\r\n", At(Pos))) ++Pos;
        value = LeadingInteger(std::string(Text.substr(start, Pos - start)).c_str());
        SkipLayout();
      } else {
        value = int32_t(uint32_t(value) + 1u);  // past the largest int the numbering wraps, as a 32-bit count does
      }
      // An empty word, as after a trailing comma or in an empty body, adds no node.
      if (!enumerator.empty() && ++Nodes > MaxTemplateNodes) return Fail("Structure too large for export.");
      if (!enumerator.empty() && !CreateProperty(IntegerProp, std::string(enumerator).c_str(), node, false, nullptr))
        return Fail("Unrecognized type requested for export.");
      if (!enumerator.empty()) SetPropertyInt(node->SubProperties.Last, value);
      int c = At(Pos);
      if (c == -1) return;
      ++Pos;
      if (c == '}') return;
      if (c != ',') return Fail("Unrecognized type requested for export.");
    }
  }
};

}  // namespace

// Returns a group even after an error, and an empty one for null Text, so failure shows in the
// message and not in the result.
property* ParseHeaderTemplatesFromText(const char* Text, size_t Length, property_parse_error* Error) {
  property_parse_error own;
  property_parse_error* record = Error ? Error : &own;
  record->Line = 1;
  // Fail keeps a message that is already there, so one left from an earlier call would hide new
  // errors.
  record->Message[0] = 0;
  property* templates = CreateProperty(SubGroupProp, "Templates", nullptr, false, nullptr);
  header_scanner scanner{std::string_view(Text ? Text : "", Text ? Length : 0), 0, 1, record, templates};
  scanner.Scan();
  return templates;
}

property* ParseHeaderTemplates(FILE* File, property_parse_error* Error) {
  std::string text;
  char chunk[65536];
  size_t n;
  while (File && (n = fread(chunk, 1, sizeof chunk, File)) > 0) text.append(chunk, n);
  return ParseHeaderTemplatesFromText(text.data(), text.size(), Error);
}

// Null means that the file could not be opened, and Error is then left as it was.
property* LoadHeaderTemplates(const char* Filename, property_parse_error* Error) {
  FILE* file = Filename ? fopen(Filename, "rb") : nullptr;
  if (!file) return nullptr;
  property* templates = ParseHeaderTemplates(file, Error);
  fclose(file);
  return templates;
}

// Adds the outermost record's tail padding, which the walk leaves out. With a text of 32 bytes
// aligned to 8, a text and a float end at 36 and the record takes 40.
size_t StructToProperties(const property* Template, const void* Record, property* Target) {
  if (!Template) return 0;
  size_t size = CopyToProperties(Template, static_cast<const uint8_t*>(Record), Target);
  return AlignUp(size, MemberAlignment(Template));
}

// A null Source is accepted and gives every member the template's value, which fills a record with
// its defaults.
size_t PropertiesToStruct(const property* Template, property* Source, void* Record) {
  if (!Template) return 0;
  size_t size = CopyToStruct(Template, Source, static_cast<uint8_t*>(Record));
  return AlignUp(size, MemberAlignment(Template));
}
