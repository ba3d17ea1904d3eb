// The built package holds every file and name the game asks for, and each one loads through the
// game's own loaders: the animation table with its events, the characters with their name, skeleton,
// meshes, hardpoints, materials and textures, the pictures, the sounds, the font, the shader and
// the version header the start-up gate reads.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "base/audio/zsound.h"
#include "base/gl/simple_font.h"
#include "base/image/image.h"
#include "content_test_support.h"
#include "shell/startup.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coretrack.h"

namespace {

// Rows of the table are appended to this as they are, so it must keep its closing slash.
const char AnimRoot[] = "content/animations/characters/";

// The hand an event belongs to. Any leaves the bone unchecked.
enum side { Any, Left, Right };
// An event that each clip of a row must hold exactly once. The side is looked for in the name of
// the bone whose track carries it.
struct needed_event {
  const char* name;
  side on;
};

// A closing slash in path decides how a row is read: with it, every .caf in the folder is tested;
// without it, that one file is, and at_least plays no part.
struct table_row {
  const char* path;  // folder (ends in "/") or file below AnimRoot
  int at_least;      // files a folder must hold
  // Further events in a clip are allowed, but they must keep the same rules for time and hash.
  std::vector<needed_event> events;
  // Set for clips whose last key must repeat the first one, so that they can run round without a
  // jump.
  bool cycle;
};

// The game's table, in its order.
const std::vector<table_row> Table = {
    {"listen/", 1, {}, false},
    {"listen_pause/", 1, {}, false},
    {"talk/", 1, {}, false},
    {"talk_cough/", 1, {{"bananabread-cough", Any}}, false},
    {"talk/", 1, {}, false},
    {"book_get/", 1, {{"attach", Left}}, false},
    {"book_put/", 1, {{"detach", Left}}, false},
    {"book_read/", 1, {}, false},
    {"book_raise/", 1, {}, false},
    {"book_lower/", 1, {}, false},
    {"statue_get/", 1, {{"attach", Right}}, false},
    {"statue_put/", 1, {{"detach", Right}}, false},
    {"statue_look/", 1, {}, false},
    {"statue_look_idle/", 1, {}, false},
    {"briefcase_pickup/", 1, {{"attach", Right}}, false},
    {"briefcase_putdown/", 1, {{"detach", Right}}, false},
    {"die/", 1, {}, false},
    {"dead/", 1, {}, false},
    {"cover/", 1, {}, false},
    {"guard/", 3, {}, false},
    {"drink_sip/", 1, {{"sip", Any}}, false},
    {"drink_get/", 1, {{"take", Any}}, false},
    {"watch_check/", 1, {}, false},
    {"waiter_lower_tray/", 1, {}, false},
    {"waiter_hold_tray_low/", 1, {}, false},
    {"waiter_raise_tray/", 1, {}, false},
    {"idle/idle-01.caf", 1, {}, true},
    {"idle/waiter-idle-01.caf", 1, {}, true},
    {"walk/walk-01.caf", 1, {}, true},
    {"walk/waiter_walk_01.caf", 1, {}, true},
    {"walk/run-01.caf", 1, {}, true},
    {"bug_plant/plant_bug-walk-right.caf", 1, {}, false},
    {"bug_plant/plant_bug-walk-left.caf", 1, {}, false},
    {"bug_plant/plant_bug-stand-right.caf", 1, {}, false},
    {"bug_plant/plant_bug-stand-left.caf", 1, {}, false},
    {"drink_hold/hold-drink-overlay-left.caf", 1, {}, true},
    {"waiter_walk_tray/waiter_tray_override.caf", 1, {}, true},
    {"briefcase_hold/briefcase_hold_overlay.caf", 1, {}, true},
    {"book_hidefilm/book_hidefilm-01-good.caf", 1, {}, false},
    {"book_hidefilm/book_hidefilm-01.caf", 1, {}, false},
    {"book_hidefilm/book_hidefilm-01-bad.caf", 1, {}, false},
    {"book_hidefilm/book_hidefilm-01-bail.caf", 1, {}, false},
    {"walk_cough/walk-cough-small.caf", 1, {{"walk-cough-small", Any}}, false},
    {"walk_cough/walk-cough-big.caf", 1, {{"walk-cough-big", Any}}, false},
};

class ContentPackageTest : public ContentTest {};

TEST_F(ContentPackageTest, VersionHeaderPassesTheStartUpGate) {
  const std::string header = Load("code/velquist_revno.h");
  ASSERT_FALSE(header.empty());
  EXPECT_TRUE(IsValidRevnoHeader(header.c_str())) << header;
}

// Clips address bones by number, so each one is checked against a skeleton as well as by itself. A
// folder that two rows name is simply tested twice.
TEST_F(ContentPackageTest, EveryRowOfTheAnimationTableLoadsWithItsEvents) {
  std::unique_ptr<RigCoreSkeleton> skeleton = FirstCharacterSkeleton();
  ASSERT_TRUE(skeleton);
  // One frame at 30 a second. A clip of 2 seconds may therefore have events from about 0.033 to
  // 1.967.
  constexpr float Frame = 1.0f / 30.0f;
  // Pins the size of the table, so a row cannot be lost or added without changing this number too.
  ASSERT_EQ(Table.size(), 44u);
  for (const table_row& row : Table) {
    SCOPED_TRACE(row.path);
    const std::string path = std::string(AnimRoot) + row.path;
    std::vector<std::string> files;
    if (path.back() == '/') {
      files = List(path, "*.caf");
      EXPECT_GE(int(files.size()), row.at_least);
    } else {
      files.push_back(path);
    }
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      std::unique_ptr<RigCoreAnimation> clip = LoadClip(file);
      ASSERT_TRUE(clip);
      EXPECT_GT(clip->getDuration(), 0.0f);
      EXPECT_FALSE(clip->getListCoreTrack().empty());
      // Bone ids count from 0, so a skeleton of 30 bones takes clips up to id 29. The bone lookups
      // below depend on it.
      EXPECT_LT(clip->getHighestBoneId(), skeleton->getCoreBoneCount());
      // Keeps repeats, so that an event found twice can be told from one found once.
      std::multiset<std::string> found;
      for (const RigCoreTrack* track : clip->getListCoreTrack()) {
        ASSERT_GE(track->getCoreKeyframeCount(), 1);
        const std::string bone = skeleton->getCoreBone(track->getCoreBoneId())->getName();
        for (const RigCoreTrack::Event& e : track->events) {
          const std::string name = track->eventStrings.at(size_t(e.stringIndex));
          // An action never reports an event on its first or last frame.
          EXPECT_GE(e.time, Frame) << name;
          EXPECT_LE(e.time, clip->getDuration() - Frame) << name;
          // The hash kept with the event must be the one the loader makes from its name, or a
          // search by hash would miss it.
          EXPECT_EQ(e.hash, RigLoader::hashEventString(name));
          found.insert(name);
          for (const needed_event& n : row.events) {
            if (name != n.name || n.on == Any) continue;
            // Both halves are needed: the bone must name the wanted side and must not name the
            // other one. "LeftHand" passes for Left and fails for Right.
            EXPECT_NE(bone.find(n.on == Left ? "Left" : "Right"), std::string::npos) << name << " on " << bone;
            EXPECT_EQ(bone.find(n.on == Left ? "Right" : "Left"), std::string::npos) << name << " on " << bone;
            // The hand's parent and grandparent exist (forearm and upper arm).
            const RigCoreBone* b = skeleton->getCoreBone(track->getCoreBoneId());
            // Fatal, because the next line uses this parent id to fetch a bone.
            ASSERT_GE(b->getParentId(), 0);
            EXPECT_GE(skeleton->getCoreBone(b->getParentId())->getParentId(), 0);
          }
        }
        if (row.cycle) {
          // Closed loop: the last key is the first one again, at the duration.
          const RigCoreKeyframe* first = track->getCoreKeyframe(0);
          const RigCoreKeyframe* last = track->getCoreKeyframe(track->getCoreKeyframeCount() - 1);
          // Compared exactly, without a tolerance: the closing key has to sit on the duration
          // itself and repeat the first key's values to the bit.
          EXPECT_EQ(last->getTime(), clip->getDuration()) << bone;
          EXPECT_TRUE(last->getRotation() == first->getRotation()) << bone;
          EXPECT_TRUE(last->getTranslation() == first->getTranslation()) << bone;
        }
        // Times must rise strictly, so two keys at one moment fail. A track with a single key has
        // nothing to compare.
        for (int k = 1; k < track->getCoreKeyframeCount(); ++k)
          EXPECT_LT(track->getCoreKeyframe(k - 1)->getTime(), track->getCoreKeyframe(k)->getTime()) << bone;
      }
      // A missing event counts 0 and a doubled one 2, and both fail.
      for (const needed_event& n : row.events) EXPECT_EQ(found.count(n.name), 1u) << n.name;
    }
  }
}

