// What the sniper shows of the party's objects (drinks, books, the briefcase, the statues, the
// waiter's tray) against what the spy's machine had 0.75 s of play earlier: each side samples its
// live objects, the sniper's samples are compared with the spy's frames around the same play time,
// and a meter adds up, object by object, how long the sniper showed one wrong.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "match/game_packets.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"

namespace object_sampler {

// An object as both machines can name it: a static object by its id (the same on both, loaded in
// the same order), a dynamic one by its net id.
inline std::string Key(uint32_t id) {
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  if (!o) return id ? "?" : "-";
  if (!(o->Flags & object_system::object::DYNAMIC)) return "s" + std::to_string(id);
  auto net = network::ObjectIDToByte.find(id);
  if (net != network::ObjectIDToByte.end()) return "n" + std::to_string(net->second);
  // A dynamic object the sniper was never told of (each machine makes the spy's watch for itself)
  // goes by its type and its place among such objects of its type: ids drawn in two processes agree
  // only while both are fresh, not in a process's later round.
  uint32_t rank = 0;
  for (object_system::object* m : object_system::ManagedObjects) {
    if (m == o) break;
    if (m && !(m->Flags & object_system::object::DESTROYED) && (m->Flags & object_system::object::DYNAMIC) &&
        m->Type == o->Type && !network::ObjectIDToByte.count(m->ID))
      ++rank;
  }
  return "d" + std::to_string(o->Type) + "." + std::to_string(rank);
}

struct object_state {
  std::string key, parent;
  int bone = -1;
  uint32_t type = 0, shown = 0, meshes = 0;
  vector_3 position;
};

// The behaviours' objects: every live object that is not a character and that was made in play
// or hangs from something.
inline std::vector<object_state> SampleObjects() {
  std::vector<object_state> out;
  for (object_system::object* o : object_system::ManagedObjects) {
    if (!o || (o->Flags & object_system::object::DESTROYED) || character::GetSubsystem(o)) continue;
    attachment::attachment_data* ad = attachment::GetSubsystem(o);
    if (!ad && !(o->Flags & object_system::object::DYNAMIC)) continue;
    object_state s;
    s.key = Key(o->ID);
    s.type = o->Type;
    s.parent = ad ? Key(ad->ParentID) : "-";
    s.bone = ad && ad->ParentID ? ad->ParentBoneID : -1;
    s.shown = (o->Flags & object_system::object::RENDER) ? 1 : 0;
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o))
      for (size_t i = 0; i < mc->Meshes.size() && i < 32; ++i)
        if (mc->Meshes[i]->visible) s.meshes |= 1u << i;
    s.position = o->Position;
    out.push_back(s);
  }
  std::sort(out.begin(), out.end(), [](const object_state& a, const object_state& b) { return a.key < b.key; });
  return out;
}

inline std::string Format(const object_state& o) {
  std::ostringstream s;
  s << o.key << "," << o.type << "," << o.parent << "," << o.bone << "," << o.shown << "," << o.meshes << ","
    << o.position.x << "," << o.position.y << "," << o.position.z;
  return s.str();
}

inline std::string FormatSample(double t, const std::vector<object_state>& objects) {
  std::string s = "objects " + std::to_string(t);
  for (const object_state& o : objects) s += " " + Format(o);
  return s;
}

inline bool ParseSample(const std::string& line, double* t, std::vector<object_state>* objects) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word != "objects" || !(in >> *t)) return false;
  while (in >> word) {
    std::replace(word.begin(), word.end(), ',', ' ');
    std::istringstream f(word);
    object_state o;
    if (!(f >> o.key >> o.type >> o.parent >> o.bone >> o.shown >> o.meshes >> o.position.x >> o.position.y >>
          o.position.z))
      return false;
    objects->push_back(o);
  }
  return true;
}

// How far apart two machines may show the same object: a thing at rest within the snapshots'
// quantisation; a thing carried as far as the hand moves between the frames compared, posed by
// animations that start on the sniper up to a packet's age early.
inline constexpr float RESTING_TOLERANCE = 0.02f;
inline constexpr float IN_HAND_TOLERANCE = 0.25f;

inline bool Carried(const object_state& a) { return a.bone >= 0 || a.parent[0] == 'n'; }  // in a hand, or on a tray in one

inline bool Same(const object_state& a, const object_state& b, float resting_tolerance = RESTING_TOLERANCE) {
  const float tolerance = Carried(a) ? IN_HAND_TOLERANCE : resting_tolerance;
  return a.key == b.key && a.parent == b.parent && a.bone == b.bone && a.shown == b.shown && a.meshes == b.meshes &&
         (a.position - b.position).Length() <= tolerance;
}

struct spy_frame {
  double time;
  std::vector<object_state> objects;
};

// One object the sniper shows otherwise than the spy had it, and how.
struct difference {
  std::string key;
  std::string text;
};

// A thing put down between the frames compared (the briefcase): the sniper lets go of it at its
// own animation's detach event, where the hand is, and lays it where the spy laid it only when
// the effect that places it runs; that effect is stamped when its packet goes out, the
// animation's command when its packet opened, so a flush interval of each can lie between the
// two. The spy lets go and lays it down in one frame. So the sniper may show it free where the
// hand left it, while the spy's frames around show it in a hand and then put down near there.
inline bool LetGoOf(const object_state& o, const std::vector<const spy_frame*>& window) {
  if (o.parent != "-") return false;
  bool in_hand = false;
  for (const spy_frame* f : window)
    for (const object_state& s : f->objects)
      if (s.key == o.key) {
        if (Carried(s)) in_hand = true;
        else if (in_hand && Same(s, o, IN_HAND_TOLERANCE)) return true;
      }
  return false;
}

