// Constants shared by the situation files: the filter that leaves out destroyed objects, and the
// hashes of the item names that objects' sub-types are compared with. The hashes are computed at
// compile time with ASCII-only lowering, so they are the same on every machine whatever its locale;
// they travel between machines inside object types.
#pragma once

#include <cstdint>

#include "base/hash.h"
#include "object/object_manager.h"

namespace situations {

// Objects whose DESTROYED flag is clear.
inline const object_system::flags_filter NotDestroyedFilter{object_system::object::DESTROYED, 0};

constexpr uint32_t BookHash = HashNoCase("BOOK");
constexpr uint32_t DrinkHash = HashNoCase("DRINK");
constexpr uint32_t GuestlistHash = HashNoCase("GUESTLIST");
constexpr uint32_t MartiniHash = HashNoCase("MARTINI");
constexpr uint32_t ScotchAndSodaHash = HashNoCase("SCOTCH_AND_SODA");
constexpr uint32_t HighballHash = HashNoCase("HIGHBALL");
constexpr uint32_t BriefcaseHash = HashNoCase("BRIEFCASE");

// 0.2 as a 10-bit fraction: (uint32)(0.2 * 1023 + 0.5) = 205; read back as 205 / 1023.
constexpr uint32_t TwoTenthsQuantized = 205;
constexpr float TwoTenthsAfterQuantizing = float(TwoTenthsQuantized) / 1023.0f;

}  // namespace situations