TEST_F(ContentPackageTest, StrideFilesGiveEveryLocomotionCycleASpeed) {
  for (const char* file : {"walk/walk-01", "walk/waiter_walk_01", "walk/run-01"}) {
    SCOPED_TRACE(file);
    property* tree = LoadProperties((std::string(AnimRoot) + file + ".prop").c_str(), nullptr);
    ASSERT_TRUE(tree);
    // The distance one cycle covers. A file without it reads as 0, which then fails the lower
    // bound.
    const float stride = GetSubPropertyFloat(tree, "translation", 0.0f);
    // Freed before the clip is asserted, so a clip that fails to load does not leave the tree
    // behind.
    DestroyProperty(tree);
    std::unique_ptr<RigCoreAnimation> clip = LoadClip(std::string(AnimRoot) + file + ".caf");
    ASSERT_TRUE(clip);
    // Metres per second a person can walk or run at.
    EXPECT_GT(stride / clip->getDuration(), 0.8f);
    EXPECT_LT(stride / clip->getDuration(), 6.0f);
  }
}

struct character_check {
  std::string file, identity;
};

TEST_F(ContentPackageTest, CharactersLoadWithSkeletonMeshesHardpointsAndTextures) {
  const std::vector<std::string> files = List("content/characters/", "*.prop");
  std::map<std::string, int> identities;
  std::set<std::string> names;
  // The highest bone any clip of the table moves. It is gathered before the characters are looked
  // at, because each of their skeletons must have that bone.
  int highest_clip_bone = -1;
  for (const table_row& row : Table) {
    const std::string path = std::string(AnimRoot) + row.path;
    std::vector<std::string> clips = path.back() == '/' ? List(path, "*.caf") : std::vector<std::string>{path};
    // A clip that does not load is passed over here, since the table's own test reports it. The
    // check after the loop makes sure at least one was read.
    for (const std::string& c : clips)
      if (auto clip = LoadClip(c)) highest_clip_bone = std::max(highest_clip_bone, clip->getHighestBoneId());
  }
  ASSERT_GE(highest_clip_bone, 0);

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    property* tree = LoadProperties(file.c_str(), nullptr);
    ASSERT_TRUE(tree);
    // A character without an identity counts as a partygoer.
    ++identities[GetSubPropertyString(tree, "identity", "PARTYGOER")];
    // The character choosers show it under the chooser's title.
    const std::string name = GetSubPropertyString(tree, "name", "");
    EXPECT_FALSE(name.empty()) << "no \"name\"";
    // The set outlives the loop, so insert refuses a name that an earlier file has already used.
    EXPECT_TRUE(names.insert(name).second) << "two characters named " << name;
    // A missing scale reads as 0 and fails.
    EXPECT_GT(GetSubPropertyFloat(tree, "scale", 0.0f), 0.5f);
    EXPECT_TRUE(FindSubPropertyByName(tree, "priority"));

    std::unique_ptr<RigCoreSkeleton> skeleton =
        LoadSkeleton(std::string("content/") + GetSubPropertyString(tree, "skeleton", "") + ".csf");
    ASSERT_TRUE(skeleton);
    EXPECT_TRUE(skeleton->isHierarchyValid());
    // Strictly more, because ids start at 0: if the clips go up to bone 24, the skeleton needs at
    // least 25.
    EXPECT_GT(skeleton->getCoreBoneCount(), highest_clip_bone);
    for (const char* bone : {"Head", "EffectorHead", "Chest", "Chest2"}) EXPECT_GE(skeleton->getCoreBoneId(bone), 0) << bone;
    // The chest must hang directly from bone 0, while the head may have any parent as long as it
    // has one.
    EXPECT_EQ(skeleton->getCoreBone("Chest")->getParentId(), 0);
    EXPECT_GE(skeleton->getCoreBone("Head")->getParentId(), 0);

    const property* model = FindSubPropertyByName(tree, "model");
    ASSERT_TRUE(model);
    std::vector<std::string> meshes, materials;
    // Walked by hand to collect repeated entries in file order. The order matters, as mesh i is
    // paired with material i below.
    for (property* p = FirstSubProperty(model); p; p = p->Next) {
      if (GetPropertyName(p) == std::string("mesh")) meshes.push_back(GetPropertyString(p, ""));
      if (GetPropertyName(p) == std::string("material")) materials.push_back(GetPropertyString(p, ""));
    }
    const std::string texture_dir = GetSubPropertyString(model, "texture_dir", "");
    ASSERT_FALSE(meshes.empty());
    // An uneven count would leave a mesh without its material.
    ASSERT_EQ(meshes.size(), materials.size());
    ASSERT_FALSE(texture_dir.empty());
    // The texture name is appended without a separator, so the folder has to bring its own slash.
    EXPECT_EQ(texture_dir.back(), '/');

    // Owned here as plain pointers. The hardpoint lookups after the loop need all the meshes at
    // once, so they are deleted only after those.
    std::vector<RigCoreMesh*> loaded;
    for (size_t i = 0; i < meshes.size(); ++i) {
      SCOPED_TRACE(meshes[i]);
      const std::string bytes = Load("content/" + meshes[i] + ".cmf");
      RigCoreMesh* mesh = RigLoader::loadCoreMesh(bytes.data(), uint32_t(bytes.size()));
      ASSERT_TRUE(mesh);
      loaded.push_back(mesh);
      ASSERT_EQ(mesh->getCoreSubmeshCount(), 1);
      // Influences name bones by number, so the highest one must exist in this character's
      // skeleton.
      EXPECT_LT(mesh->getHighestBoneId(), skeleton->getCoreBoneCount());
      const RigCoreSubmesh* sub = mesh->getCoreSubmesh(0);
      EXPECT_EQ(sub->getVectorVectorTextureCoordinate().size(), 1u);
      for (const auto& v : sub->getVectorVertex()) {
        // The weights of a vertex must add up to 1, or skinning would pull it towards or away from
        // the origin. A vertex with no influence sums to 0 and fails.
        float sum = 0;
        for (const auto& inf : v.vectorInfluence) sum += inf.weight;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
      }
      // Every face turns counter-clockwise about its vertex normals, or the culled draw shows holes.
      int inward = 0;
      for (const auto& f : sub->getVectorFace()) {
        const auto& vs = sub->getVectorVertex();
        const RigVector& a = vs[size_t(f.vertexId[0])].position;
        // The cross product of two edges gives the side the face turns towards, and its dot
        // product with the summed normals tells whether they agree. Corners (0,0,0), (1,0,0),
        // (0,1,0) give (0,0,1), which suits normals pointing up; swapping the last two gives
        // (0,0,-1) and is counted. A face without area gives 0 and is not.
        const RigVector n = cross(vs[size_t(f.vertexId[1])].position - a, vs[size_t(f.vertexId[2])].position - a);
        const RigVector want = vs[size_t(f.vertexId[0])].normal + vs[size_t(f.vertexId[1])].normal +
                               vs[size_t(f.vertexId[2])].normal;
        if (n * want < 0) ++inward;
      }
      EXPECT_EQ(inward, 0);

      const std::string material_bytes = Load("content/" + materials[i] + ".xrf");
      std::unique_ptr<RigCoreMaterial> material(
          RigLoader::loadCoreMaterial(material_bytes.data(), uint32_t(material_bytes.size())));
      ASSERT_TRUE(material) << materials[i];
      // With one map per material, map 0 is the whole of its texturing.
      ASSERT_EQ(material->getMapCount(), 1);
      const std::string texture = texture_dir + material->getMap(0).strFilename;
      const std::string pixels = Load(texture);
      image img;
      // The decoder is chosen by the last three letters of the name, without the dot, so textures
      // need a three-letter extension.
      EXPECT_TRUE(LoadImageFromMemoryByExtension(texture.substr(texture.size() - 3).c_str(),
                                                 reinterpret_cast<const uint8_t*>(pixels.data()),
                                                 uint32_t(pixels.size()), img))
          << texture;
    }
    // Previews attach books to hardpoint 0 and statues to hardpoint 1, and an attach event finds
    // its hardpoint by the hand bone that is the hardpoint's one influence.
    const struct {
      int index;
      const char* name;
      const char* bone;
    } wrists[] = {{0, "LeftWrist", "Left"}, {1, "RightWrist", "Right"}};
    for (const auto& w : wrists) {
      // Searched over all the character's meshes together, and the index is compared as well as
      // the name because users of hardpoints go by number.
      EXPECT_EQ(RigFindHardpointIndex(loaded, w.name), w.index);
      const RigCoreMesh::Hardpoint* h = RigGetHardpoint(loaded, w.index);
      ASSERT_TRUE(h);
      // A second influence would leave it open which hand the hardpoint belongs to.
      ASSERT_EQ(h->influences.size(), 1u);
      const std::string bone = skeleton->getCoreBone(h->influences[0].boneId)->getName();
      EXPECT_NE(bone.find(w.bone), std::string::npos) << bone;
      EXPECT_NE(bone.find("Hand"), std::string::npos) << bone;
    }
    for (RigCoreMesh* m : loaded) delete m;
    DestroyProperty(tree);
  }
  EXPECT_GE(identities["PARTYGOER"], 12);
  EXPECT_GE(identities["WAITER"], 1);
  EXPECT_GE(identities["SECURITY_GUARD"], 2);
  // Looking up a missing identity adds it to the map with a count of 0, but then a line above has
  // already failed. A size of three therefore means that no other identity is in use.
  EXPECT_EQ(identities.size(), 3u);
}

