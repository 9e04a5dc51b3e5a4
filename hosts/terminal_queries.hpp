#pragma once
// What the terminal host asks the terminal, and how it chooses a way of
// drawing from the answers and the environment.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/terminal_graphics.hpp"

namespace talvemor {

// The environment, as far as the choice needs it.
struct TermEnv {
  std::string term, term_program;
  bool tmux = false;    // TMUX is set
  bool screen = false;  // STY is set
  bool remote = false;  // SSH_CONNECTION or SSH_TTY: the terminal is on another machine
  static TermEnv current();
};
Multiplexer multiplexer_of(const TermEnv& env);

// What the terminal answered to graphics_queries().
struct TermAnswers {
  bool attributes = false;  // it answered the device attributes: all answers are in
  bool sixel = false;       // attribute 4
  bool kitty = false;       // the kitty graphics query came back OK
  bool kitty_shm = false;   // ... and the one through shared memory too
  int width_px = 0, height_px = 0;  // the text area, from CSI 14 t
  int cell_w = 0, cell_h = 0;       // one cell, from CSI 16 t
  int sixel_registers = 0;          // colour registers, from XTSMGRAPHICS
  int sixel_max_w = 0, sixel_max_h = 0;  // the largest sixel image it draws
};

// Image ids of the two kitty queries.
inline constexpr std::uint32_t kKittyQueryId = 7031;
inline constexpr std::uint32_t kKittyShmQueryId = 7032;

// The queries, in the order they are answered: the kitty graphics query
// (directly, and through the shared-memory object `shm_name` unless it is
// empty), the text area and cell size in pixels, the sixel colour
// registers and largest image (a terminal ignores an image larger than
// that), then the primary device attributes, which every terminal
// answers, so their answer closes the lot.
std::string graphics_queries(const std::string& shm_name);
// Reads answers out of `bytes`; anything else there (keys typed meanwhile)
// is passed over.
void parse_answers(std::string_view bytes, TermAnswers& answers);

// Sends the queries on `out` and reads the answers from `in` (a terminal in
// non-canonical mode) until the device attributes come back or `timeout`
// passes. `shm` says whether to ask about shared memory as well.
TermAnswers ask_terminal(int in, int out, std::chrono::milliseconds timeout, bool shm);

// The choice made: an explicit one holds; auto takes half blocks inside a
// multiplexer, else what the terminal answered, else what TERM and
// TERM_PROGRAM name, else half blocks.
Graphics choose_graphics(GraphicsChoice choice, const TermAnswers& answers, const TermEnv& env);
// Whether auto needs to ask the terminal at all.
bool needs_queries(GraphicsChoice choice, const TermEnv& env);

}  // namespace talvemor
