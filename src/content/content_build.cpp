/*
 * Builds the game's content from hand-written sources and generated data, then packs it into one
 * package. BuildContent runs a fixed table of builder methods, and the first one that returns
 * false ends the build. The methods share the work folder as their output and one error string for
 * the reason of a failure. Between them they draw, synthesize or convert the assets and write them
 * below that folder; the splash picture and window icon go to paths of their own. Order matters:
 * the folder is emptied first, hand-written files are copied after most generated ones so that
 * name clashes show, and packing comes last because it takes in the finished folder.
 */
#include "content/content_build.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/image/image.h"
#include "content/body.h"
#include "content/characters.h"
#include "content/motion.h"
#include "content/package_writer.h"
#include "content/pictures.h"
#include "content/sounds.h"
#include "content/world.h"
#include "property/property.h"
#include "property/property_text.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/saver.h"

namespace content {

namespace {

namespace fs = std::filesystem;

// Used twice, so both uses must agree: Skeleton saves its file under this name plus ".csf", and
// Characters writes the bare name into each character's "skeleton" property.
const char SkeletonName[] = "models/characters/body";
// The face is stored under this name whatever file options.font points to.
const char ClockFontPath[] = "content/fonts/digital-7 (mono).ttf";

// Borrows the options and the error string, so both must outlive it. A method that returns false
// should leave its reason in *error; BuildContent supplies a general message only when the string
// is still empty.
struct builder {
  const build_options& options;
  std::string* error;
  std::string root;  // options.work

  void Progress(const std::string& line) const {
    if (options.progress) options.progress(line);
  }

  // Creating a folder that already exists is no error, so this can be called before each file
  // without checking first.
  bool MakeFolderFor(const std::string& file) {
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    if (ec) *error = "cannot create the folder of " + file + ": " + ec.message();
    return !ec;
  }

  bool WriteText(const std::string& file, const std::string& text) {
    if (!MakeFolderFor(file)) return false;
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closing flushes what is still buffered, so a full disk shows in the stream state tested
    // next. A failed open leaves the stream in a failed state too, which is why one test at the
    // end is enough.
    out.close();
    if (!out) *error = "cannot write " + file;
    return bool(out);
  }

  // An empty file is a success and gives an empty string; only a file that cannot be opened fails.
  bool ReadText(const std::string& file, std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = "cannot read " + file;
      return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }

  // A hand-written property file, parsed whole; the error names the file and line.
  property* Parse(const std::string& file) {
    std::string text;
    if (!ReadText(file, &text)) return nullptr;
    property_parse_error parse_error;
    property* root_node = ParseProperties(text.data(), &parse_error, int64_t(text.size()));
    // A message counts as failure even when a tree came back with it, so a half-read file is never
    // passed on. On success the caller owns the tree and must free it with DestroyProperty.
    if (!root_node || parse_error.Message[0]) {
      *error = file + ", line " + std::to_string(parse_error.Line) + ": " +
               (parse_error.Message[0] ? parse_error.Message : "no property could be read");
      DestroyProperty(root_node);
      return nullptr;
    }
    return root_node;
  }

  bool WriteProperties(const std::string& file, const property* tree) {
    return WriteText(file, WritePropertiesToString(tree));
  }

  // Only the two folders this tool writes are removed; a work folder holding anything else is
  // refused, since all of it would be packed.
  bool Clean() {
    std::error_code ec;
    // The whole folder is checked before anything is deleted, so a refused folder is left
    // untouched.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const std::string name = entry.path().filename();
      if (name != "content" && name != "code") {
        *error = "the work folder " + root + " holds \"" + name + "\"; give an empty or earlier work folder";
        return false;
      }
    }
    // A work folder that does not exist yet sets ec and gives the loop no entries. That is the
    // normal first run, so the error is dropped and the folder is made below.
    ec.clear();
    for (const char* sub : {"content", "code"}) fs::remove_all(root + "/" + sub, ec);
    fs::create_directories(root, ec);
    if (ec) *error = "cannot prepare the work folder " + root + ": " + ec.message();
    return !ec;
  }

