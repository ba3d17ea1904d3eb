// Reader and writer of the property text format. The reader works on a byte range that need not
// be zero-terminated (package buffers are not): every look at the input is bounded by End.
#include "property/property_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/double_text.h"
#include "base/log.h"
#include "property/property_internal.h"

namespace {

// Token kinds; keywords take 0-19 in this order (plural forms first).
enum token_kind : int {
  TOKEN_END = 20,
  TOKEN_LBRACKET = 21,
  TOKEN_RBRACKET = 22,
  TOKEN_LPAREN = 23,
  TOKEN_RPAREN = 24,
  TOKEN_LBRACE = 25,
  TOKEN_RBRACE = 26,
  TOKEN_COMMA = 27,
  TOKEN_EQUALS = 28,
  TOKEN_IDENTIFIER = 29,
  TOKEN_FLOAT = 30,
  TOKEN_INTEGER = 31,
  TOKEN_STRING = 32,
  TOKEN_UNRECOGNIZED = 33,
};

const property_type KeywordTypes[10] = {IntegerProp, FloatProp,   StringProp,  Vector2Prop, Vector3Prop,
                                        Vector4Prop, Matrix2Prop, Matrix3Prop, Matrix4Prop, SubGroupProp};

int KeywordKind(property_type Type, bool Array) {
  for (int i = 0; i < 10; ++i)
    if (KeywordTypes[i] == Type) return Array ? i : i + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

struct reader {
  reader(const char* text, size_t length, property_parse_error* error)
      : Start(text), Stream(text), End(text + length), Error(error) {}

  const char* Start;
  const char* Stream;
  const char* End;
  int Kind = TOKEN_END;
  std::string_view Text;    // the current token's text
  std::string StringValue;  // decoded text of a string token
  std::string Scratch;      // zero-terminated copy of a number for the converters
  int32_t Line = 1;
  int Depth = 0;
  property_parse_error* Error;

  int Peek(size_t ahead = 0) const {
    return Stream + ahead < End ? static_cast<unsigned char>(Stream[ahead]) : -1;
  }

  void Fail(const char* format, std::string_view token) {
    if (Error->Message[0]) return;
    std::string message;
    const char* s = strstr(format, "%s");
    if (s) {
      message.assign(format, s);
      message.append(token);
      message.append(s + 2);
    } else {
      message = format;
    }
    size_t n = std::min(message.size(), sizeof Error->Message - 1);
    memcpy(Error->Message, message.data(), n);
    Error->Message[n] = 0;
    Error->Line = Line;
    if (!FailSilently) {
      fprintf(stderr, "Property system error: %s\n", Error->Message);
      ASSERT(!"Error in property IO - please see stderr for error");
    }
  }
  bool Failed() const { return Error->Message[0] != 0; }

  void CountLineBreak() {
    int c = Peek();
    ++Stream;
    ++Line;
    int other = c == '\n' ? '\r' : '\n';
    if (Peek() == other) ++Stream;
  }

  // Blanks, line breaks and comments. An unclosed "/*" runs to the end of the input.
  void SkipLayout() {
    for (;;) {
      int c = Peek();
      if (c == ' ' || c == '\t') {
        ++Stream;
      } else if (c == '\n' || c == '\r') {
        CountLineBreak();
      } else if (c == '/' && Peek(1) == '/') {
        Stream += 2;
        for (c = Peek(); c != -1 && c != '\n' && c != '\r' && c != 0; c = Peek()) ++Stream;
        if (c == 0) ++Stream;
      } else if (c == '/' && Peek(1) == '*') {
        Stream += 2;
        for (;;) {
          c = Peek();
          if (c == -1) break;
          if (c == 0) {
            ++Stream;
            break;
          }
          if (c == '*' && Peek(1) == '/') {
            Stream += 2;
            break;
          }
          if (c == '\n' || c == '\r') CountLineBreak();
          else ++Stream;
        }
      } else {
        return;
      }
    }
  }

  void SetToken(int kind, const char* from) {
    Kind = kind;
    Text = std::string_view(from, size_t(Stream - from));
    if (Text.size() >= parse_context::TOKEN_BUFFER_LENGTH) TooLong(from);
  }

  // A token that cannot be held is refused as unrecognised, never cut silently.
  void TooLong(const char* from) { Unrecognized(std::string_view(from, 32)); }

  void Next() {
    SkipLayout();
    const char* from = Stream;
    int c = Peek();
    if (c == -1) {
      Kind = TOKEN_END;
      Text = {};
      return;
    }
    if (IsIdentifierStart(char(c))) {
      ++Stream;
      while (Stream < End && (IsIdentifierStart(*Stream) || IsDigit(*Stream))) ++Stream;
      SetToken(TOKEN_IDENTIFIER, from);
      property_type type;
      bool array;
      if (Kind == TOKEN_IDENTIFIER && Text.size() <= 11 && PropertyKeywordFromText(Text, &type, &array))
        Kind = KeywordKind(type, array);
      return;
    }
    if (IsDigit(char(c)) || c == '-') {
      ++Stream;
      while (Stream < End && IsDigit(*Stream)) ++Stream;
      int kind = TOKEN_INTEGER;
      if (c != '-' || Stream - from > 1) {
        if (Peek() == '.') {
          kind = TOKEN_FLOAT;
          ++Stream;
          while (Stream < End && IsDigit(*Stream)) ++Stream;
          if (Peek() == 'e') {
            ++Stream;
            if (Peek() == '-' || Peek() == '+') ++Stream;
            while (Stream < End && IsDigit(*Stream)) ++Stream;
          }
        }
      }
      SetToken(kind, from);
      return;
    }
    if (c == '"') {
      ReadString();
      return;
    }
    ++Stream;
    switch (c) {
      case '[': SetToken(TOKEN_LBRACKET, from); return;
      case ']': SetToken(TOKEN_RBRACKET, from); return;
      case '(': SetToken(TOKEN_LPAREN, from); return;
      case ')': SetToken(TOKEN_RPAREN, from); return;
      case '{': SetToken(TOKEN_LBRACE, from); return;
      case '}': SetToken(TOKEN_RBRACE, from); return;
      case ',': SetToken(TOKEN_COMMA, from); return;
      case '=': SetToken(TOKEN_EQUALS, from); return;
    }
    Unrecognized({});
  }

  // The tokenizer reports an unrecognised token as soon as it meets it.
  void Unrecognized(std::string_view text) {
    Kind = TOKEN_UNRECOGNIZED;
    Text = text;
    Fail("Unrecognized token %s", Text);
  }

  // Runs to the next unescaped quote. The end of the input or a zero byte inside the string
  // makes it unrecognised: a value cut there would not be the one that was meant.
  void ReadString() {
    ++Stream;
    StringValue.clear();
    for (;;) {
      int c = Peek();
      if (c == -1 || c == 0) {
        Unrecognized({});
        return;
      }
      ++Stream;
      if (c == '"') break;
      if (c == '\\') {
        c = Peek();
        if (c == -1) continue;  // met as the end above
        ++Stream;
        if (c == 'n') c = '\n';
        else if (c == 'r') c = '\r';
        else if (c == 0) {
          Unrecognized({});
          return;
        }
      }
      if (StringValue.size() + 1 >= parse_context::TOKEN_BUFFER_LENGTH) {
        Unrecognized(std::string_view(StringValue.data(), 32));
        return;
      }
      StringValue += char(c);
    }
    Kind = TOKEN_STRING;
    Text = StringValue;
  }

  bool IsKeyword() const { return Kind >= 0 && Kind < 20; }
  bool IsNumber() const { return Kind == TOKEN_INTEGER || Kind == TOKEN_FLOAT; }

  void Unexpected() { Fail("Unexpected token %s", Text); }

  int32_t IntegerValue() const {
    int64_t value = 0;
    size_t i = Text[0] == '-' ? 1 : 0;
    for (; i < Text.size(); ++i)
      if (value <= int64_t(INT32_MAX) + 1) value = value * 10 + (Text[i] - '0');
    if (Text[0] == '-') value = -value;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  }

  float FloatValue() {
    Scratch.assign(Text);
    return RoundToFloat(StringToDouble(Scratch.c_str(), nullptr));
  }

  property* Declaration(property* Parent);
  void GroupValue(property* Group);
};

void reader::GroupValue(property* Group) {
  if (Kind != TOKEN_LBRACE) {
    Unexpected();
    return;
  }
  if (Depth >= parse_context::MAX_GROUP_DEPTH) {
    Fail("Groups nested deeper than 256 levels at token %s", Text);
    return;
  }
  ++Depth;
  Next();
  while (!Failed() && Kind != TOKEN_RBRACE) Declaration(Group);
  if (!Failed() && Kind == TOKEN_RBRACE) Next();
  --Depth;
}

property* reader::Declaration(property* Parent) {
  if (Failed()) return nullptr;
  if (!IsKeyword()) {
    Fail("Unexpected token at file scope", Text);
    return nullptr;
  }
  bool array = Kind < 10;
  property_type type = KeywordTypes[Kind % 10];
  Next();
  if (Kind != TOKEN_IDENTIFIER) return nullptr;
  property* node = CreateProperty(type, std::string(Text).c_str(), Parent, false, nullptr);
  Next();
  if (Kind != TOKEN_EQUALS) {
    Unexpected();
    node->Array = array;
    return node;
  }
  Next();
  switch (type) {
    case SubGroupProp: GroupValue(node); break;
    case IntegerProp:
      if (Kind != TOKEN_INTEGER) Unexpected();
      else {
        node->IntValue = IntegerValue();
        Next();
      }
      break;
    case FloatProp:
      if (!IsNumber()) Unexpected();
      else {
        node->FloatValue = FloatValue();
        Next();
      }
      break;
    case StringProp:
      if (Kind == TOKEN_IDENTIFIER) {
        node->StringValue.assign(Text);
        Next();
      } else if (Kind == TOKEN_STRING) {
        while (Kind == TOKEN_STRING) {
          node->StringValue.append(Text);
          Next();
        }
      } else {
        Unexpected();
      }
      break;
    default: {
      int n = PropertyComponentCount(type);
      for (int i = 0; i < n; ++i) {
        if (!IsNumber()) {
          Unexpected();
          break;
        }
        node->Floats[i] = FloatValue();
        Next();
      }
    }
  }
  node->Array = array;
  return node;
}

// Floats are written so that the reader takes them back unchanged: an exponent form needs a
// "." to be one number token ("1e+06" would read as 1 followed by a stray name), and the
// non-finite values, which the format has no words for, are written as numbers too.
void AppendWrittenFloat(std::string& Out, float Value) {
  if (std::isnan(Value)) {
    Out += '0';
    return;
  }
  if (std::isinf(Value)) {
    Out += Value < 0 ? "-1.0e+39" : "1.0e+39";
    return;
  }
  char text[DOUBLE_TEXT_LENGTH];
  DoubleToShortestString(text, double(Value));
  char* e = strchr(text, 'e');
  if (e && !strchr(text, '.')) {
    Out.append(text, e);
    Out += ".0";
    Out += e;
  } else {
    Out += text;
  }
}

}  // namespace

property* ParseProperties(const char* Text, property_parse_error* Error, int64_t Length) {
  property_parse_error own;
  property_parse_error* record = Error ? Error : &own;
  record->Line = 1;
  record->Message[0] = 0;
  if (!Text) return nullptr;
  size_t length = Length < 0 ? strlen(Text) : size_t(Length);
  reader r(Text, length, record);
  r.Next();
  property* root = r.Declaration(nullptr);
  if (!Error && own.Message[0]) {
    LogPrintf(0, "Property text, line %d: %s\n", own.Line, own.Message);
    struct {
      property_parse_error* Error;
    } Context{&own};
    ASSERT(Context.Error->Message[0] == 0);
  }
  return root;
}

void WriteProperty(std::string& Out, const property* Property, int Level) {
  if (!Property) return;
  const char* TypeName = GetPropertyTypeName(Property);
  if (!TypeName) {
    ASSERT(TypeName);
    ASSERT_FAILED("Unrecognized property type in WriteProperty");
    return;
  }
  // Such a node could only have been named by writing Name directly; written, it would not read
  // back and would take every following declaration with it.
  if (!IsValidPropertyName(Property->Name.c_str())) {
    ASSERT_FAILED("Property name \"%s\" cannot be written", Property->Name.c_str());
    return;
  }
  // The reader refuses a group deeper than its limit, and with it the whole rest of the file; a
  // tree that deep is cut here at the same limit, so what is written always reads back.
  if (Property->Type == SubGroupProp && Level >= parse_context::MAX_GROUP_DEPTH) {
    LogPrintf(0, "Group \"%s\" not written: nested deeper than %d levels\n", Property->Name.c_str(),
              parse_context::MAX_GROUP_DEPTH);
    return;
  }
  Out.append(size_t(Level), '\t');
  Out += TypeName;
  Out += ' ';
  Out += Property->Name;
  switch (Property->Type) {
    case SubGroupProp:
      Out += " =\n";
      Out.append(size_t(Level), '\t');
      Out += "{\n";
      for (const property* child = Property->SubProperties.First; child; child = child->Next)
        WriteProperty(Out, child, Level + 1);
      Out.append(size_t(Level), '\t');
      Out += "}\n";
      return;
    case IntegerProp: {
      Out += " = ";
      char digits[16];
      Out.append(digits, std::to_chars(digits, digits + sizeof digits, Property->IntValue).ptr);
      break;
    }
    case FloatProp:
      Out += " = ";
      AppendWrittenFloat(Out, Property->FloatValue);
      break;
    case StringProp:
      Out += " = \"";
      for (char c : Property->StringValue) {
        if (c == '\n') Out += "\\n";
        else if (c == '\r') Out += "\\r";
        else if (c == '"' || c == '\\') {
          Out += '\\';
          Out += c;
        } else if (c == 0) {
          break;  // a text ends at its first zero byte, as every reader of it sees it
        } else {
          Out += c;
        }
      }
      Out += '"';
      break;
    default: {
      Out += " = ";
      int n = PropertyComponentCount(Property->Type);
      for (int i = 0; i < n; ++i) {
        if (i) Out += ' ';
        AppendWrittenFloat(Out, Property->Floats[i]);
      }
    }
  }
  Out += '\n';
}

std::string WritePropertiesToString(const property* Root) {
  std::string out;
  if (!Root) return out;
  out.reserve(4096);
  WriteProperty(out, Root, 0);
  return out;
}

void ParseStringIntoProperty(property* Property, const char* Text) {
  if (!Property || !Text) return;
  switch (Property->Type) {
    case SubGroupProp: return;
    case IntegerProp: Property->IntValue = LeadingInteger(Text); return;
    case FloatProp: Property->FloatValue = RoundToFloat(StringToDouble(Text, nullptr)); return;
    case StringProp: Property->StringValue = Text; return;
    default: {
      int n = PropertyComponentCount(Property->Type);
      const char* p = Text;
      for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        double value = StringToDouble(p, &end);
        if (end == p) {
          fprintf(stderr, "ParseStringIntoProperty: can't parse %d floats from \"%s\"\n", n, Text);
          value = 0;
        }
        Property->Floats[i] = RoundToFloat(value);
        p = end;
      }
    }
  }
}