TEST_F(ContentPackageTest, EveryPictureDecodes) {
  // The flag asks for four channels with real transparency. Pictures without it have to decode and
  // have a width, nothing more.
  const struct {
    const char* path;
    bool alpha;
  } pictures[] = {
      {"content/images/unknown-portrait.png", false},          {"content/images/scope32.png", true},
      {"content/textures/sniperscope.png", true},             {"content/textures/snipercrosshairs.png", true},
      {"content/textures/sniperbinoculars.png", true},        {"content/textures/clouds.jpg", false},
      {"content/textures/laser.jpg", false},                  {"content/textures/laserdot.jpg", false},
      {"content/textures/laserflare.jpg", false},             {"content/textures/xbox_360_A_button-32.png", true},
      {"content/textures/xbox_360_B_button-32.png", true},    {"content/textures/xbox_360_BACK_button-32.png", true},
      {"content/textures/xbox_360_START_button-32.png", true}, {"content/textures/mouse-left-32.png", true},
      {"content/textures/mouse-right-32.png", true},          {"content/textures/Velquist.png", true},
      {"content/textures/splotch.psd", true},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.path);
    const std::string bytes = Load(p.path);
    ASSERT_FALSE(bytes.empty());
    const std::string ext = std::string(p.path).substr(strlen(p.path) - 3);
    image img;
    ASSERT_TRUE(LoadImageFromMemoryByExtension(ext.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                               uint32_t(bytes.size()), img));
    EXPECT_GT(img.width, 0u);
    if (p.alpha) {
      ASSERT_EQ(img.channels, 4u);
      // Something is see-through and something is not.
      bool clear = false, solid = false;
      // An alpha channel that is the same everywhere would pass the channel count, so pixels on
      // both sides are looked for: below 16 is clear, above 160 is solid, and values between count
      // as neither.
      for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
          const uint8_t a = img.Pixel(x, y, 3, true);
          clear |= a < 16;
          solid |= a > 160;
        }
      EXPECT_TRUE(clear && solid);
    }
  }
}

