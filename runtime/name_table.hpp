#pragma once
// The names a fixed set of values goes by, in one table: the command line
// checks and reads a name through it, help and completions list its names
// and messages print a value's name from it, so no two lists can disagree.
//
//   inline constexpr auto kModes = name_table<Mode>({{"sharp", Mode::Sharp}, {"nearest", Mode::Nearest}});
//   kModes.find("sharp") == Mode::Sharp;  kModes.name(Mode::Nearest) == "nearest";
//   kModes.joined() == "sharp or nearest"
//
// A table with a name or a value twice does not compile.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvemor {

template <class E>
struct Named {
  std::string_view name;
  E value{};
};

template <class E, std::size_t N>
class NameTable {
 public:
  using Value = E;

  constexpr explicit NameTable(const Named<E> (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Not a constant expression: a table that reaches it is refused.
        if (rows[j].name == rows[i].name) throw "a name twice in a name table";
        if (rows[j].value == rows[i].value) throw "a value twice in a name table";
      }
      if (rows[i].name.empty()) throw "an empty name in a name table";
      rows_[i] = rows[i];
    }
  }

  // The value called exactly `name` (letter case counts), if any.
  constexpr std::optional<E> find(std::string_view name) const {
    for (const Named<E>& r : rows_)
      if (r.name == name) return r.value;
    return std::nullopt;
  }

  // The same with letter case ignored (ASCII letters), for names typed as
  // file names are: "TV" is "tv".
  constexpr std::optional<E> find_any_case(std::string_view name) const {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const Named<E>& r : rows_) {
      bool same = r.name.size() == name.size();
      for (std::size_t i = 0; same && i < name.size(); ++i) same = fold(r.name[i]) == fold(name[i]);
      if (same) return r.value;
    }
    return std::nullopt;
  }

  // The name of `value`, "?" for a value the table does not hold.
  constexpr std::string_view name(E value) const {
    for (const Named<E>& r : rows_)
      if (r.value == value) return r.name;
    return "?";
  }

  // The row's place in the table, N for a value it does not hold.
  constexpr std::size_t index(E value) const {
    for (std::size_t i = 0; i < N; ++i)
      if (rows_[i].value == value) return i;
    return N;
  }

  constexpr std::size_t size() const { return N; }
  constexpr const Named<E>& operator[](std::size_t i) const { return rows_[i]; }
  constexpr auto begin() const { return rows_.begin(); }
  constexpr auto end() const { return rows_.end(); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Named<E>& r : rows_) out.emplace_back(r.name);
    return out;
  }

  // "a, b or c" (with `last` " and ": "a, b and c").
  std::string joined(std::string_view last = " or ", std::string_view between = ", ") const {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out += i + 1 == N ? last : between;
      out += rows_[i].name;
    }
    return out;
  }

 private:
  std::array<Named<E>, N> rows_{};
};

template <class E, std::size_t N>
constexpr NameTable<E, N> name_table(const Named<E> (&rows)[N]) {
  return NameTable<E, N>(rows);
}

}  // namespace talvemor
