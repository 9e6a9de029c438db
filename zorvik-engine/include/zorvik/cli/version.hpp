#pragma once
// compare_versions: the one ordering of version texts in the system.
//
// Each text splits at its first "-" into a core and a pre-release; cores compare first,
// then a text with a pre-release is older than one without, and two pre-releases compare
// like cores. Parts (split at ".", empty parts count) compare in step: a part with a
// leading run of ASCII digits (value up to 2^64-1) beats one without; different values
// decide by value; otherwise bytes decide, the shorter prefix first. A text with more
// parts is greater. Texts are taken as given: no trimming, no case folding, a leading "v"
// is not removed. Pure; never fails.

#include <compare>
#include <string_view>

namespace zorvik {

std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace zorvik