// Decoding alone would accept a silent or nearly empty file, so length and loudness are checked as
// well.
TEST_F(ContentPackageTest, EverySoundDecodes) {
  const char* sounds[] = {
      "SmallCrowdWallaLoop.ogg", "482028_SOUNDDOGS_Cr-loop.ogg", "OOH3.WAV",          "wscream.wav",
      "bananabread.ogg",         "bananabread-cough.ogg",         "walk-cough-small.wav", "walk-cough-big.wav",
      "countdown-beep.wav",      "sniper-glass.ogg",              "silencer.wav",      "BREAKING GLASS 1.wav",
      "chat-message.wav",        "lobby-message.wav",             "invite.wav",        "clank.wav",
      "Windows Information Bar.ogg",
  };
  for (const char* name : sounds) {
    SCOPED_TRACE(name);
    const std::string bytes = Load(std::string("content/sounds/") + name);
    ASSERT_FALSE(bytes.empty());
    std::vector<int16_t> samples;
    int channels = 0, rate = 0, bits = 0;
    uint32_t data_bytes = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The match is case-sensitive and everything else is read as WAV, which is how "OOH3.WAV"
    // finds the right decoder.
    const bool ogg = strstr(name, ".ogg") != nullptr;
    ASSERT_TRUE(ogg ? DecodeOggToSamples(data, bytes.size(), &samples, &channels, &rate)
                    : DecodeWavToSamples(data, bytes.size(), &samples, &channels, &rate, &bits, &data_bytes));
    // A twentieth of a second for one channel: at a rate of 44100 there must be more than 2205
    // samples.
    EXPECT_GT(samples.size(), size_t(rate) / 20);
    int peak = 0;
    // Widened to int before abs, as the lowest sample, -32768, has no positive partner in 16 bits.
    for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    // Roughly a tenth of full scale, so at least one sample must be clearly audible.
    EXPECT_GT(peak, 3000);
  }
}

