/*
 * Turns typed text into an index or into suggestions, and flag bits into words. find_named accepts
 * a number or a whole name, while close_names and closest_match rank near misses by the same edit
 * count, after folding ASCII case on both sides so that capitals cost nothing. The functions work
 * on their arguments alone and keep no state between calls.
 */
#include "tools/common/names.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "tools/common/number.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

// How many names an unknown name's message suggests.
constexpr std::size_t SUGGESTIONS = 3;

// A sign counts wherever it stands, so "1-2" is taken for a number here and then refused by
// parse_number, not looked up as a name.
bool is_decimal(std::string_view text) {
  text = trim_blanks(text);
  return !text.empty() && text.find_first_not_of("+-0123456789") == std::string_view::npos;
}

// Edits (insert, delete, replace one byte) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Only one row of the edit table is kept: row[j] is the edits from the bytes of `a` read so far
  // to the first j bytes of `b`. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1, and its
  // last entry, 1, is the answer.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: the next column needs the previous row's value for a kept
      // or replaced byte.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

// How far `title` is from what the user typed: 0 when it holds it, else the
// fewest edits to the whole title or to one of its words.
std::size_t distance_to(std::string_view wanted, const std::string& title) {
  // One more than the edits between `wanted` and an empty text, so a nameless entry ranks behind
  // its true distance.
  if (title.empty()) {
    return wanted.size() + 1;
  }
  if (title.find(wanted) != std::string::npos) {
    return 0;
  }
  std::size_t best = edit_distance(wanted, title);
  std::size_t start = 0;
  while (start < title.size()) {
    // After the last word find_first_of gives npos; the minimum turns that into the title's end,
    // which also ends the loop.
    const std::size_t end = std::min(title.find_first_of(" ,;:/-_()[]", start), title.size());
    if (end > start) {
      best = std::min(best, edit_distance(wanted, std::string_view(title).substr(start, end - start)));
    }
    start = end + 1;
  }
  return best;
}

}  // namespace

std::optional<std::int32_t> find_named(const std::vector<std::string>& names, std::string_view name) {
  const auto count =
      static_cast<std::int32_t>(std::min<std::size_t>(names.size(), std::numeric_limits<std::int32_t>::max()));
  if (is_decimal(name)) {
    return count == 0 ? std::nullopt : parse_number<std::int32_t>(name, 0, count - 1);
  }
  for (std::int32_t index = 0; index < count; ++index) {
    if (same_name(names[static_cast<std::size_t>(index)], name)) {
      return index;
    }
  }
  return std::nullopt;
}

std::string close_names(const std::vector<std::string>& names, std::string_view name) {
  const std::string wanted = fold_ascii(trim_blanks(name));
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const std::string& each : names) {
    std::string title = shown(each);
    ranked.emplace_back(distance_to(wanted, fold_ascii(title)), std::move(title));
  }
  // Stable, so entries at equal distance stay in the order of `names`.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (std::size_t i = 0; i < std::min(ranked.size(), SUGGESTIONS); ++i) {
    list += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", ranked[i].second);
  }
  return list;
}

std::optional<std::string> closest_match(const std::vector<std::string>& words, std::string_view typed) {
  const std::string wanted = fold_ascii(typed);
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string& word : words) {
    const std::size_t distance = edit_distance(wanted, fold_ascii(word));
    // "rendr" against "render" may differ by 6 / 3 = 2 edits and differs by 1. For words under
    // three bytes the division gives 0, hence the floor of 1.
    const std::size_t allowed = std::max<std::size_t>(1, std::max(wanted.size(), word.size()) / 3);
    if (distance <= allowed && (!best || distance < best_distance)) {
      best = word;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<std::string> flag_names(std::int32_t flags) {
  static constexpr std::array<std::pair<std::int32_t, const char*>, 5> NAMES{{
      {frame::FLAG_HAS_CLIP, "has_clip"},
      {frame::FLAG_HAS_METER, "has_meter"},
      {frame::FLAG_MONO_OK, "mono_ok"},
      {frame::FLAG_REPLACING_OK, "replacing_ok"},
      {frame::FLAG_CHUNK_PROGRAMS, "chunk_programs"},
  }};
  std::vector<std::string> names;
  // Unsigned, so that bit 31 of a negative value is tested like the others.
  const auto bits = static_cast<std::uint32_t>(flags);
  for (unsigned bit = 0; bit < 32U; ++bit) {
    const std::uint32_t mask = 1U << bit;
    if ((bits & mask) == 0U) {
      continue;
    }
    const auto* const named = std::find_if(NAMES.begin(), NAMES.end(), [mask](const auto& entry) {
      return static_cast<std::uint32_t>(entry.first) == mask;
    });
    // Two digits at least, as the named bits are written in the record's tables.
    names.push_back(named != NAMES.end() ? std::string(named->second) : fmt::format("0x{:02x}", mask));
  }
  return names;
}

}  // namespace sbhost
