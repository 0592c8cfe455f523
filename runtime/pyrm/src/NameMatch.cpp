#include "pyrm/NameMatch.h"

#include <algorithm>
#include <array>

namespace Pyrm {
namespace {

char Fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Same(char a, char b) noexcept { return Fold(a) == Fold(b); }

// Where the last component of a qualified name starts: after its last '.'
// or ':'.
std::size_t LastStart(std::string_view name) noexcept {
  const std::size_t at = name.find_last_of(".:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// The banded computation of BoundedDistance over `row` (|b| + 1 entries),
// for |a| >= |b| > 0 and |a| - |b| <= limit <= |a|.
std::size_t Banded(std::string_view a, std::string_view b, std::size_t limit, std::size_t* row) {
  const std::size_t far = limit + 1;
  const std::size_t n = a.size(), m = b.size();
  // Row 0: the distance from "" to each prefix of b; cells beyond the band
  // stay "far" until the band reaches them.
  for (std::size_t j = 0; j <= m; ++j) row[j] = j <= limit ? j : far;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > limit ? i - limit : 1;
    const std::size_t hi = std::min(m, i + limit);
    if (lo > hi) return far;
    std::size_t diagonal = row[lo - 1];  // row i - 1, column lo - 1
    row[lo - 1] = lo == 1 ? i : far;     // row i, column lo - 1 (outside the band beyond 0)
    // The least the end can cost from any cell of this row: its value
    // plus the difference of the lengths left (column 0 included).
    auto least = [n, m, i](std::size_t value, std::size_t j) {
      const std::size_t restA = n - i, restB = m - j;
      return value + (restA > restB ? restA - restB : restB - restA);
    };
    std::size_t lowest = lo == 1 ? least(i, 0) : far;
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t up = row[j];
      std::size_t value = diagonal + (Same(a[i - 1], b[j - 1]) ? 0 : 1);
      value = std::min({value, up + 1, row[j - 1] + 1, far});
      diagonal = up;
      row[j] = value;
      lowest = std::min(lowest, least(value, j));
    }
    if (lowest > limit) return far;
  }
  return row[m];
}

}  // namespace

std::size_t BoundedDistance(std::string_view a, std::string_view b, std::size_t limit) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > limit) return limit + 1;  // at least the difference of the lengths
  // A common prefix and suffix cost nothing.
  std::size_t start = 0;
  while (start < b.size() && Same(a[start], b[start])) ++start;
  std::size_t end = 0;
  while (end < b.size() - start && Same(a[a.size() - 1 - end], b[b.size() - 1 - end])) ++end;
  a = a.substr(start, a.size() - start - end);
  b = b.substr(start, b.size() - start - end);
  if (b.empty()) return a.size();     // within limit: checked above
  limit = std::min(limit, a.size());  // never more than the longer length
  if (b.size() <= 256) {
    std::array<std::size_t, 257> row;
    return Banded(a, b, limit, row.data());
  }
  std::vector<std::size_t> row(b.size() + 1);
  return Banded(a, b, limit, row.data());
}

NameMatcher::NameMatcher(std::string_view wanted, std::size_t maxResults, std::size_t maxDistance)
    : wanted_(wanted), lastStart_(LastStart(wanted)), maxResults_(maxResults) {
  if (maxDistance == kAutomatic)
    maxDistance = std::max<std::size_t>(2, (wanted.size() - lastStart_) / 3);
  maxDistance_ = std::min(maxDistance, kMaxNameDistance);
}

std::size_t NameMatcher::Bound() const noexcept {
  if (kept_.size() < maxResults_) return maxDistance_;
  // Full: a new name must beat the last one kept.
  if (maxResults_ == 0 || kept_.back().first == 0) return kMaxNameDistance + 1;
  return kept_.back().first - 1;
}

void NameMatcher::Offer(std::string_view name, std::string_view alias) {
  const std::size_t bound = Bound();
  if (bound > kMaxNameDistance) return;
  std::size_t best = bound + 1;
  // Lowers `best` to distance(x, y) + extra when that is less.
  auto consider = [&best](std::string_view x, std::string_view y, std::size_t extra) {
    if (best <= extra) return;
    const std::size_t limit = best - 1 - extra;
    const std::size_t distance = BoundedDistance(x, y, limit);
    if (distance <= limit) best = distance + extra;
  };
  const std::string_view wanted = wanted_;
  consider(wanted, name, 0);
  if (!alias.empty()) consider(wanted, alias, 0);
  // The last components alone, one edit further; nothing new when both
  // names are a single component.
  const std::size_t last = LastStart(name);
  if (last != 0 || lastStart_ != 0) consider(wanted.substr(lastStart_), name.substr(last), 1);
  if (best > bound) return;
  auto at = std::upper_bound(kept_.begin(), kept_.end(), best,
                             [](std::size_t d, const auto& kept) { return d < kept.first; });
  kept_.emplace(at, best, std::string(name));
  if (kept_.size() > maxResults_) kept_.pop_back();
}

std::vector<std::string> NameMatcher::Best() const {
  std::vector<std::string> names;
  names.reserve(kept_.size());
  for (const auto& kept : kept_) names.push_back(kept.second);
  return names;
}

}  // namespace Pyrm
