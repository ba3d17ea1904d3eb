// The situations whose own behaviour is not written yet: each is registered with the base
// behaviour, its content name and the constructor values of its class, so that the registry,
// the role lists and the coding of set-up and state are complete. A situation's own file replaces
// its line here.
#include "base/gl/simple_font.h"
#include "situation/registry.h"

namespace situations {

namespace {

class unbuilt_situation final : public situation {
 public:
  // keep_flags: the class resets only its own fields in SetParams and never calls the base, so
  // its flags keep their construction values (it is never enabled and sends no state).
  unbuilt_situation(const char* content_name, bool is_mission, bool busy, bool moves, bool keep_flags = false)
      : situation(is_mission, busy, moves), content_name_(content_name), keep_flags_(keep_flags) {}
  ~unbuilt_situation() = default;

  const char* GetContentName() override { return content_name_; }
  void SetParams(const char* params) override {
    if (!keep_flags_) situation::SetParams(params);
  }
  void GetDebugString(morricklib::text_block& text, character_data*) override {
    text.PrintLine("%s", content_name_);
  }

 private:
  const char* content_name_;
  bool keep_flags_;
};

unbuilt_situation DrinksObject("drinks", 0, 0, 1);
unbuilt_situation BriefcaseObject("briefcase", 0, 1, 0, true);
unbuilt_situation ServingObject("serving", 0, 0, 1, true);
unbuilt_situation PurloinGuestlistObject("purloin_guestlist", 1, 1, 1);

}  // namespace

situation& Drinks = DrinksObject;
situation& Briefcase = BriefcaseObject;
situation& Serving = ServingObject;
situation& PurloinGuestlist = PurloinGuestlistObject;

}  // namespace situations
