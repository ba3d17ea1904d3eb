// Binary animation files ("CAF"): duration, tracks of keyframes; events from version 1001, IK
// string, target and per-keyframe weights from 1002.
#include <cmath>
#include <memory>

#include "skeletal/coreanimation.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/loader_internal.h"
#include "skeletal/platform.h"

namespace {

template <typename T>
T* SourceError(RigDataSource& source) {
  source.setError();
  return nullptr;
}

template <typename T>
T* FormatError() {
  RIG_ERROR(RigError::INVALID_FILE_FORMAT);
  return nullptr;
}

bool IsRootOf(const RigCoreSkeleton* skeleton, int bone_id) {
  // Without a skeleton no bone counts as a root, so a clip loaded on its own is not turned by the
  // loading mode. The range test must come before the indexing below.
  if (skeleton == nullptr || bone_id < 0 || bone_id >= skeleton->getCoreBoneCount()) return false;
  return skeleton->getVectorCoreBone()[bone_id]->getParentId() == -1;
}

// Smallest records, used to bound counts by the bytes left.
constexpr std::uint64_t kMinKeyframeBytes = 4 + 12 + 16;
// Bone id, keyframe count and the one keyframe a track must have, 40 bytes in all. The later
// versions' extra fields are left out so that the bound also holds for the oldest files.
constexpr std::uint64_t kMinTrackBytes = 4 + 4 + kMinKeyframeBytes;
// A float time and an integer string index.
constexpr std::uint64_t kEventBytes = 8;

}  // namespace

bool RigLoader::loadCoreKeyframe(RigDataSource& source, const RigCoreTrack& track, int version,
                                 RigCoreKeyframe& keyframe) {
  // One read for the whole key: a clip has thousands, and a call per float was most of their cost.
  const bool has_ik_weight = version >= 1002 && !track.ikString.empty();
  // Room for nine floats: time, three of translation, four of rotation and the optional IK weight.
  unsigned char b[kMinKeyframeBytes + 4];
  // 36 bytes for a track with an IK string from version 1002 on, otherwise 32. A wrong length here
  // would shift every later read.
  const int length = int(kMinKeyframeBytes) + (has_ik_weight ? 4 : 0);
  if (!source.ok() || !source.readBytes(b, length) || !source.ok()) {
    source.setError();
    return false;
  }
  // Float i starts at byte 4 * i, so the rotation begins at byte 16.
  auto at = [&b](int i) { return RigPlatform::decodeFloat(b + 4 * i); };
  keyframe.setTime(at(0));
  keyframe.setTranslation(RigVector(at(1), at(2), at(3)));
  keyframe.setRotation(RigQuaternion(at(4), at(5), at(6), at(7)));
  // The ninth float was filled only when the weight was read, so it must not be decoded otherwise.
  keyframe.setIkWeight(has_ik_weight ? at(8) : 0.0f);
  return true;
}