TEST_F(ContentPackageTest, ClockFontShaderAndSplotchAreThere) {
  const std::string font = Load("content/fonts/digital-7 (mono).ttf");
  ASSERT_FALSE(font.empty());
  // The result is tested as a count: at least one face must have come out of the file.
  EXPECT_GE(AddMemoryFont(font.data(), font.size()), 1);

  const std::string shader = Load("content/shaders/fragment/highlight.txt");
  // rfind with start 0 can match at the very beginning and nowhere else. The GL takes a fragment
  // program only when its text opens with this header.
  EXPECT_EQ(shader.rfind("!!ARBfp1.0", 0), 0u);
  // The program must read its first local parameter, or a value set there for a draw would change
  // nothing.
  EXPECT_NE(shader.find("program.local[0]"), std::string::npos);
  EXPECT_NE(shader.find("END"), std::string::npos);

  // The shadow blob is dark in the middle and fades out to nothing at the rim.
  const std::string psd = Load("content/textures/splotch.psd");
  image img;
  ASSERT_TRUE(LoadImageFromMemoryByExtension("psd", reinterpret_cast<const uint8_t*>(psd.data()),
                                             uint32_t(psd.size()), img));
  ASSERT_EQ(img.channels, 4u);
  // Channel 3 is alpha. The middle must be well covered and the corner exactly 0, as any remainder
  // there would show the edge of the square picture around the blob.
  EXPECT_GT(img.Pixel(img.width / 2, img.height / 2, 3, true), 150);
  EXPECT_EQ(img.Pixel(0, 0, 3, true), 0);
}

}  // namespace
