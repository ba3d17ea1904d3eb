/*
 * Checks the loaders from the outside: which versions and opening bytes they accept, how deeply
 * XML may nest, how a file name selects binary or XML, and how the loading mode alters what is
 * read. Small valid bodies are built per kind and wrapped with magic and version, so that a test
 * can spoil one thing at a time. Kinds are named by a letter: s skeleton, a animation, m mesh, r
 * material. The loading mode and last error are shared by the process, so tests that depend on
 * them set or clear them first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sample_models.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/saver.h"
#include "skeletal/xmlsupport.h"
#include "support/test_fixture.h"

namespace {

// Called before a load so that an error left by an earlier case or test cannot satisfy the check
// that follows.
void ClearError() { RigError::setLastError(RigError::OK, "", -1); }

// Loads `bytes` as the given kind from memory; true when an object came back.
bool LoadAs(char kind, const std::string& bytes) {
  const void* p = bytes.data();
  auto n = static_cast<std::uint32_t>(bytes.size());
  switch (kind) {
    // The temporary pointer frees the loaded object at the end of the statement, so only whether
    // one came back survives.
    case 's': return std::unique_ptr<RigCoreSkeleton>(RigLoader::loadCoreSkeleton(p, n)) != nullptr;
    case 'a': return std::unique_ptr<RigCoreAnimation>(RigLoader::loadCoreAnimation(p, n)) != nullptr;
    case 'm': return std::unique_ptr<RigCoreMesh>(RigLoader::loadCoreMesh(p, n)) != nullptr;
    default: return std::unique_ptr<RigCoreMaterial>(RigLoader::loadCoreMaterial(p, n)) != nullptr;
  }
}

// Smallest valid body of each kind after magic and version.
std::string Body(char kind, int version) {
  Bytes b;
  switch (kind) {
    case 's':
      // One bone without a parent (-1) and without children (0).
      b.i(1).str("root").vec(0, 0, 0).quat(0, 0, 0, 1).vec(0, 0, 0).quat(0, 0, 0, 1).i(-1).i(0);
      break;
    case 'a':
      // Duration 1, one track on bone 0, one key. Version-dependent fields go in between and
      // after, in reading order.
      b.f(1.0f).i(1).i(0).i(1);
      if (version >= 1002) b.str("");
      b.f(0).vec(0, 0, 0).quat(0, 0, 0, 1);
      // No strings, an empty string block and no events.
      if (version >= 1001) b.i(0).i(0).i(0);
      break;
    case 'm':
      // No submeshes and, from version 1001, no hardpoints.
      b.i(0);
      if (version >= 1001) b.i(0);
      break;
    default:
      // Twelve colour bytes make three four-byte colours; the shininess and a map count of zero
      // follow.
      b.raw(std::string(12, '\x01')).f(1).i(0);
  }
  return b.s;
}

std::string File(char kind, int version) {
  // Copying four characters from a three-letter literal includes its terminating NUL, which is
  // part of the magic.
  const char* magic = kind == 's' ? "CSF" : kind == 'a' ? "CAF" : kind == 'm' ? "CMF" : "CRF";
  return Bytes().raw(std::string(magic, 4)).i(version).raw(Body(kind, version)).s;
}

TEST(RigLoaderFront, VersionTable) {
  // The upper limit differs by kind: 1000 for skeletons and materials, 1001 for meshes and 1002
  // for animations. The body is built to suit the version asked for, and the error code confirms
  // that the version was the reason for a refusal.
  struct Case {
    char kind;
    int version;
    bool accepted;
  } cases[] = {
      {'s', 698, false}, {'s', 699, true},  {'s', 1000, true},  {'s', 1001, false},
      {'r', 698, false}, {'r', 1000, true}, {'r', 1001, false}, {'a', 1001, true},
      {'a', 1002, true}, {'m', 1001, true}, {'m', 1002, false}, {'s', 1003, false},
      {'a', 1003, false}, {'m', 1003, false}, {'r', 1003, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " " + std::to_string(c.version));
    ClearError();
    EXPECT_EQ(LoadAs(c.kind, File(c.kind, c.version)), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(RigError::getLastErrorCode(), RigError::INCOMPATIBLE_FILE_VERSION);
    }
  }
}

std::string Nested(int levels, const char* level = "<a>", const char* root = "<MESH>") {
  // The tags are never closed, so the depth grows with each level. A refusal may therefore come
  // from the depth or from the missing end tags; what the 300000-level cases demand is an ordinary
  // error instead of a stack overflow.
  std::string s = root;
  for (int i = 0; i < levels; ++i) s += level;
  return s;
}

TEST(RigLoaderFront, MarkerAndMagic) {
  const std::string material = "<MATERIAL><AMBIENT>1 2 3 4</AMBIENT><DIFFUSE>1 2 3 4</DIFFUSE>"
                               "<SPECULAR>1 2 3 4</SPECULAR><SHININESS>5</SHININESS></MATERIAL>";
  std::string lower = material;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The code column decides both outcomes: OK means an object must come back. Data in memory has
  // no file name, so where the error carries a text it is "<datasource>". From memory the form is
  // judged by the very first bytes, which is why a line break in front of valid XML is refused;
  // the marker itself matches in any letter case.
  struct Case {
    const char* what;
    char kind;
    std::string bytes;
    int code;  // OK when it loads
    const char* text;
  } cases[] = {
      {"xml material", 'r', material, RigError::OK, ""},
      {"lower-case names", 'r', lower, RigError::OK, ""},
      {"line break before the root", 'r', "\n" + material, RigError::INVALID_FILE_FORMAT, "<datasource>"},
      {"mixed-case skeleton marker", 's', "<sKeLeToN/>", RigError::OK, ""},
      {"marker but no document", 's', "<SKELETON", RigError::INVALID_FILE_FORMAT, "<datasource>"},
      {"magic without its NUL", 's', "CSF\x01" + Body('s', 1000), RigError::INVALID_FILE_FORMAT, "<datasource>"},
      {"fewer than four bytes", 'a', "CA", RigError::INVALID_FILE_FORMAT, ""},
      {"another kind's magic", 'm', File('a', 1002), RigError::INVALID_FILE_FORMAT, "<datasource>"},
      {"nesting deep enough to exhaust a recursive parser", 'm', Nested(300000),
       RigError::INVALID_FILE_FORMAT, "<datasource>"},
      // "/>" closes only the tag it ends; in text or an attribute value it closes nothing.
      {"deep nesting with \"/>\" as text", 'r', Nested(300000, "<a>/>", "<MATERIAL>"),
       RigError::INVALID_FILE_FORMAT, "<datasource>"},
      {"deep nesting with \"/>\" in values", 'r', Nested(300000, "<a x=\"/>\" y='</'>", "<MATERIAL>"),
       RigError::INVALID_FILE_FORMAT, "<datasource>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearError();
    EXPECT_EQ(LoadAs(c.kind, c.bytes), c.code == RigError::OK);
    EXPECT_EQ(RigError::getLastErrorCode(), c.code);
    if (c.code != RigError::OK) {
      EXPECT_EQ(RigError::getLastErrorText(), c.text);
    }
  }
}

// The nesting count must read the text as the XML parser does: never below the depth the
// parser's recursion would reach, and not fooled by markup-like text inside values, comments,
// CDATA and the declaration. Limit 3 here.
TEST(RigXmlNesting, CountsTheDepthTheParserReaches) {
  // A row is within the limit when no more than three elements are open at once. Siblings that
  // close themselves do not add up, so five empty elements pass. A comment hiding the end tags
  // leaves a, b and c open, so d is the fourth. If the "<!--" quoted in the declaration were taken
  // as a comment, the four real tags after it would be skipped. The processing instruction ends at
  // the ">" of "<a>", leaving b, c, d and e to count as four.
  struct Case {
    const char* what;
    const char* text;
    bool within;
  } cases[] = {
      {"three levels", "<a><b><c></c></b></a>", true},
      {"four levels", "<a><b><c><d>", false},
      {"empty elements open nothing", "<a/><b /><c x='1'/><d/><e/>", true},
      {"\"/>\" in text closes nothing", "<a>/><b>/><c>/><d>", false},
      {"\"/>\" in quoted values closes nothing", "<a x=\"/>\"><b y='/>'><c z=\"/>\"><d>", false},
      {"\"</\" in a value ends nothing", "<a x=\"</\"><b x=\"</\"><c x=\"</\"><d>", false},
      {"'>' in a value does not end the tag", "<a x=\">\"/><b x='>'/><c/><d/>", true},
      {"tags inside a comment", "<a><!-- <b><c><d> --></a>", true},
      {"tags inside CDATA", "<a><![CDATA[<b><c><d>]]></a>", true},
      {"a comment hides the end tags", "<a><b><c><!-- </c></b></a> --><d>", false},
      {"escaped markup is text", "<a>&lt;b>&#60;c>&lt;d></a>", true},
      {"quoted declaration value", "<?xml version=\"<a><b><c><d>\"?><r/>", true},
      {"comment start quoted in the declaration", "<?xml version=\"x><!--\"?><a><b><c><d>-->", false},
      // The parser ends such a node at its first ">", so the tags after it are real.
      {"processing instruction", "<?pi <a><b><c><d><e>?><r/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rig_xml::NestingWithin(c.text, 3), c.within);
  }
}

TEST(RigLoaderFront, MaterialBytesAndStrings) {
  Bytes b;
  // The explicit length keeps the zero bytes. Each colour takes four bytes in turn, so ambient
  // ends in alpha 0 and diffuse is FF 00 7F 80, that is red 255 and alpha 128. Reading the bytes
  // as signed would give -1 and -128.
  b.raw(std::string("CRF\0", 4)).i(1000).raw(std::string("\x01\x02\x03\x00\xFF\x00\x7F\x80\x00\x00\x00\x00", 12));
  // The second name is written by hand with length 2 so that its zero byte counts as part of the
  // text; the loader must keep it.
  b.f(12.5f).i(2).str("a.png").raw(Bytes().i(2).s + std::string("b\0", 2));
  std::unique_ptr<RigCoreMaterial> m(RigLoader::loadCoreMaterial(b.s.data(), static_cast<std::uint32_t>(b.s.size())));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getAmbientColor().alpha, 0);
  EXPECT_EQ(m->getDiffuseColor().red, 255);
  EXPECT_EQ(m->getDiffuseColor().alpha, 128);
  EXPECT_EQ(m->getShininess(), 12.5f);
  EXPECT_EQ(m->getMap(1).strFilename, std::string("b\0", 2));
}

class RigLoaderFiles : public VqTest {};

TEST_F(RigLoaderFiles, NameEndingPicksTheForm) {
  auto s = SampleSkeleton();
  ASSERT_TRUE(RigSaver::saveCoreSkeleton(DataPath("a.XsF"), s.get()));
  EXPECT_EQ(ReadFile(DataPath("a.XsF")).substr(0, 4), "<SKE");
  // The decision rests on the final ending, in any letter case: ".xsf" in the middle of the name
  // does not count, and the file comes out binary.
  ASSERT_TRUE(RigSaver::saveCoreSkeleton(DataPath("a.xsf.bak"), s.get()));
  EXPECT_EQ(ReadFile(DataPath("a.xsf.bak")).substr(0, 3), "CSF");
  std::unique_ptr<RigCoreSkeleton> back(RigLoader::loadCoreSkeleton(DataPath("a.XsF")));
  EXPECT_NE(back, nullptr);
  // A file-name XML load accepts what the data-source path would not: white space in front.
  ASSERT_TRUE(WriteFile(DataPath("b.xsf"), "  \n" + ReadFile(DataPath("a.XsF"))));
  back.reset(RigLoader::loadCoreSkeleton(DataPath("b.xsf")));
  EXPECT_NE(back, nullptr);

  ClearError();
  EXPECT_EQ(RigLoader::loadCoreSkeleton(DataPath("none.xsf")), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_NOT_FOUND);
  // For a load by name the error text is the path, unlike the placeholder used for memory.
  EXPECT_EQ(RigError::getLastErrorText(), DataPath("none.xsf"));
  EXPECT_EQ(RigLoader::loadCoreMesh(DataPath("none.cmf")), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_NOT_FOUND);
}

TEST(RigLoaderFront, LoadingModeTurnsRootsAndFlipsV) {
  std::string skeleton_bytes, mesh_bytes;
  {
    Bytes b;
    // The root bone lies on the x axis, so a quarter turn about x changes its rotation but leaves
    // its translation at (1, 0, 0).
    b.raw(std::string("CSF\0", 4)).i(1000).i(1).str("r").vec(1, 0, 0).quat(0, 0, 0, 1).vec(0, 0, 0);
    b.quat(0, 0, 0, 1).i(-1).i(0);
    skeleton_bytes = b.s;
    Bytes c;
    // One submesh with one vertex, no faces and one texture map, so a single u, v pair sits inside
    // the vertex record.
    c.raw(std::string("CMF\0", 4)).i(1000).i(1).i(0).i(1).i(0).i(0).i(0).i(1);
    c.vec(0, 0, 0).vec(0, 0, 1).i(-1).i(0).f(0.25f).f(0.25f).i(0);
    mesh_bytes = c.s;
  }
  // The mode is a set of bits that affects later loads throughout the process, so one setting
  // covers both files.
  RigLoader::setLoadingMode(RigLoader::LOADING_MODE_ROTATE_ROOT_X | RigLoader::LOADING_MODE_FLIP_V);
  std::unique_ptr<RigCoreSkeleton> rs(
      RigLoader::loadCoreSkeleton(skeleton_bytes.data(), static_cast<std::uint32_t>(skeleton_bytes.size())));
  std::unique_ptr<RigCoreMesh> rm(
      RigLoader::loadCoreMesh(mesh_bytes.data(), static_cast<std::uint32_t>(mesh_bytes.size())));
  // Reset before the assertions, because a failed ASSERT leaves the test at once and the mode
  // would carry over into others.
  RigLoader::setLoadingMode(0);
  ASSERT_NE(rs, nullptr);
  ASSERT_NE(rm, nullptr);
  // A quarter turn has the sine of half its angle, 45 degrees, as its x part: 0.7071.
  EXPECT_NEAR(rs->getCoreBone(0)->getRotation().x, 0.70710677f, 1e-7f);
  EXPECT_NEAR(rs->getCoreBone(0)->getTranslation().x, 1.0f, 1e-6f);
  EXPECT_EQ(rm->getCoreSubmesh(0)->getVectorVectorTextureCoordinate()[0][0].v, 0.75f);
}

// Texts are bytes: a byte-order mark, a declaration naming UTF-8 and bytes above 0x7F change
// nothing, and a multi-byte lead is read as one byte, never as a reason to step over a closing
// quote (which would hide the nesting that follows from the depth count) or past the end.
TEST_F(RigLoaderFiles, XmlTextIsReadByteWise) {
  // The root element is left open so that each row can finish it or break it. The map name holds a
  // two-byte UTF-8 character and 0xFF, which never occurs in valid UTF-8.
  const std::string body = "<MATERIAL><AMBIENT>1 2 3 4</AMBIENT><DIFFUSE>1 2 3 4</DIFFUSE>"
                           "<SPECULAR>1 2 3 4</SPECULAR><SHININESS>5</SHININESS><MAP>caf\xC3\xA9 \xFF.png</MAP>";
  // 0xF0 announces a four-byte sequence in UTF-8. A reader that trusted it would step past the end
  // of the cut text, or past the closing quote. In the last row, missing that quote would shift
  // what counts as quoted, and the "<!--" could then hide 300000 open tags.
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  } cases[] = {
      {"plain", body + "</MATERIAL>", true},
      {"mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body + "</MATERIAL>", true},
      {"cut after a lead byte", "<?xml version=\"1.0\"?>" + body + "<MAP>\xF0", false},
      {"lead byte before a closing quote", "<?xml version=\"1.0\"?><MATERIAL x=\"\xF0\">", false},
      {"nesting behind a lead byte and a comment start",
       Nested(300000, "<a>", "<?xml version=\"1.0\"?><MATERIAL x=\"\xF0\"><!--\">") + "-->", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = DataPath("bytes.xrf");
    ASSERT_TRUE(WriteFile(path, c.text));
    std::unique_ptr<RigCoreMaterial> m(RigLoader::loadCoreMaterial(path));
    ASSERT_EQ(m != nullptr, c.loads);
    if (m) {
      EXPECT_EQ(m->getMap(0).strFilename, "caf\xC3\xA9 \xFF.png");
    }
  }
}

// Every reader applies the loading mode, binary and XML alike: root bones and the keyframes of
// tracks on a root of the skeleton passed in get the quarter turn about x (which takes y to -z in
// the library's convention), other bones and tracks keep theirs, and every v becomes 1 - v.
TEST_F(RigLoaderFiles, LoadingModeInEveryReader) {
  // Restores the mode when it goes out of scope, including when an ASSERT returns from the middle
  // of the loop body.
  struct ModeGuard {
    ModeGuard() { RigLoader::setLoadingMode(RigLoader::LOADING_MODE_ROTATE_ROOT_X | RigLoader::LOADING_MODE_FLIP_V); }
    ~ModeGuard() { RigLoader::setLoadingMode(0); }
  };
  const RigQuaternion quarter_x(0.70710677f, 0, 0, 0.70710677f);
  RigCoreSkeleton skeleton;
  for (int i = 0; i < 2; ++i) {
    RigCoreBone* b = new RigCoreBone(i == 0 ? "root" : "child");
    b->setCoreSkeleton(&skeleton);
    // Gives the root parent -1 and the child parent 0.
    b->setParentId(i - 1);
    b->setTranslation({0, 1, 0});
    skeleton.addCoreBone(b);
  }
  skeleton.getCoreBone(0)->addChildId(1);
  RigCoreAnimation animation;
  animation.setDuration(1);
  // One track per bone with identical keys, so any difference after loading comes from the bone's
  // place in the skeleton.
  for (int bone = 0; bone < 2; ++bone) {
    RigCoreTrack* t = new RigCoreTrack;
    t->setCoreBoneId(bone);
    RigCoreKeyframe* k = new RigCoreKeyframe;
    k->setTranslation({0, 1, 0});
    t->addCoreKeyframe(k);
    animation.addCoreTrack(t);
  }
  RigCoreMesh mesh;
  RigCoreSubmesh* sub = new RigCoreSubmesh;
  sub->reserve(1, 1, 0, 0);
  sub->setVertex(0, RigCoreSubmesh::Vertex{});
  sub->setTextureCoordinate(0, 0, {0.25f, 0.25f});
  mesh.addCoreSubmesh(sub);

  // The letter completes the endings csf, caf, cmf or xsf, xaf, xmf, so the same objects pass
  // through the binary and then the XML form.
  for (const char* form : {"c", "x"}) {
    SCOPED_TRACE(form);
    const std::string s = DataPath(std::string("s.") + form + "sf"), a = DataPath(std::string("a.") + form + "af"),
                      m = DataPath(std::string("m.") + form + "mf");
    ASSERT_TRUE(RigSaver::saveCoreSkeleton(s, &skeleton));
    ASSERT_TRUE(RigSaver::saveCoreAnimation(a, &animation));
    ASSERT_TRUE(RigSaver::saveCoreMesh(m, &mesh));
    // Created after saving, so the files hold unturned data, and destroyed at the end of each
    // pass, so the second form is saved with the mode off as well.
    ModeGuard mode;
    std::unique_ptr<RigCoreSkeleton> ls(RigLoader::loadCoreSkeleton(s));
    ASSERT_NE(ls, nullptr);
    ExpectSame(ls->getCoreBone(0)->getRotation(), quarter_x);
    EXPECT_NEAR(ls->getCoreBone(0)->getTranslation().y, 0.0f, 1e-6f);
    // The turn takes the root's (0, 1, 0) to (0, 0, -1). The child's own values stay as they were.
    EXPECT_NEAR(ls->getCoreBone(0)->getTranslation().z, -1.0f, 1e-6f);
    ExpectSame(ls->getCoreBone(1)->getTranslation(), RigVector(0, 1, 0));
    ExpectSame(ls->getCoreBone(1)->getRotation(), RigQuaternion());

    std::unique_ptr<RigCoreAnimation> turned(RigLoader::loadCoreAnimation(a, ls.get()));
    // Without a skeleton the loader cannot tell which track is on a root, so neither track is
    // turned.
    std::unique_ptr<RigCoreAnimation> plain(RigLoader::loadCoreAnimation(a));
    ASSERT_NE(turned, nullptr);
    ASSERT_NE(plain, nullptr);
    // The front track is bone 0 and the back one bone 1, the order in which they were added before
    // saving.
    const RigCoreKeyframe* root_key = turned->getListCoreTrack().front()->getCoreKeyframe(0);
    ExpectSame(root_key->getRotation(), quarter_x);
    EXPECT_NEAR(root_key->getTranslation().z, -1.0f, 1e-6f);
    ExpectSame(turned->getListCoreTrack().back()->getCoreKeyframe(0)->getTranslation(), RigVector(0, 1, 0));
    for (const RigCoreTrack* t : plain->getListCoreTrack()) {
      ExpectSame(t->getCoreKeyframe(0)->getTranslation(), RigVector(0, 1, 0));
      ExpectSame(t->getCoreKeyframe(0)->getRotation(), RigQuaternion());
    }

    std::unique_ptr<RigCoreMesh> lm(RigLoader::loadCoreMesh(m));
    ASSERT_NE(lm, nullptr);
    EXPECT_EQ(lm->getCoreSubmesh(0)->getVectorVectorTextureCoordinate()[0][0].u, 0.25f);
    // Only v is flipped: 1 - 0.25 = 0.75, while u stays 0.25.
    EXPECT_EQ(lm->getCoreSubmesh(0)->getVectorVectorTextureCoordinate()[0][0].v, 0.75f);
  }
}

}  // namespace