// The sniper's sample of replay time t against the spy's frames around t (a commands packet is
// stamped with its first command, so the later ones run on the sniper up to a flush interval
// early, and the two play clocks start a message apart): every object
// the sniper shows must stand as it stood on the spy's machine in one of those frames, and every
// object the spy had through the whole window must be shown. The differences, as text.
inline std::vector<difference> CompareSampleByObject(double t, const std::vector<object_state>& sniper,
                                              const std::vector<spy_frame>& spy) {
  std::vector<const spy_frame*> window;
  for (const spy_frame& f : spy)
    if (f.time >= t - 0.3 && f.time <= t + 0.3) window.push_back(&f);
  std::vector<difference> off;
  if (window.empty()) return off;
  char at[32];
  snprintf(at, sizeof at, "%.3f ", t);
  for (const object_state& o : sniper) {
    bool found = false;
    const object_state* known = nullptr;
    for (const spy_frame* f : window)
      for (const object_state& s : f->objects)
        if (s.key == o.key) {
          known = &s;
          found |= Same(s, o);
        }
    if (found || LetGoOf(o, window)) continue;
    // When the spy's machine had it so, if ever: how far the sniper is off.
    std::string when = "never";
    for (const spy_frame& f : spy)
      if (std::any_of(f.objects.begin(), f.objects.end(), [&](const object_state& s) { return Same(s, o); })) {
        when = std::to_string(f.time);
        break;
      }
    // And how the spy had it through the window, for telling a change in flight from a fault.
    std::string around;
    std::string previous;
    int changes = 0;
    for (const spy_frame* f : window)
      for (const object_state& s : f->objects)
        if (s.key == o.key && Format(s) != previous && ++changes <= 6) {
          previous = Format(s);
          char from[32];
          snprintf(from, sizeof from, " from %.3f ", f->time);
          around += from + previous;
        }
    off.push_back({o.key, at + (known ? "sniper " + Format(o) + " spy " + Format(*known) : o.key + " not on the spy's machine") +
                              "; the spy had it so first at " + when + "; around it the spy had it" + around});
  }
  for (const object_state& s : window.front()->objects) {
    bool throughout = true;
    for (const spy_frame* f : window)
      throughout &= std::any_of(f->objects.begin(), f->objects.end(), [&](const object_state& x) { return x.key == s.key; });
    if (throughout && std::none_of(sniper.begin(), sniper.end(), [&](const object_state& x) { return x.key == s.key; }))
      off.push_back({s.key, at + s.key + " missing on the sniper's machine"});
  }
  return off;
}

inline std::vector<std::string> CompareSample(double t, const std::vector<object_state>& sniper,
                                       const std::vector<spy_frame>& spy) {
  std::vector<std::string> texts;
  for (difference& d : CompareSampleByObject(t, sniper, spy)) texts.push_back(std::move(d.text));
  return texts;
}

// How long the sniper showed objects wrong, from samples taken every `interval` seconds: an
// object wrong in consecutive samples is wrong for one stretch, from its first such sample to
// one interval past its last.
class wrong_time_meter {
 public:
  explicit wrong_time_meter(double interval) : interval_(interval) {}
  void Add(double t, const std::vector<difference>& off) {
    std::map<std::string, bool> wrong;
    for (const difference& d : off) wrong[d.key] = true;
    for (auto it = open_.begin(); it != open_.end();) {
      if (wrong.count(it->first)) {
        it->second.last = t;
        ++it;
      } else {
        Close(it->first, it->second);
        it = open_.erase(it);
      }
    }
    for (const auto& [key, _] : wrong)
      if (!open_.count(key)) open_[key] = {t, t};
  }
  // Closes the stretches still open.
  void Finish() {
    for (const auto& [key, s] : open_) Close(key, s);
    open_.clear();
  }
  double total = 0;    // seconds, over all objects
  double longest = 0;  // the longest stretch
  std::string longest_key;
  double longest_from = 0;
  std::map<std::string, double> by_object;

 private:
  struct stretch {
    double first, last;
  };
  void Close(const std::string& key, const stretch& s) {
    const double length = s.last - s.first + interval_;
    total += length;
    by_object[key] += length;
    if (length > longest) {
      longest = length;
      longest_key = key;
      longest_from = s.first;
    }
  }
  double interval_;
  std::map<std::string, stretch> open_;
};

// The sniper's side: what it shows is sampled in every frame of its play, and every `every`-th
// sample is sent as a line; the last one is what it showed as play ended. The frame that takes
// the spy's end of the round still replays (the batches lost near the end come with the result),
// so it gives the last; a shot leaves play before the world's update, and the frame before stands.
struct sniper_samples {
  uint32_t every = 6;
  uint32_t frames = 0;
  double last_replay = 0;
  std::vector<object_state> last;
  // After a frame of the sniper's machine; `write` sends a line to the spy's process.
  template <typename W>
  void AfterFrame(bool began_playing, W&& write) {
    if (!began_playing) return;
    const bool left_on_result = GameState == SNIPER_CLIENT_WAITING_FOR_RESULTS && !CharacterSniped;
    if (GameState != SNIPER_CLIENT_PLAYING && !left_on_result) return;
    last_replay = network::GetPlayTime() - network::REPLAY_DELAY;
    last = SampleObjects();
    if (left_on_result) return;
    if (++frames % every == 0 && last_replay > 0.5) write("sniper " + FormatSample(last_replay, last));
  }
  std::string EndLine() const { return "sniper end-" + FormatSample(last_replay, last); }
};

}  // namespace object_sampler
