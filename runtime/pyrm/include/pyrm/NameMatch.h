// Suggestions for a name that matched nothing ("did you mean ...?"): the
// known names closest to it by edit distance, ignoring ASCII case.
//
//   Pyrm::NameMatcher matcher("kel.vm.ConfigSpek");
//   for (const char* name : known) matcher.Offer(name);
//   std::vector<std::string> hints = matcher.Best();  // {"kel.vm.ConfigSpec", ...}
//
// A qualified name ("kel.vm.ConfigSpec", "Kel::Vm::ConfigSpec") also
// matches by its last component alone ("ConfigSpec", after the last '.'
// or ':'), at one edit more: "configspek" finds every ConfigSpec, after
// any whole name as close. A name may carry another spelling (its C++
// name) that counts as the name itself.
//
// Cost: bounded whatever the wanted name, 1 MB included. A name whose
// length differs from the wanted one by more than the distance allowed is
// skipped at once; the others are compared within a band of that width
// and abandoned as soon as they can no longer come close enough, or no
// longer beat the suggestions already kept. Each Offer is O(d · n), n the
// shorter length, d the allowed distance (at most kMaxNameDistance); the
// comparison allocates nothing for names of up to 256 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyrm/Export.h"

namespace Pyrm {

// The farthest a suggestion may be from the wanted name, in edits, however
// long that name is.
constexpr std::size_t kMaxNameDistance = 16;

class PYRM_API NameMatcher {
 public:
  // Picks the distance from the name: max(2, n / 3) edits, n the length of
  // its last component, at most kMaxNameDistance.
  static constexpr std::size_t kAutomatic = static_cast<std::size_t>(-1);

  // Suggestions for `wanted`: at most `maxResults` names, each within
  // `maxDistance` edits (capped at kMaxNameDistance).
  explicit NameMatcher(std::string_view wanted, std::size_t maxResults = 8,
                       std::size_t maxDistance = kAutomatic);

  // Considers `name`, and `alias` as another spelling of it (skipped when
  // empty); `name` is what Best() gives back.
  void Offer(std::string_view name, std::string_view alias = {});

  // The names kept, closest first; names at the same distance in the order
  // they were offered.
  std::vector<std::string> Best() const;

  // The distance allowed.
  std::size_t MaxDistance() const noexcept { return maxDistance_; }

 private:
  // The most a new name may score to be kept, or kMaxNameDistance + 1
  // when nothing more can be.
  std::size_t Bound() const noexcept;

  std::string wanted_;
  std::size_t lastStart_;  // where the last component of wanted_ starts
  std::size_t maxResults_;
  std::size_t maxDistance_;
  std::vector<std::pair<std::size_t, std::string>> kept_;  // by distance, then order offered
};

// The edit distance of `a` and `b` (insertions, deletions, substitutions of
// a byte), ignoring ASCII case, when it is at most `limit`; otherwise some
// value above `limit`. At once when the lengths differ by more than
// `limit`, else O(k · n) time and O(n) memory, n the longer length and k
// the smaller of `limit` and n.
PYRM_API std::size_t BoundedDistance(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace Pyrm