  bool Skeleton() {
    std::unique_ptr<RigCoreSkeleton> skeleton(MakeSkeleton());
    const std::string file = root + "/content/" + SkeletonName + ".csf";
    if (!MakeFolderFor(file)) return false;
    if (!RigSaver::saveCoreSkeleton(file, skeleton.get())) {
      *error = "cannot write " + file;
      return false;
    }
    return true;
  }

  // Turns each character description into a model and a finished property file. The "look" group
  // goes in and is used up; "skeleton" and "model" are added, and the other properties pass
  // through to the output.
  bool Characters() {
    const std::string folder = options.source + "/characters";
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".prop") files.push_back(entry.path().filename());
    if (ec || files.empty()) {
      *error = "no character descriptions (*.prop) in " + folder;
      return false;
    }
    // Directory order is unspecified; sorting makes each run handle the characters, and report the
    // first bad one, in the same order.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      // Cuts the five characters of ".prop", which the filter above guarantees: "guest.prop"
      // becomes "guest".
      const std::string name = file.substr(0, file.size() - 5);
      const std::string path = folder + "/" + file;
      std::unique_ptr<property, void (*)(property*)> tree(Parse(path), DestroyProperty);
      if (!tree) return false;
      look l;
      std::string why;
      property* look_group = FindSubPropertyByName(tree.get(), "look");
      if (!ReadLook(look_group, &l, &why)) {
        *error = path + ": " + why;
        return false;
      }
      // The look serves only to build the model, so it leaves the tree before the file is written.
      // From here on l is the only description of it, and look_group must not be used again.
      DestroyProperty(look_group);
      // A missing scale reads as 0 and is refused like an explicit 0 or a negative one.
      if (GetSubPropertyFloat(tree.get(), "scale", 0.0f) <= 0.0f) {
        *error = path + ": \"scale\" must be set above 0 (the model is drawn at that scale)";
        return false;
      }
      // A missing identity passes as PARTYGOER.
      const std::string identity = GetSubPropertyString(tree.get(), "identity", "PARTYGOER");
      if (identity != "PARTYGOER" && identity != "SECURITY_GUARD" && identity != "WAITER") {
        *error = path + ": \"identity\" must be PARTYGOER, SECURITY_GUARD or WAITER";
        return false;
      }
      if (FindSubPropertyByName(tree.get(), "skeleton") || FindSubPropertyByName(tree.get(), "model")) {
        *error = path + ": \"skeleton\" and \"model\" are generated; leave them out";
        return false;
      }
      SetSubPropertyString(tree.get(), "skeleton", SkeletonName);
      const std::string model_dir = "models/characters/" + name + "/";
      property* model = CreateProperty(SubGroupProp, "model", tree.get(), false, nullptr);
      // Each part adds a mesh and then a material with the same path, without an extension. These
      // paths start at "models/", while texture_dir below carries "content/" in front.
      for (const char* part : MeshParts) {
        SetPropertyString(CreateProperty(StringProp, "mesh", model, false, nullptr), (model_dir + part).c_str());
        SetPropertyString(CreateProperty(StringProp, "material", model, false, nullptr), (model_dir + part).c_str());
      }
      SetSubPropertyString(model, "texture_dir", ("content/" + model_dir).c_str());
      if (!WriteCharacterModel(root, name, l, error)) return false;
      if (!WriteProperties(root + "/content/characters/" + file, tree.get())) return false;
      Progress("  character " + name + " (" + identity + ")");
    }
    return true;
  }

  bool Animations() {
    int count = 0;
    for (const clip& c : AllClips()) {
      std::unique_ptr<RigCoreAnimation> animation(MakeAnimation(c));
      size_t placed = 0;
      for (const RigCoreTrack* track : animation->getListCoreTrack()) placed += track->events.size();
      // Compares totals over the whole clip: one listed event and no event on any track gives 0
      // against 1 and stops the build, where the event would otherwise be lost silently.
      if (placed != c.events.size()) {
        *error = "clip " + c.path + ": an event names a bone the clip does not animate";
        return false;
      }
      const std::string file = root + "/content/animations/characters/" + c.path;
      if (!MakeFolderFor(file) || !RigSaver::saveCoreAnimation(file, animation.get())) {
        // MakeFolderFor explains its own failure but the saver does not, so the general message is
        // used only when none is there. This relies on the string being empty until something
        // fails.
        if (error->empty()) *error = "cannot write " + file;
        return false;
      }
      ++count;
    }
    // Stride paths start from the same folder as clip paths, so "walk/walk-01.prop" lands beside
    // "walk/walk-01.caf" and holds a translation of 1.45.
    for (const stride& s : Strides()) {
      std::unique_ptr<property, void (*)(property*)> tree(CreateProperty(SubGroupProp, "stride", nullptr, false, nullptr),
                                                          DestroyProperty);
      SetSubPropertyFloat(tree.get(), "translation", s.translation);
      if (!WriteProperties(root + "/content/animations/characters/" + s.prop, tree.get())) return false;
    }
    Progress("  " + std::to_string(count) + " clips, " + std::to_string(Strides().size()) + " stride files");
    return true;
  }

  bool Sounds() {
    for (const sound_file& s : SoundFiles()) {
      const std::string file = root + "/content/sounds/" + s.path;
      if (!MakeFolderFor(file)) return false;
      const std::vector<float> samples = s.make();
      // The suffix picks the encoder, and any name not ending in ".ogg" is written as WAV. The
      // length test keeps size() - 4 from wrapping around on a short name.
      const bool ogg = file.size() > 4 && file.compare(file.size() - 4, 4, ".ogg") == 0;
      if (!(ogg ? WriteOgg(file, samples, error) : WriteWav(file, samples, error))) return false;
    }
    Progress("  " + std::to_string(SoundFiles().size()) + " sounds");
    return true;
  }

  bool Pictures() {
    for (const picture_file& p : PictureFiles()) {
      // Picture paths start at the work folder itself, not at its content folder. They must begin
      // with "content/" or "code/", or Clean will refuse the folder on the next build.
      const std::string file = root + "/" + p.path;
      if (!MakeFolderFor(file)) return false;
      const canvas picture = p.paint();
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".psd") == 0) {
        if (!WritePsd(file, picture, p.channels, error)) return false;
      } else if (!SaveImageByExtension(file.c_str(), picture.ToImage(p.channels))) {
        *error = "cannot write " + file;
        return false;
      }
    }
    Progress("  " + std::to_string(PictureFiles().size()) + " pictures");
    return true;
  }

  // Every other hand-written file: property files are read and written back in the canonical
  // layout (which also proves they parse), anything else is copied as it is.
  bool Sources() {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed step sets ec, which ends the loop and is reported below. Names are stored with
    // forward slashes, which the prefix tests further down depend on.
    for (auto it = fs::recursive_directory_iterator(options.source, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) names.push_back(fs::relative(it->path(), options.source).generic_string());
    if (ec) {
      *error = "cannot list " + options.source + ": " + ec.message();
      return false;
    }
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string& name : names) {
      // These folders belong to Characters, Levels and Objects. Only a leading match counts, so
      // "extra/levels/a.prop" is still copied. A file in characters/ that is not a .prop is taken
      // up by neither step.
      if (name.rfind("characters/", 0) == 0 || name.rfind("levels/", 0) == 0 || name.rfind("objects/", 0) == 0)
        continue;
      const std::string from = options.source + "/" + name, to = root + "/content/" + name;
      // Sees only what earlier steps wrote, so a generating step must run before this one for its
      // names to be protected.
      if (fs::exists(to)) {
        *error = from + " has the name of a generated file; rename it";
        return false;
      }
      if (fs::path(name).extension() == ".prop") {
        std::unique_ptr<property, void (*)(property*)> tree(Parse(from), DestroyProperty);
        if (!tree || !WriteProperties(to, tree.get())) return false;
      } else {
        std::string bytes;
        if (!ReadText(from, &bytes) || !WriteText(to, bytes)) return false;
      }
      ++count;
    }
    Progress("  " + std::to_string(count) + " source files");
    return true;
  }

  bool Objects() {
    int meshes = 0, files = 0;
    if (!BuildObjectKindMeshes(root, &meshes, error) || !BuildObjectFiles(options.source, root, &files, error))
      return false;
    Progress("  " + std::to_string(meshes) + " object meshes, " + std::to_string(files) + " object files");
    return true;
  }

  bool Levels() {
    int count = 0;
    if (!BuildLevels(options.source, root, &count, error)) return false;
    Progress("  " + std::to_string(count) + " levels");
    return true;
  }

  // Checks only: it is given the source folder and no place to write to.
  bool Situations() {
    if (!CheckSituationFiles(options.source, error)) return false;
    Progress("  situation files checked");
    return true;
  }

  bool Font() {
    std::string bytes;
    // An unset path and an unreadable file end in the same message, which replaces the one from
    // ReadText because it tells how to get the font.
    if (options.font.empty() || !ReadText(options.font, &bytes)) {
      *error = "cannot read the clock font \"" + options.font +
               "\": install fonts-dseg (scripts/setup-deps) or name the face with --font";
      return false;
    }
    return WriteText(root + "/" + ClockFontPath, bytes);
  }

  bool Version() {
    return WriteText(root + "/" + RevnoHeaderPath,
                     "// The content version the game checks at start-up.\n#define VELQUIST_REVNO_VERSION " +
                         std::to_string(RevnoVersion) + "\n#define VELQUIST_DIRTY_VERSION " +
                         std::to_string(DirtyVersion) + "\n");
  }

  bool Splash() {
    // No path means no splash picture is wanted, and the step counts as done. The path is used as
    // given, not placed below the work folder.
    if (options.splash.empty()) return true;
    if (!MakeFolderFor(options.splash)) return false;
    if (!SaveImageByExtension(options.splash.c_str(), SplashPicture().ToImage(4))) {
      *error = "cannot write " + options.splash;
      return false;
    }
    return true;
  }

  bool Icon() {
    if (options.icon.empty()) return true;
    if (!MakeFolderFor(options.icon)) return false;
    if (!SaveImageByExtension(options.icon.c_str(), IconPicture().ToImage(4))) {
      *error = "cannot write " + options.icon;
      return false;
    }
    return true;
  }
};

}  // namespace