RigCoreTrack* RigLoader::loadCoreTrack(RigDataSource& source, RigCoreSkeleton* skeleton, int version) {
  using namespace rig_load;
  if (!source.ok()) return SourceError<RigCoreTrack>(source);
  int bone_id = -1;
  // A missing id and a negative one are both format errors.
  if (!source.readInteger(bone_id) || bone_id < 0) return FormatError<RigCoreTrack>();
  // With a skeleton at hand the id can be checked against it; without one the model checks it.
  if (skeleton != nullptr && bone_id >= skeleton->getCoreBoneCount()) return FormatError<RigCoreTrack>();
  auto track = std::make_unique<RigCoreTrack>();
  track->setCoreBoneId(bone_id);

  int keyframe_count = 0;
  // The IK fields are still unread at this point, so this bound is slightly loose, but it is
  // enough to limit the reservation below.
  if (!source.readInteger(keyframe_count) || keyframe_count < 1 ||
      !CountFits(keyframe_count, kMinKeyframeBytes, source))
    return FormatError<RigCoreTrack>();

  // Must be read before the keyframes, because loadCoreKeyframe looks at ikString to know the
  // record length. An empty string means that no target follows.
  if (version >= 1002) {
    if (!source.readString(track->ikString)) return FormatError<RigCoreTrack>();
    if (!track->ikString.empty() &&
        (!ReadVector(source, track->ikTargetTranslation) || !ReadQuaternion(source, track->ikTargetRotation)))
      return FormatError<RigCoreTrack>();
  }

  // Decided once per track, since all its keyframes move the same bone.
  bool rotate = (getLoadingMode() & LOADING_MODE_ROTATE_ROOT_X) != 0 && IsRootOf(skeleton, bone_id);
  track->reserveCoreKeyframes(keyframe_count);
  for (int i = 0; i < keyframe_count; ++i) {
    RigCoreKeyframe keyframe;
    // The keyframe reader has already set the source's error.
    if (!loadCoreKeyframe(source, *track, version, keyframe)) return nullptr;
    if (rotate) {
      RigVector t = keyframe.getTranslation();
      RigQuaternion r = keyframe.getRotation();
      RotateRoot(t, r);
      keyframe.setTranslation(t);
      keyframe.setRotation(r);
    }
    track->addCoreKeyframe(keyframe);
  }

  if (version >= 1001) {
    int string_count = 0, block_size = 0, event_count = 0;
    // block_size has to be consumed although only its sign is checked, or the event count would be
    // read from the wrong place.
    if (!source.readInteger(string_count) || !CountFits(string_count, 4, source) || !source.readInteger(block_size) ||
        block_size < 0)
      return FormatError<RigCoreTrack>();
    track->eventStrings.resize(static_cast<std::size_t>(string_count));
    for (std::string& s : track->eventStrings)
      if (!source.readString(s)) return FormatError<RigCoreTrack>();
    if (!source.readInteger(event_count) || !CountFits(event_count, kEventBytes, source))
      return FormatError<RigCoreTrack>();
    track->events.resize(static_cast<std::size_t>(event_count));
    for (RigCoreTrack::Event& e : track->events) {
      if (!source.readFloat(e.time) || !source.readInteger(e.stringIndex)) return FormatError<RigCoreTrack>();
      // The pointer stays valid after release, which gives up ownership without moving the track.
      e.track = track.get();
      e.boneId = bone_id;
      // The cast turns -1 into 4294967295, so one comparison rejects both ends. An event with an
      // index out of range is kept, with hash 0, instead of failing the file.
      bool in_range = static_cast<unsigned>(e.stringIndex) < track->eventStrings.size();
      e.hash = in_range ? hashEventString(track->eventStrings[e.stringIndex]) : 0;
    }
  }
  return track.release();
}

RigCoreAnimation* LoadAnimationBody(RigDataSource& source, RigCoreSkeleton* skeleton, int version) {
  // Constructing takes the next uid, which a later refusal does not give back.
  auto animation = std::make_unique<RigCoreAnimation>();
  float duration = 0.0f;
  if (!source.readFloat(duration)) return FormatError<RigCoreAnimation>();
  // Zero, negative, infinite and NaN durations all end here, with a code of their own rather than
  // the general format error.
  if (!RigLoader::isDurationReadable(duration)) {
    RIG_ERROR(RigError::INVALID_ANIMATION_DURATION);
    return nullptr;
  }
  animation->setDuration(duration);

  int track_count = 0;
  // At least one track is required; three tracks need 120 bytes left.
  if (!source.readInteger(track_count) || track_count < 1 || !rig_load::CountFits(track_count, kMinTrackBytes, source))
    return FormatError<RigCoreAnimation>();
  for (int i = 0; i < track_count; ++i) {
    RigCoreTrack* track = RigLoader::loadCoreTrack(source, skeleton, version);
    // The track reader has reported the cause, and the unfinished animation is dropped.
    if (track == nullptr) return nullptr;
    animation->addCoreTrack(track);
  }
  return animation.release();
}
