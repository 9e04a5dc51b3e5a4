/*
 * Turns a mistyped word into suggestions and builds the option check that refuses it. The check
 * accepts exact names only; for anything else it asks for a hint, which joins the nearest
 * candidates into a phrase. Nearness is tried first as a beginning, then as an edit distance, both
 * blind to ASCII letter case and leading dashes.
 */
#include "cli/choices.hpp"

#include <algorithm>

namespace talvemor::clidocs {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters added, dropped, changed, or two side by side swapped: the edits
// it takes to turn one into the other, letter case ignored.
std::size_t slips(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] holds the slips between the first i letters of a and the first j of b; row and column
  // 0 are pure additions or drops.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t change = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // A swap counts as one slip, not two changes: "windwo" against "window" takes d[4][4] + 1 =
      // 1.
      if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

bool begins(std::string_view whole, std::string_view part) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if (fold(whole[i]) != fold(part[i])) return false;
  return true;
}

// What options are compared by: "--windwo" as "windwo".
std::string_view bare(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return s;
}

}  // namespace

std::vector<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  const std::string_view w = bare(word);
  if (w.empty()) return out;
  if (w.size() >= 3) {
    for (const std::string& c : candidates)
      if (begins(bare(c), w)) out.push_back(c);
    if (!out.empty()) return out;
  }
  // One slip in up to four letters, two in up to nine, and so on.
  std::size_t best = 1 + w.size() / 5;
  for (const std::string& c : candidates) {
    std::size_t s = slips(w, bare(c));
    if (s > best) continue;
    // The limit tightens to the fewest slips seen, so farther candidates are discarded and ties
    // stay in candidate order.
    if (s < best || out.empty()) {
      best = s;
      out.clear();
    }
    out.push_back(c);
  }
  return out;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::string> near = nearest(word, candidates);
  if (near.empty()) return "";
  std::string out = "did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    // Three names read "a, b or c".
    if (i > 0) out += i + 1 == near.size() ? " or " : ", ";
    out += near[i];
  }
  return out + "?";
}

CLI::Validator one_of(std::vector<std::string> names) {
  std::string set;
  for (const std::string& n : names) set += (set.empty() ? "" : ",") + n;
  set = "{" + set + "}";
  // The lambda holds its own copies, as the validator outlives this call; an empty result means
  // the value is accepted.
  return CLI::Validator(
      [names, set](std::string& v) -> std::string {
        if (std::find(names.begin(), names.end(), v) != names.end()) return "";
        std::string hint = did_you_mean(v, names);
        return v + " not in " + set + (hint.empty() ? "" : "; " + hint);
      },
      set);
}

}  // namespace talvemor::clidocs