bool BuildContent(const build_options& options, std::string* error) {
  // Must come first: later code takes a non-empty string to mean that a reason has already been
  // given.
  error->clear();
  builder b{options, error, options.work};
  const struct {
    const char* name;
    bool (builder::*run)();
  } steps[] = {
      {"work folder", &builder::Clean},     {"objects", &builder::Objects},   {"levels", &builder::Levels},
      {"situations", &builder::Situations}, {"skeleton", &builder::Skeleton}, {"characters", &builder::Characters},
      {"animations", &builder::Animations}, {"sounds", &builder::Sounds},     {"pictures", &builder::Pictures},
      {"sources", &builder::Sources},       {"clock font", &builder::Font},   {"version header", &builder::Version},
      {"splash picture", &builder::Splash},   {"window icon", &builder::Icon},
  };
  // One more than the table, for the packing step after the loop: 14 entries give "[1/15] work
  // folder" up to "[15/15] package".
  const int total = int(std::size(steps)) + 1;
  int step = 0;
  for (const auto& s : steps) {
    b.Progress("[" + std::to_string(++step) + "/" + std::to_string(total) + "] " + s.name);
    if (!(b.*s.run)()) {
      if (error->empty()) *error = std::string("the step \"") + s.name + "\" failed";
      return false;
    }
  }
  b.Progress("[" + std::to_string(total) + "/" + std::to_string(total) + "] package " + options.package);
  int entries = 0;
  if (!b.MakeFolderFor(options.package) || !WritePackage(options.work, options.package, &entries, error)) return false;
  b.Progress("  " + std::to_string(entries) + " files packed");
  return true;
}

}  // namespace content
