/*
 * Builds one string of escape sequences, writes it to the terminal, collects the replies until a
 * deadline, and picks a way of drawing from them and the environment. needs_queries tells whether
 * asking can matter; ask_terminal then sends what graphics_queries builds and has parse_answers
 * read the replies; choose_graphics weighs the result. The device attributes query goes last, so
 * its reply ends the wait early. No state is kept between calls.
 */
#include "hosts/terminal_queries.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace talvemor {

namespace {

// Whether a terminal named by TERM / TERM_PROGRAM shows kitty images or sixel.
bool named_kitty(const TermEnv& env) {
  return env.term == "xterm-kitty" || env.term == "xterm-ghostty" || env.term_program == "WezTerm" ||
         env.term_program == "ghostty";
}
bool named_sixel(const TermEnv& env) {
  // Matched as a prefix, so a TERM such as "foot-extra" counts as foot too.
  for (const char* t : {"foot", "mlterm", "contour", "yaft"})
    if (env.term.rfind(t, 0) == 0) return true;
  return env.term_program == "iTerm.app";
}

}  // namespace

TermEnv TermEnv::current() {
  auto get = [](const char* n) {
    // getenv gives null for an unset variable, which a std::string must not be built from. Unset
    // and empty thus look alike to the tests below.
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  TermEnv e;
  e.term = get("TERM");
  e.term_program = get("TERM_PROGRAM");
  e.tmux = !get("TMUX").empty();
  e.screen = !get("STY").empty();
  e.remote = !get("SSH_CONNECTION").empty() || !get("SSH_TTY").empty();
  return e;
}

Multiplexer multiplexer_of(const TermEnv& env) {
  // tmux is tested first because TERM inside it often begins with "screen": with TMUX set and TERM
  // "screen-256color" the answer must still be Tmux.
  if (env.tmux || env.term.rfind("tmux", 0) == 0) return Multiplexer::Tmux;
  if (env.screen || env.term.rfind("screen", 0) == 0) return Multiplexer::Screen;
  return Multiplexer::None;
}

std::string graphics_queries(const std::string& shm_name) {
  // a=q only asks and shows no image. AAAA is base64 for three zero bytes, the one RGB pixel that
  // s=1, v=1 and f=24 announce.
  std::string q = "\x1b_Gi=" + std::to_string(kKittyQueryId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  if (!shm_name.empty()) {
    const auto* n = reinterpret_cast<const std::uint8_t*>(shm_name.data());
    // With t=s the payload is the name of the object, not pixel data.
    q += "\x1b_Gi=" + std::to_string(kKittyShmQueryId) + ",s=1,v=1,a=q,t=s,f=24;" + base64(n, shm_name.size()) +
         "\x1b\\";
  }
  // XTSMGRAPHICS with its value given, though reading needs none: xterm
  // passes over the query without it.
  q += "\x1b[14t\x1b[16t\x1b[?1;1;0S\x1b[?2;1;0S\x1b[c";
  return q;
}

void parse_answers(std::string_view s, TermAnswers& a) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '\x1b') continue;
    if (s[i + 1] == '_' && i + 2 < s.size() && s[i + 2] == 'G') {
      // ESC _ G i=ID;OK ESC \  (an error names itself instead of OK)
      std::size_t end = s.find("\x1b\\", i);
      // The reply is cut off. Stopping here is enough, since ask_terminal parses the whole text
      // again once more bytes are in.
      if (end == std::string_view::npos) return;
      std::string_view body = s.substr(i + 3, end - i - 3);
      std::size_t semi = body.find(';');
      if (semi != std::string_view::npos && body.substr(semi + 1) == "OK") {
        std::string_view keys = body.substr(0, semi);
        auto has_id = [&](std::uint32_t id) {
          const std::string want = "i=" + std::to_string(id);
          // Whole keys between commas are compared, so "i=70312" does not pass for "i=7031". After
          // the last key p becomes keys.size() + 1, which ends the loop.
          for (std::size_t p = 0; p <= keys.size();) {
            std::size_t c = std::min(keys.find(',', p), keys.size());
            if (keys.substr(p, c - p) == want) return true;
            p = c + 1;
          }
          return false;
        };
        if (has_id(kKittyQueryId)) a.kitty = true;
        if (has_id(kKittyShmQueryId)) a.kitty_shm = true;
      }
      // Leaves i on the closing backslash; the loop's own step then moves past it.
      i = end + 1;
    } else if (s[i + 1] == '[') {
      std::size_t j = i + 2;
      bool priv = j < s.size() && s[j] == '?';
      if (priv) ++j;
      std::vector<int> params;
      int cur = 0;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
        if (s[j] == ';') {
          params.push_back(cur);
          cur = 0;
        } else if (cur < 100000) {
          // No digit is added once cur reaches 100000, so it stays at 999999 or less and a long
          // run of digits cannot overflow the int.
          cur = cur * 10 + (s[j] - '0');
        }
        ++j;
      }
      if (j >= s.size()) return;
      // The last parameter has no semicolon after it, so it is added here; params therefore has at
      // least one entry below.
      params.push_back(cur);
      if (priv && s[j] == 'c') {
        a.attributes = true;
        // The first parameter is the terminal's class, not an attribute, so the search starts at
        // the second: "?62;4;6c" reports sixel.
        for (std::size_t k = 1; k < params.size(); ++k)
          if (params[k] == 4) a.sixel = true;
      } else if (priv && s[j] == 'S' && params.size() >= 3 && params[1] == 0) {
        // XTSMGRAPHICS: item; status 0 (success); value(s)
        if (params[0] == 1) a.sixel_registers = params[2];
        if (params[0] == 2 && params.size() == 4) a.sixel_max_w = params[2], a.sixel_max_h = params[3];
      } else if (!priv && s[j] == 't' && params.size() == 3 && params[1] > 0 && params[2] > 0) {
        // Height comes before width in these replies: "4;600;800t" means 800 wide and 600 high.
        if (params[0] == 4) a.height_px = params[1], a.width_px = params[2];
        if (params[0] == 6) a.cell_h = params[1], a.cell_w = params[2];
      }
      i = j;
    }
  }
}

