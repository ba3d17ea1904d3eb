/*
 * Feeds damaged skeleton, animation, mesh and material data to the loaders and checks that they
 * return null, in most tables with the expected error code. Input comes from three sources: files
 * written by the saver and then cut or patched, mesh bytes assembled by hand, and XML text written
 * out in the cases. In the fixture, one-letter kinds (s, a, m, and r for material) choose both the
 * writer and the loader, so one table can mix them. The last error persists between calls, so
 * tables that compare codes reset it before each load. A few cases must load, which marks how
 * lenient the XML reader is.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sample_models.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/saver.h"
#include "support/test_fixture.h"

namespace {

using LoadFn = std::function<bool(const std::string&)>;

// Turns a loader into a yes-or-no function. The unique_ptr takes ownership of whatever was loaded
// and deletes it on return, so repeated successful loads do not pile up. Only the function pointer
// is captured, which keeps the result valid after this call ends.
template <typename T>
LoadFn Loader(T* (*load)(const void*, std::uint32_t)) {
  return [load](const std::string& b) {
    std::unique_ptr<T> p(load(b.data(), static_cast<std::uint32_t>(b.size())));
    return p != nullptr;
  };
}

// loadCoreAnimation can also be given a skeleton, so it is called from a lambda with two arguments
// instead of being passed to Loader as a pointer. Without the skeleton, track bone ids have no
// upper bound to be checked against here.
LoadFn AnimationLoader() {
  return [](const std::string& b) {
    std::unique_ptr<RigCoreAnimation> p(RigLoader::loadCoreAnimation(b.data(), static_cast<std::uint32_t>(b.size())));
    return p != nullptr;
  };
}

class RigRefusal : public VqTest {
 protected:
  // The writer's bytes for each kind in the given form.
  std::string Saved(char kind, bool xml) {
    std::string path = DataPath(std::string("f.") + (xml ? "x" : "c") + (kind == 's' ? "sf" : kind == 'a' ? "af"
                                                                          : kind == 'm' ? "mf" : "rf"));
    bool ok = kind == 's'   ? RigSaver::saveCoreSkeleton(path, SampleSkeleton().get())
              : kind == 'a' ? RigSaver::saveCoreAnimation(path, SampleAnimation().get())
              : kind == 'm' ? RigSaver::saveCoreMesh(path, SampleMesh().get())
                            : RigSaver::saveCoreMaterial(path, SampleMaterial().get());
    EXPECT_TRUE(ok);
    return ReadFile(path);
  }
  // Must pair each letter with the same kind as Saved does, otherwise whole files would already
  // fail to load.
  LoadFn For(char kind) {
    return kind == 's' ? Loader<RigCoreSkeleton>(&RigLoader::loadCoreSkeleton)
           : kind == 'a' ? AnimationLoader()
           : kind == 'm' ? Loader<RigCoreMesh>(&RigLoader::loadCoreMesh)
                         : Loader<RigCoreMaterial>(&RigLoader::loadCoreMaterial);
  }
};

TEST_F(RigRefusal, EveryTruncationIsRefused) {
  for (char kind : {'s', 'a', 'm', 'r'}) {
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::string(1, kind) + (xml ? " xml" : " binary"));
      std::string whole = Saved(kind, xml);
      LoadFn load = For(kind);
      // The uncut data has to load first; otherwise the refusals below would prove nothing about
      // truncation.
      ASSERT_TRUE(load(whole));
      // XML may end in a line break that the document does not need.
      std::size_t keep = xml ? whole.find_last_of('>') + 1 : whole.size();
      // Starts with empty input and stops one byte short of the needed length. For XML that last
      // prefix lacks only the final '>', and for binary it lacks the last byte.
      for (std::size_t n = 0; n < keep; ++n) EXPECT_FALSE(load(whole.substr(0, n))) << "length " << n;
    }
  }
}

// Patches 4 bytes of a valid file at `offset` with the integer `value`.
std::string Patch(std::string bytes, std::size_t offset, int value) {
  std::string v = Bytes().i(value).s;
  bytes.replace(offset, 4, v);
  return bytes;
}

TEST_F(RigRefusal, CorruptedBinaryFields) {
  // The samples are saved once and each case patches its own copy, so cases do not affect each
  // other.
  const std::string skeleton = Saved('s', false);
  const std::string animation = Saved('a', false);
  const std::string mesh = Saved('m', false);
  // Offsets: header 8; skeleton bone 0 "hips" name at 12, parent id at 12+8+56=76, child count 80.
  // Animation: duration 8, track count 12, first track bone 16, keyframe count 20.
  // Mesh: submesh count 8, hardpoint count 12, hardpoint 0 influence count at 16+14+28=58.
  struct Case {
    const char* what;
    char kind;
    std::string bytes;
    // Most damage reports INVALID_FILE_FORMAT. A negative name length gives NULL_BUFFER, and a
    // zero duration has a code of its own.
    int code;
  } cases[] = {
      {"bone count 0", 's', Patch(skeleton, 8, 0), RigError::INVALID_FILE_FORMAT},
      {"bone count beyond the file", 's', Patch(skeleton, 8, 0x7FFFFFFF), RigError::INVALID_FILE_FORMAT},
      {"parent out of range", 's', Patch(skeleton, 76, 9), RigError::INVALID_FILE_FORMAT},
      {"root made a child of itself's child", 's', Patch(skeleton, 76, 1), RigError::INVALID_FILE_FORMAT},
      {"child id -1", 's', Patch(skeleton, 84, -1), RigError::INVALID_FILE_FORMAT},
      {"child count huge", 's', Patch(skeleton, 80, 0x40000000), RigError::INVALID_FILE_FORMAT},
      {"name length negative", 's', Patch(skeleton, 12, -5), RigError::NULL_BUFFER},
      {"duration 0", 'a', Patch(animation, 8, 0), RigError::INVALID_ANIMATION_DURATION},
      {"track count 0", 'a', Patch(animation, 12, 0), RigError::INVALID_FILE_FORMAT},
      {"track count huge", 'a', Patch(animation, 12, 0x7FFFFFFF), RigError::INVALID_FILE_FORMAT},
      {"track bone -1", 'a', Patch(animation, 16, -1), RigError::INVALID_FILE_FORMAT},
      {"keyframe count 0", 'a', Patch(animation, 20, 0), RigError::INVALID_FILE_FORMAT},
      {"keyframe count huge", 'a', Patch(animation, 20, 0x10000000), RigError::INVALID_FILE_FORMAT},
      {"hardpoint count negative", 'm', Patch(mesh, 12, -1), RigError::INVALID_FILE_FORMAT},
      {"hardpoint count huge", 'm', Patch(mesh, 12, 0x7FFFFFFF), RigError::INVALID_FILE_FORMAT},
      {"negative influence count", 'm', Patch(mesh, 58, -1), RigError::INVALID_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigError::setLastError(RigError::OK, "", -1);
    EXPECT_FALSE(For(c.kind)(c.bytes));
    EXPECT_EQ(RigError::getLastErrorCode(), c.code);
  }
}

// A one-submesh mesh with three vertices, whose counts and ids the cases replace.
std::string MeshWith(int vertices, int faces, int lod, int springs, int maps, int face_id, int collapse, int bone) {
  Bytes b;
  // The explicit length 4 keeps the zero byte, which a plain literal conversion would drop. After
  // the tag come version 1001, one submesh and no hardpoints.
  b.raw(std::string("CMF\0", 4)).i(1001).i(1).i(0);
  b.i(0).i(vertices).i(faces).i(lod).i(springs).i(maps);
  // Three vertices are written whatever `vertices` says, which is how a case can declare more than
  // the data holds.
  for (int v = 0; v < 3; ++v) {
    b.vec(float(v), float(v * v), 0).vec(0, 0, 1).i(v == 2 ? collapse : -1).i(0);
    // Coordinates do follow the declared map count, so with 33 maps the data is complete and the
    // count alone is at fault.
    for (int m = 0; m < maps; ++m) b.f(0).f(0);
    b.i(1).i(bone).f(1.0f);
    // The additional float per vertex belongs in the file only when the submesh has springs;
    // writing it otherwise would shift everything that follows.
    if (springs > 0) b.f(1);
  }
  // Springs come before faces in the file.
  for (int s = 0; s < springs; ++s) b.i(0).i(face_id).f(1).f(1);
  for (int f = 0; f < faces; ++f) b.i(0).i(1).i(face_id);
  return b.s;
}

TEST_F(RigRefusal, MeshIdsAndCounts) {
  // The arguments of MeshWith are vertices, faces, lod, springs, maps, face_id, collapse and bone.
  // The valid row has three vertices, a face ending at vertex 2 and vertex 2 collapsing onto 1.
  // Against it, face id 3 and collapse id 3 are each one past the last vertex, and a lod count of
  // 4 exceeds the three vertices available to collapse.
  struct Case {
    const char* what;
    std::string bytes;
    // Only success or failure is compared here, not the error code.
    bool loads;
  } cases[] = {
      {"valid", MeshWith(3, 1, 0, 0, 1, 2, 1, 0), true},
      {"face id past the vertices", MeshWith(3, 1, 0, 0, 1, 3, -1, 0), false},
      {"face id negative", MeshWith(3, 1, 0, 0, 1, -1, -1, 0), false},
      {"spring id past the vertices", MeshWith(3, 0, 0, 1, 0, 7, -1, 0), false},
      {"collapse id past the vertices", MeshWith(3, 1, 0, 0, 1, 2, 3, 0), false},
      {"lod count above the vertices", MeshWith(3, 1, 4, 0, 1, 2, -1, 0), false},
      {"negative influence bone", MeshWith(3, 1, 0, 0, 1, 2, -1, -2), false},
      {"vertex count beyond the file", MeshWith(0x3FFFFFFF, 1, 0, 0, 1, 2, -1, 0), false},
      {"negative vertex count", MeshWith(-3, 1, 0, 0, 1, 2, -1, 0), false},
      {"map count beyond the limit", MeshWith(3, 0, 0, 0, 33, 2, -1, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(For('m')(c.bytes), c.loads);
  }
}

TEST_F(RigRefusal, TrackBoneIdsCheckedAgainstAGivenSkeleton) {
  std::string bytes = Saved('a', false);
  auto skeleton = SampleSkeleton();  // 4 bones; the sample tracks use 0 and 3
  std::unique_ptr<RigCoreAnimation> a(
      RigLoader::loadCoreAnimation(bytes.data(), static_cast<std::uint32_t>(bytes.size()), skeleton.get()));
  EXPECT_NE(a, nullptr);
  // Offset 16 is the first track's bone id. With bones 0 to 3 in the sample skeleton, 4 is the
  // first id out of range.
  std::string patched = Patch(bytes, 16, 4);
  a.reset(RigLoader::loadCoreAnimation(patched.data(), static_cast<std::uint32_t>(patched.size()), skeleton.get()));
  EXPECT_EQ(a, nullptr);
  // The same patched bytes now load, so it was the comparison with the skeleton that refused them.
  a.reset(RigLoader::loadCoreAnimation(patched.data(), static_cast<std::uint32_t>(patched.size())));
  EXPECT_NE(a, nullptr);  // without a skeleton the model's own check applies later
}

TEST(RigXmlRefusal, Documents) {
  // The fragments below are valid pieces shared by the cases, so each document differs from an
  // acceptable one only where its case says.
  const std::string key = "<KEYFRAME TIME=\"0\"><TRANSLATION>0 0 0</TRANSLATION><ROTATION>0 0 0 1</ROTATION></KEYFRAME>";
  const std::string track = "<TRACK BONEID=\"0\" NUMKEYFRAMES=\"1\">" + key + "</TRACK>";
  const std::string colours = "<AMBIENT>300 2 3 4</AMBIENT><DIFFUSE>1 2 3 4</DIFFUSE><SPECULAR>1 2 3 4</SPECULAR>";
  // Leaves out PARENTID, which the cases add or omit themselves.
  const std::string bone = "<TRANSLATION>0 0 0</TRANSLATION><ROTATION>0 0 0 1</ROTATION>"
                           "<LOCALTRANSLATION>0 0 0</LOCALTRANSLATION><LOCALROTATION>0 0 0 1</LOCALROTATION>";
  // Left unclosed on purpose: cases can put further children inside the vertex before they write
  // the closing tag.
  const std::string vertex = "<VERTEX NUMINFLUENCES=\"0\"><POS>0 0 0</POS><NORM>0 0 1</NORM>";
  // Several rows fix what the reader tolerates. VERSION may be absent. A second track beyond a
  // count of 1 is accepted, while a count of 2 with one track is refused. Element names match in
  // lower case, but attribute names do not. A hardpoint is recognised by its position after the
  // submeshes, whatever its element is called.
  struct Case {
    const char* what;
    char kind;
    // Version decides which attributes matter. An IKSTRING is ignored without a version, but at
    // 1002 it also needs its weight. At 1001 a track must give its event counts. A mesh without a
    // version has no hardpoints, so a HARDPOINT element is read as the submesh it stands in for
    // and refused.
    std::string text;
    // Also states the outcome: OK means the document must load, any other code means null.
    int code;
  } cases[] = {
      {"empty skeleton", 's', "<SKELETON/>", RigError::OK},
      {"version 698", 's', "<SKELETON VERSION=\"698\"/>", RigError::INCOMPATIBLE_FILE_VERSION},
      {"bone without name", 's', "<SKELETON><BONE>" + bone + "<PARENTID>-1</PARENTID></BONE></SKELETON>",
       RigError::INVALID_FILE_FORMAT},
      {"bone missing its parent", 's', "<SKELETON><BONE NAME=\"a\">" + bone + "</BONE></SKELETON>",
       RigError::INVALID_FILE_FORMAT},
      {"short vector", 's',
       "<SKELETON><BONE NAME=\"a\"><TRANSLATION>0 0</TRANSLATION></BONE></SKELETON>", RigError::INVALID_FILE_FORMAT},
      {"child loops back", 's',
       "<SKELETON><BONE NAME=\"a\">" + bone + "<PARENTID>-1</PARENTID><CHILDID>0</CHILDID></BONE></SKELETON>",
       RigError::INVALID_FILE_FORMAT},
      {"no tracks", 'a', "<ANIMATION NUMTRACKS=\"0\" DURATION=\"1\"/>", RigError::OK},
      {"one track counted, two given", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\">" + track + track +
       "</ANIMATION>", RigError::OK},
      {"two tracks counted, one given", 'a', "<ANIMATION NUMTRACKS=\"2\" DURATION=\"1\">" + track + "</ANIMATION>",
       RigError::INVALID_FILE_FORMAT},
      {"duration 0", 'a', "<ANIMATION NUMTRACKS=\"0\" DURATION=\"0\"/>", RigError::INVALID_ANIMATION_DURATION},
      {"missing duration", 'a', "<ANIMATION NUMTRACKS=\"0\"/>", RigError::INVALID_FILE_FORMAT},
      {"numkeyframes 0", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" NUMKEYFRAMES=\"0\">" +
       key + "</TRACK></ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"track without keyframes", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\">"
       "<TRACK BONEID=\"0\" NUMKEYFRAMES=\"5\"/></ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"negative track bone", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"-1\" "
       "NUMKEYFRAMES=\"1\">" + key + "</TRACK></ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"unknown track child", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" "
       "NUMKEYFRAMES=\"1\">" + key + "<NOTE/></TRACK></ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"keyframe name in lower case", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" "
       "NUMKEYFRAMES=\"1\"><keyframe TIME=\"0\"><TRANSLATION>0 0 0</TRANSLATION><ROTATION>0 0 0 1</ROTATION>"
       "</keyframe></TRACK></ANIMATION>", RigError::OK},
      {"attribute in lower case", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" "
       "NUMKEYFRAMES=\"1\"><KEYFRAME time=\"0\"><TRANSLATION>0 0 0</TRANSLATION><ROTATION>0 0 0 1</ROTATION>"
       "</KEYFRAME></TRACK></ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"ik string ignored without version", 'a', "<ANIMATION NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" "
       "NUMKEYFRAMES=\"1\" IKSTRING=\"hand\">" + key + "</TRACK></ANIMATION>", RigError::OK},
      {"ik weight missing", 'a', "<ANIMATION VERSION=\"1002\" NUMTRACKS=\"1\" DURATION=\"1\"><TRACK BONEID=\"0\" "
       "NUMKEYFRAMES=\"1\" NUMEVENTSTRINGS=\"0\" NUMEVENTS=\"0\" IKSTRING=\"hand\">" + key + "</TRACK></ANIMATION>",
       RigError::INVALID_FILE_FORMAT},
      {"event counts missing from 1001", 'a', "<ANIMATION VERSION=\"1001\" NUMTRACKS=\"1\" DURATION=\"1\">" + track +
       "</ANIMATION>", RigError::INVALID_FILE_FORMAT},
      {"material without shininess", 'r', "<MATERIAL>" + colours + "</MATERIAL>", RigError::INVALID_FILE_FORMAT},
      {"colour with three numbers", 'r', "<MATERIAL><AMBIENT>1 2 3</AMBIENT></MATERIAL>",
       RigError::INVALID_FILE_FORMAT},
      {"empty map", 'r', "<MATERIAL>" + colours + "<SHININESS>1</SHININESS><MAP></MAP></MATERIAL>",
       RigError::INVALID_FILE_FORMAT},
      {"map misnamed", 'r', "<MATERIAL>" + colours + "<SHININESS>1</SHININESS><TEX>a</TEX></MATERIAL>",
       RigError::INVALID_FILE_FORMAT},
      {"hardpoint taken by position", 'm', "<MESH VERSION=\"1001\" NUMSUBMESH=\"0\" NUMHARDPOINTS=\"1\">"
       "<ANYTHING NAME=\"h\" NUMINFLUENCES=\"0\"><TRANSLATION>0 0 0</TRANSLATION><ROTATION>0 0 0 1</ROTATION>"
       "</ANYTHING></MESH>", RigError::OK},
      {"hardpoint read as submesh without version", 'm', "<MESH NUMSUBMESH=\"1\"><HARDPOINT NAME=\"h\" "
       "NUMINFLUENCES=\"0\"/></MESH>", RigError::INVALID_FILE_FORMAT},
      {"fewer hardpoints than counted", 'm', "<MESH VERSION=\"1001\" NUMSUBMESH=\"0\" NUMHARDPOINTS=\"2\"/>",
       RigError::INVALID_FILE_FORMAT},
      {"vertex count beyond the elements", 'm', "<MESH NUMSUBMESH=\"1\"><SUBMESH MATERIAL=\"0\" "
       "NUMVERTICES=\"2000000000\" NUMFACES=\"0\" NUMLODSTEPS=\"0\" NUMSPRINGS=\"0\" NUMTEXCOORDS=\"0\"/></MESH>",
       RigError::INVALID_FILE_FORMAT},
      {"collapse id without count", 'm', "<MESH NUMSUBMESH=\"1\"><SUBMESH MATERIAL=\"0\" NUMVERTICES=\"1\" "
       "NUMFACES=\"0\" NUMLODSTEPS=\"0\" NUMSPRINGS=\"0\" NUMTEXCOORDS=\"0\">" + vertex +
       "<COLLAPSEID>0</COLLAPSEID></VERTEX></SUBMESH></MESH>", RigError::INVALID_FILE_FORMAT},
      {"face id past the vertices", 'm', "<MESH NUMSUBMESH=\"1\"><SUBMESH MATERIAL=\"0\" NUMVERTICES=\"1\" "
       "NUMFACES=\"1\" NUMLODSTEPS=\"0\" NUMSPRINGS=\"0\" NUMTEXCOORDS=\"0\">" + vertex +
       "</VERTEX><FACE VERTEXID=\"0 0 1\"/></SUBMESH></MESH>", RigError::INVALID_FILE_FORMAT},
      {"face with two ids", 'm', "<MESH NUMSUBMESH=\"1\"><SUBMESH MATERIAL=\"0\" NUMVERTICES=\"1\" "
       "NUMFACES=\"1\" NUMLODSTEPS=\"0\" NUMSPRINGS=\"0\" NUMTEXCOORDS=\"0\">" + vertex +
       "</VERTEX><FACE VERTEXID=\"0 0\"/></SUBMESH></MESH>", RigError::INVALID_FILE_FORMAT},
      {"physique missing with springs", 'm', "<MESH NUMSUBMESH=\"1\"><SUBMESH MATERIAL=\"0\" NUMVERTICES=\"1\" "
       "NUMFACES=\"0\" NUMLODSTEPS=\"0\" NUMSPRINGS=\"1\" NUMTEXCOORDS=\"0\">" + vertex +
       "</VERTEX><SPRING VERTEXID=\"0 0\" COEF=\"1\" LENGTH=\"1\"/></SUBMESH></MESH>", RigError::INVALID_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigError::setLastError(RigError::OK, "", -1);
    const void* p = c.text.data();
    // The size is passed separately and excludes the string's terminator, so the loader is told
    // the length of the text alone.
    auto n = static_cast<std::uint32_t>(c.text.size());
    // Each result goes straight into a unique_ptr that frees it at the end of the expression; only
    // whether it was null is kept.
    bool loaded = c.kind == 's'   ? std::unique_ptr<RigCoreSkeleton>(RigLoader::loadCoreSkeleton(p, n)) != nullptr
                  : c.kind == 'a' ? std::unique_ptr<RigCoreAnimation>(RigLoader::loadCoreAnimation(p, n)) != nullptr
                  : c.kind == 'm' ? std::unique_ptr<RigCoreMesh>(RigLoader::loadCoreMesh(p, n)) != nullptr
                                  : std::unique_ptr<RigCoreMaterial>(RigLoader::loadCoreMaterial(p, n)) != nullptr;
    EXPECT_EQ(loaded, c.code == RigError::OK);
    // Checked for successful loads too, which must leave the code at OK.
    EXPECT_EQ(RigError::getLastErrorCode(), c.code);
  }
}

TEST(RigXmlValues, ColoursKeyOrderAndEvents) {
  // Values are deliberately odd but acceptable: colour numbers outside 0 to 255, and a shininess
  // with a leading space, a plus sign and trailing letters.
  const std::string material = "<MATERIAL VERSION=\"1000\"><AMBIENT>300 -1 3 4</AMBIENT><DIFFUSE>1 2 3 4</DIFFUSE>"
                               "<SPECULAR>1 2 3 4</SPECULAR><SHININESS> +2.5xyz</SHININESS><MAP>a.png</MAP></MATERIAL>";
  std::unique_ptr<RigCoreMaterial> m(
      RigLoader::loadCoreMaterial(material.data(), static_cast<std::uint32_t>(material.size())));
  ASSERT_NE(m, nullptr);
  // Colour numbers wrap to eight bits instead of being clamped: 300 - 256 = 44, and -1 becomes
  // 255.
  EXPECT_EQ(m->getAmbientColor().red, 44);
  EXPECT_EQ(m->getAmbientColor().green, 255);
  EXPECT_EQ(m->getShininess(), 2.5f);

  // The keyframes are given in reverse time order, and the second event's index 1 points past the
  // single event string.
  const std::string anim =
      "<ANIMATION VERSION=\"1002\" NUMTRACKS=\"1\" DURATION=\"2\"><TRACK BONEID=\"1\" NUMKEYFRAMES=\"2\" "
      "NUMEVENTSTRINGS=\"1\" NUMEVENTS=\"2\"><KEYFRAME TIME=\"1\"><TRANSLATION>1 0 0</TRANSLATION>"
      "<ROTATION>0 0 0 1</ROTATION></KEYFRAME><KEYFRAME TIME=\"0\"><TRANSLATION>0 0 0</TRANSLATION>"
      "<ROTATION>0 0 0 1</ROTATION></KEYFRAME><EVENT_STRING>take</EVENT_STRING><EVENT TIME=\"0.5\" INDEX=\"0\"/>"
      "<EVENT TIME=\"0.7\" INDEX=\"1\"/></TRACK></ANIMATION>";
  std::unique_ptr<RigCoreAnimation> a(RigLoader::loadCoreAnimation(anim.data(), static_cast<std::uint32_t>(anim.size())));
  ASSERT_NE(a, nullptr);
  // The argument is the bone id: the document has one track, and its BONEID is 1.
  RigCoreTrack* t = a->getCoreTrack(1);
  // Keyframe 0 is the one at time 0 although it came second in the text, so keyframes end up
  // sorted by time.
  EXPECT_EQ(t->getCoreKeyframe(0)->getTime(), 0.0f);
  EXPECT_EQ(t->events[0].hash, 0xBC231124u);
  // An index without a matching string does not fail the load; the event is kept with hash 0.
  EXPECT_EQ(t->events[1].hash, 0u);
}

}  // namespace