TermAnswers ask_terminal(int in, int out, std::chrono::milliseconds timeout, bool shm) {
  TermAnswers answers;
  std::string name;
  if (shm) {
    static const std::uint8_t kPixel[3] = {0, 0, 0};
    // The process id keeps hosts running at once from sharing a name. If the object cannot be made
    // the name is empty, and the shared-memory query is left out.
    name = make_shm("/talvemor-query-" + std::to_string(::getpid()), kPixel, sizeof kPixel);
  }
  const std::string q = graphics_queries(name);
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A write may take only part of the string, so it goes on from done. If it fails, done stays
  // short, the reading loop is skipped and the answers keep their defaults.
  while (done < q.size()) {
    ssize_t n = ::write(out, q.data() + done, q.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  std::string got;
  while (done == q.size() && !answers.attributes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This must come before poll, which would take a negative timeout as a wait without end.
    if (left.count() <= 0) break;
    pollfd p{in, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buf[512];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // A reply may be split between two reads, so everything received so far is parsed afresh.
    answers = TermAnswers{};
    parse_answers(got, answers);
  }
  // The terminal removes an object it read; one it did not read goes here.
  if (!name.empty()) ::shm_unlink(name.c_str());
  return answers;
}

bool needs_queries(GraphicsChoice choice, const TermEnv& env) {
  if (choice == GraphicsChoice::Blocks) return false;
  // An explicit sixel or kitty choice asks even inside a multiplexer; auto does not, as
  // choose_graphics settles on half blocks there whatever the answers.
  return choice != GraphicsChoice::Auto || multiplexer_of(env) == Multiplexer::None;
}

Graphics choose_graphics(GraphicsChoice choice, const TermAnswers& answers, const TermEnv& env) {
  switch (choice) {
    case GraphicsChoice::Sixel: return Graphics::Sixel;
    case GraphicsChoice::Kitty: return Graphics::Kitty;
    case GraphicsChoice::Blocks: return Graphics::Blocks;
    case GraphicsChoice::Auto: break;
  }
  if (multiplexer_of(env) != Multiplexer::None) return Graphics::Blocks;
  if (answers.kitty) return Graphics::Kitty;
  if (answers.sixel) return Graphics::Sixel;
  if (answers.attributes) return Graphics::Blocks;  // it answered, and has neither
  // Names count only when no device attributes came back, so a terminal's own answer outweighs
  // TERM.
  if (named_kitty(env)) return Graphics::Kitty;
  if (named_sixel(env)) return Graphics::Sixel;
  return Graphics::Blocks;
}

}  // namespace talvemor
