// The terminal host on a pseudo-terminal: taking the terminal over, frames
// as they arrive, keys, resizing and giving everything back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "hosts/terminal.hpp"
#include "runtime/error.hpp"
#include "tests/support/pty.hpp"
#include "vt.hpp"

namespace talvemor {
namespace {

using test::Pty;
using test::Vt;

// Show time between the refreshes of a test: far more than any write can
// block, so no frame is held back as if for a slow terminal.
constexpr std::uint64_t kApart = 10'000'000'000;

// A failed tcgetattr() is recorded without ending the test, and the zeroed struct is returned, so
// a later comparison can fail as well.
termios settings(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

class ViewerTest : public ::testing::Test {
 protected:
  // The settings are read before a viewer exists, so `before` is the state that close() and the
  // destructor are later measured against.
  ViewerTest() : pty(80, 24) { before = settings(pty.slave()); }

  // The indexes stay in 0..63 because of the mask, which leaves entry 200 free for
  // fill_new_colour(). The xor makes neighbouring pixels differ, so the first frame has detail in
  // it.
  void SetUp() override {
    a.set_mode();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) a.vram()[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>((x ^ y) & 63);
  }

  // A colour the default palette's first 64 entries do not have, filling the screen.
  void fill_new_colour() {
    // The index has to be written first: the three data writes that follow are the components of
    // entry 200, in turn. With every pixel then set to 200, each cell of the picture changes.
    a.out(port::kWriteIndex, 200);
    for (int c : {1, 2, 3}) a.out(port::kData, static_cast<std::uint8_t>(c));
    a.vram().fill(200);
  }

  // The pty belongs to the fixture while the viewers are locals of the test bodies, so a viewer is
  // gone before the pty is, and its destructor can still write and restore settings.
  Pty pty;
  termios before{};
  Adapter a;
};

// A new Vt starts on the normal screen with cursor and autowrap on, so the three modes checked
// below can only have come from the bytes the constructor wrote.
TEST_F(ViewerTest, TakesOverTheTerminalKeepingCtrlC) {
  TerminalViewer v(pty.slave(), pty.slave());
  EXPECT_EQ(v.size(), (TermSize{80, 24}));
  // A thirtieth of a second in whole nanoseconds: 1,000,000,000 / 30, rounded down.
  EXPECT_EQ(v.refresh_period_ns(), 33'333'333u);
  Vt vt(80, 24);
  vt.feed(pty.take());
  EXPECT_TRUE(vt.alt);
  EXPECT_FALSE(vt.cursor_visible);
  EXPECT_FALSE(vt.autowrap);
  termios t = settings(pty.slave());
  // Without ICANON a key can be read at once instead of after Enter; without ECHO it does not
  // print over the picture.
  EXPECT_FALSE(t.c_lflag & ICANON);
  EXPECT_FALSE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ISIG) << "Ctrl+C must still raise SIGINT";
  EXPECT_EQ(t.c_cc[VINTR], before.c_cc[VINTR]);

  // Waiting until the key can be read on the slave side gives an echo time to reach the other side
  // before take() looks for one.
  pty.type("x");
  ASSERT_TRUE(pty.keys_waiting());
  EXPECT_EQ(pty.take(), "") << "typed keys are echoed";
}

// Three refreshes cover the whole cycle: a first frame that writes each of the 80 * 24 = 1920
// cells, the same picture again, which must send no bytes at all, and a change confined to the
// picture area.
TEST_F(ViewerTest, FramesArriveWholeThenOnlyChanges) {
  TerminalViewer v(pty.slave(), pty.slave());
  Vt vt(80, 24);
  vt.feed(pty.take());
  v.refresh(a, 0);
  vt.feed(pty.take());
  EXPECT_EQ(vt.sync_updates, 1);
  EXPECT_EQ(vt.cells_written, 80 * 24);
  EXPECT_TRUE(vt.unknown.empty());

  v.refresh(a, kApart);
  EXPECT_EQ(pty.take(), "") << "an unchanged frame is sent again";

  fill_new_colour();
  vt.reset_counts();
  v.refresh(a, 2 * kApart);
  vt.feed(pty.take());
  // Half blocks make 24 rows into 48 pixel rows, and a 4:3 picture of that height is 64 columns
  // wide. The other 16 columns are margin, and rewriting them would raise the count to 1920.
  EXPECT_EQ(vt.cells_written, 64 * 24) << "the margins did not change";
}

// The new size is expected after the next refresh(), not right after the signal. The picture is
// one colour that is not black, so picture and margin can be told apart by a single pixel.
TEST_F(ViewerTest, ResizeRedrawsAtTheNewSize) {
  fill_new_colour();
  TerminalViewer v(pty.slave(), pty.slave());
  v.refresh(a, 0);
  // The frame for 80 x 24 is thrown away, so that the model of the larger screen sees just what is
  // sent after the resize.
  pty.take();
  pty.resize(160, 50);
  ::raise(SIGWINCH);  // the kernel sends it only to the terminal's own session
  v.refresh(a, kApart);
  EXPECT_EQ(v.size(), (TermSize{160, 50}));
  Vt vt(160, 50);
  // The switch to the alternate screen went out with the bytes discarded above. Vt counts cells
  // only there, so it is switched by hand; otherwise cells_written would stay 0.
  vt.feed("\x1b[?1049h");
  vt.feed(pty.take());
  EXPECT_EQ(vt.cells_written, 160 * 50);
  EXPECT_FALSE(vt.scrolled);
  // The picture's corners: 133 columns from 13, 100 pixel rows.
  std::uint32_t u = 0, l = 0;
  // Fifty rows are 100 pixel rows, so at 4:3 the picture is 133 columns wide. The 27 left over
  // split into 13 before and 14 after: columns 13 to 145 are picture, 12 and 146 are margin.
  ASSERT_TRUE(vt.halves(12, 0, u, l));
  EXPECT_EQ(u, 0u);
  ASSERT_TRUE(vt.halves(13, 0, u, l));
  EXPECT_NE(u, 0u);
  ASSERT_TRUE(vt.halves(145, 49, u, l));
  EXPECT_NE(l, 0u);
  ASSERT_TRUE(vt.halves(146, 49, u, l));
  EXPECT_EQ(u, 0u);
}

// Two clocks matter here: the real time a write blocks, and the show time handed to refresh(). The
// test makes a write block for real, then moves show time by one period and later by far more, to
// see a frame held back and then made up for.
TEST(ViewerSlowTerminal, FramesAreHeldBackWhileItCatchesUp) {
  Pty pty(160, 50);
  Adapter a;
  a.set_mode();
  std::uint32_t seed = 1;
  // Noise from a generator with a fixed seed, the same in each run. The unsigned product wraps by
  // definition, and the top byte is used. Neighbouring cells then rarely share colours, which
  // makes the frame long in bytes.
  for (auto& p : a.vram()) p = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  TerminalViewer v(pty.slave(), pty.slave());
  pty.take();

  // A frame far larger than the terminal's buffer, with nothing read for 300 ms.
  pty.hold();
  // hold() comes before the thread starts, so release() cannot run ahead of it. The thread uses
  // `pty` by reference and therefore has to be joined before the test goes on reading from it.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pty.release();
  });
  auto start = std::chrono::steady_clock::now();
  v.refresh(a, 0);
  auto blocked = std::chrono::steady_clock::now() - start;
  reader.join();
  // The bound is 250 ms, below the 300 ms sleep, because the thread may already be sleeping when
  // `start` is taken, so the measured block can come out a little shorter.
  ASSERT_GE(blocked, std::chrono::milliseconds(250)) << "the write did not block; the test proves nothing";
  Vt vt(160, 50);
  vt.feed("\x1b[?1049h");
  vt.feed(pty.take());
  EXPECT_EQ(vt.cells_written, 160 * 50);

  a.vram().fill(15);
  // Show time has moved by one period, about 33 ms, while the write before it took at least 250
  // ms, so this frame has to be dropped.
  v.refresh(a, v.refresh_period_ns());
  EXPECT_EQ(pty.take(), "") << "a frame was sent to a terminal still catching up";
  // The picture has not changed since the dropped frame. It is drawn now only if the viewer did
  // not take that frame for one already on the screen.
  v.refresh(a, 100 * kApart);
  vt.reset_counts();
  vt.feed(pty.take());
  // 133 columns by 50 rows are 6650 cells, the picture without its margins, which were the same in
  // both frames.
  EXPECT_EQ(vt.cells_written, 133 * 50) << "the change made while held back is not drawn";
  std::uint32_t u = 0, l = 0;
  ASSERT_TRUE(vt.halves(80, 25, u, l));
  EXPECT_EQ(u, 0xFFFFFFu);
}

// `keys` is typed in one go before the first poll(), and `go_on` is the answer poll() must give.
// As a C string, `keys` cannot hold a NUL byte.
struct KeyCase {
  const char* name;
  const char* keys;
  bool go_on;
};

// googletest finds this by argument-dependent lookup and prints the name for a failing case, where
// it would otherwise dump the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that has none, so ViewerTest itself stays
// usable with plain TEST_F.
class KeyTest : public ViewerTest, public ::testing::WithParamInterface<KeyCase> {};

// One poll() must read everything typed and settle a lone Esc too. The second call has no new
// input and must repeat the answer, so an end once asked for has to be remembered.
TEST_P(KeyTest, EscAndQEndTheShow) {
  TerminalViewer v(pty.slave(), pty.slave());
  std::string keys = GetParam().keys;
  // The "none" case types nothing, and waiting for a key would then fail the assertion.
  if (!keys.empty()) {
    pty.type(keys);
    ASSERT_TRUE(pty.keys_waiting());
  }
  EXPECT_EQ(v.poll(), GetParam().go_on);
  EXPECT_EQ(v.poll(), GetParam().go_on) << "an asked end is forgotten";
  EXPECT_FALSE(pty.keys_waiting(0)) << "keys left unread";
}

// Several cases start with the same ESC byte as the Esc key: the arrow sequence must leave the
// show running, while "arrow_then_q" must still see the q behind the sequence. The names become
// part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{"none", "", true}, KeyCase{"q", "q", false}, KeyCase{"Q", "Q", false},
                                           KeyCase{"esc", "\x1b", false}, KeyCase{"other", "x ", true},
                                           KeyCase{"arrow", "\x1b[A", true}, KeyCase{"ctrl_arrow", "\x1b[1;5C", true},
                                           KeyCase{"f1", "\x1bOP", true}, KeyCase{"arrow_then_q", "\x1b[Bq", false},
                                           KeyCase{"esc_twice", "\x1b\x1b", false}),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- What the terminal sends of its own ----

// Answers a terminal may send after the start stopped waiting for them.
struct ReplyCase {
  const char* name;
  const char* bytes;
};

// Many of these hold bytes that are keys by themselves: "dcs" contains a space, q, f and s, which
// would be Pause, Quit, Fast and Shot. A decoder that lost its place would therefore give itself
// away. The OSC answers come with both endings, BEL and ESC backslash.
const ReplyCase kReplies[] = {
    {"kitty_ok", "\x1b_Gi=7031;OK\x1b\\"},
    {"kitty_error", "\x1b_Gi=7032;ENOENT:no such file or directory, quite so\x1b\\"},
    {"device_attributes", "\x1b[?62;4;22c"},
    {"text_area", "\x1b[4;768;1280t"},
    {"cell_size", "\x1b[6;16;8t"},
    {"sixel_limits", "\x1b[?2;0;1000;1000S"},
    {"dcs", "\x1bP1$r0;1 q f s\x1b\\"},
    {"osc_bel", "\x1b]11;rgb:0000/0000/0000\x07"},
    {"osc_st", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
};

// Returns the keys this one call produced. What is still incomplete stays in `d`, so successive
// calls act like successive reads. With the default time no time passes between them.
std::vector<TermKey> decode(KeyDecoder& d, std::string_view bytes, std::int64_t now_ns = 0) {
  std::vector<TermKey> keys;
  d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), now_ns, keys);
  return keys;
}

// Each answer is cut at every position, both ends included, so one half may be empty. A cut at 1
// leaves a lone ESC in the first read, which must not yet count as the Esc key.
TEST(KeyDecoder, AnswersAreSwallowedWholeWhereverTheReadsSplitThem) {
  std::string all;
  for (const ReplyCase& r : kReplies) all += r.bytes;
  std::vector<ReplyCase> cases(std::begin(kReplies), std::end(kReplies));
  // The case points into `all`, so the string must not change or go away while `cases` is in use.
  cases.push_back({"all_at_once", all.c_str()});
  for (const ReplyCase& r : cases) {
    const std::string bytes = r.bytes;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      KeyDecoder d;
      std::vector<TermKey> keys = decode(d, std::string_view(bytes).substr(0, cut));
      EXPECT_TRUE(keys.empty()) << r.name << " cut at " << cut;
      keys = decode(d, std::string_view(bytes).substr(cut));
      EXPECT_TRUE(keys.empty()) << r.name << " cut at " << cut << ": " << keys.size() << " keys";
      // Keys after the answer are keys again.
      EXPECT_EQ(decode(d, "q"), std::vector<TermKey>{TermKey::Quit}) << r.name << " cut at " << cut;
    }
  }
}

// Cursor keys arrive as CSI or as ESC O, depending on the terminal's cursor key mode, and Home has
// two numbered forms besides, so one key is listed under several byte strings.
TEST(KeyDecoder, ReadsTheTransportKeysInEachSpelling) {
  struct Case {
    const char* bytes;
    TermKey key;
  };
  const Case cases[] = {
      {" ", TermKey::Pause},          {".", TermKey::Step},           {"\x1b[D", TermKey::Back},
      {"\x1bOD", TermKey::Back},      {"\x1b[C", TermKey::Forward},   {"\x1bOC", TermKey::Forward},
      {"[", TermKey::PreviousScene},  {"]", TermKey::NextScene},      {"\x1b[H", TermKey::Home},
      {"\x1bOH", TermKey::Home},      {"\x1b[1~", TermKey::Home},     {"\x1b[7~", TermKey::Home},
      {"-", TermKey::Slower},         {"+", TermKey::Faster},         {"=", TermKey::Faster},
      {"f", TermKey::Fast},           {"s", TermKey::Shot},           {"\x1bOP", TermKey::Keys},
      {"g", TermKey::Flashing},       {"c", TermKey::Look},           {"C", TermKey::Look},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    // The message leaves out the first byte, which for the sequences is a raw ESC that would
    // disturb the log. For one-byte keys nothing is left to print.
    EXPECT_EQ(decode(d, c.bytes), std::vector<TermKey>{c.key}) << c.bytes + 1;
  }
  // End (CSI F, CSI 4~) and Up are no keys here.
  KeyDecoder d;
  EXPECT_TRUE(decode(d, "\x1b[F\x1b[4~\x1b[A").empty());
}

// An ESC alone may be the start of a sequence, so feeding it gives no key yet. The caller has to
// say that no more bytes came, through nothing_more(), before it counts as Quit.
TEST(KeyDecoder, EscIsTheEscKeyWhenNothingFollows) {
  KeyDecoder d;
  EXPECT_TRUE(decode(d, "\x1b").empty());
  EXPECT_TRUE(d.holds_escape());
  std::vector<TermKey> keys;
  d.nothing_more(keys);
  EXPECT_EQ(keys, std::vector<TermKey>{TermKey::Quit});
  // Esc then a key at once (or Alt with a key): both count.
  EXPECT_EQ(decode(d, "\x1b "), (std::vector<TermKey>{TermKey::Quit, TermKey::Pause}));
  // The start of a sequence that never ends is no key.
  EXPECT_TRUE(decode(d, "\x1b[1;").empty());
  // `keys` still holds the Quit from above and is used again, so it must be emptied for the check
  // to mean anything.
  keys.clear();
  d.nothing_more(keys);
  EXPECT_TRUE(keys.empty());
}

TEST(KeyDecoder, AStringLeftOpenLongerThanAnAnswerTakesIsDropped) {
  // Alt+_ typed by hand starts what looks like an APC string.
  KeyDecoder d;
  EXPECT_TRUE(decode(d, "\x1b_", 0).empty());
  // An s alone would be Shot. Half the holding time after the opening it still belongs to the
  // string and is swallowed.
  EXPECT_TRUE(decode(d, "s", KeyDecoder::kHeldNs / 2).empty()) << "within an answer's time it is part of it";
  // At twice the holding time the limit has passed, whether counted from the opening or from the
  // last byte. The string is given up and the q that arrives is itself read as a key, not lost
  // with it.
  EXPECT_EQ(decode(d, "q", 2 * KeyDecoder::kHeldNs), std::vector<TermKey>{TermKey::Quit});
}

// A terminal that answers the queries after the start stopped waiting (a
// slow link): the answer changes nothing and ends nothing.
TEST_F(ViewerTest, LateAnswersAreNotKeys) {
  // Nothing answers while the constructor runs, so the replies typed below reach the viewer
  // through poll(), together with what would be key presses.
  TermEnv env;
  env.term = "xterm-256color";
  TerminalViewer v(pty.slave(), pty.slave(), "", GraphicsChoice::Auto, env);
  ASSERT_NE(pty.take().find("\x1b[c"), std::string::npos) << "the terminal was not asked";
  for (const ReplyCase& r : kReplies) pty.type(r.bytes);
  ASSERT_TRUE(pty.keys_waiting());
  EXPECT_TRUE(v.poll()) << "the answer ended the show";
  const Transport& t = *v.transport();
  // These are the fields a leaked byte would move: a space pauses, f turns fast-forward on and s
  // asks for a shot.
  EXPECT_FALSE(t.paused);
  EXPECT_FALSE(t.fast);
  EXPECT_EQ(t.shots, 0);
  EXPECT_FALSE(pty.keys_waiting(0)) << "answer left unread";
  pty.type("q");
  ASSERT_TRUE(pty.keys_waiting());
  EXPECT_FALSE(v.poll()) << "a key after the answer is lost";
}

// The status line over the last row, whichever way the picture is drawn:
// a shorter text after a longer one leaves nothing of it, and a line gone
// leaves no text at all.
struct StatusCase {
  const char* name;
  GraphicsChoice graphics;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusLineTest : public ViewerTest, public ::testing::WithParamInterface<StatusCase> {
 protected:
  // Joins the glyphs of row 23, the last of 24. A half block adds three bytes, so the result is
  // good for searching but its offsets are not columns.
  std::string last_row(const Vt& vt) {
    std::string text;
    for (int c = 0; c < 80; ++c) text += vt.at(c, 23).glyph;
    return text;
  }
  // The bytes of a half block lie outside ASCII and so match neither range, whether char is signed
  // or not. Picture cells on the row do not count as text.
  bool has_letters(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  }
  // Returns void because the ASSERT macros return from the function they stand in. It suits just
  // the keys that keep the show running, since poll() must give true.
  void press(TerminalViewer& v, const char* key) {
    pty.type(key);
    ASSERT_TRUE(pty.keys_waiting());
    ASSERT_TRUE(v.poll());
  }
};

// The line goes from a long text to a shorter one and then to none, in one viewer, so leftovers of
// one step would show in the next.
TEST_P(StatusLineTest, EachUpdateClearsTheLine) {
  TermEnv env;
  env.term = "xterm";
  TerminalViewer v(pty.slave(), pty.slave(), "", GetParam().graphics, env);
  // If the viewer had fallen back to another way of drawing, the case would test the wrong
  // renderer under its name.
  ASSERT_EQ(v.drawing(), v.graphics()) << "the picture does not fit as asked";
  Vt vt(80, 24);
  v.refresh(a, 0);
  vt.feed(pty.take());

  press(v, "f");
  v.refresh(a, kApart);
  vt.feed(pty.take());
  ASSERT_NE(last_row(vt).find("fast-forward (f to end it)"), std::string::npos) << last_row(vt);

  press(v, " ");  // paused, which the line says instead
  // While paused the status line is brought up to date by hold(), which takes no show time, in
  // place of refresh().
  v.hold(a);
  vt.feed(pty.take());
  EXPECT_NE(last_row(vt).find("paused"), std::string::npos) << last_row(vt);
  EXPECT_EQ(last_row(vt).find("end it"), std::string::npos) << "the longer text stays: " << last_row(vt);

  press(v, " ");
  // Fast-forward was still on underneath the pause, so after the space resumes the show a second f
  // is needed to turn it off.
  press(v, "f");  // neither paused nor fast: no line
  v.refresh(a, 2 * kApart);
  vt.feed(pty.take());
  // With half blocks the picture comes back on this row, so the check is for letters and not for
  // an empty row.
  EXPECT_FALSE(has_letters(last_row(vt))) << last_row(vt);
  EXPECT_TRUE(vt.unknown.empty()) << vt.unknown.front();
}

INSTANTIATE_TEST_SUITE_P(Renderers, StatusLineTest,
                         ::testing::Values(StatusCase{"blocks", GraphicsChoice::Blocks},
                                           StatusCase{"sixel", GraphicsChoice::Sixel},
                                           StatusCase{"kitty", GraphicsChoice::Kitty}),
                         [](const auto& c) { return std::string(c.param.name); });

// The crt look: drawn by images with room for its beam lines, else sharp
// and said once, on the status line and again on leaving; half blocks
// stay sharp and say nothing.
struct LookCase {
  const char* name;
  GraphicsChoice graphics;
  int cols, rows;  // cells of 10 x 20, told by the kernel
  bool drawn;
  int width;  // of the images, when drawn
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

// The cases differ in terminal size, so each test makes its own pty and the helpers are static and
// get it handed in. The TEST_F tests on this fixture have no parameter and must not call
// GetParam().
class LookViewerTest : public ::testing::TestWithParam<LookCase> {
 protected:
  static std::string row_text(const Vt& vt, int r) {
    std::string text;
    for (int c = 0; c < vt.cols(); ++c) text += vt.at(c, r).glyph;
    return text;
  }
  static void press(test::Pty& pty, TerminalViewer& v, const char* key) {
    pty.type(key);
    ASSERT_TRUE(pty.keys_waiting());
    ASSERT_TRUE(v.poll());
  }
};

// Whether the look can be drawn is settled before the first frame. A refusal must then show up in
// two places, the last row during the show and the normal screen after close(), and in the second
// exactly once.
TEST_P(LookViewerTest, DrawnWhereItFitsElseSaidOnce) {
  const LookCase& lc = GetParam();
  Pty pty(lc.cols, lc.rows, lc.cols * 10, lc.rows * 20);
  TermEnv env;
  env.term = "xterm";
  TerminalViewer v(pty.slave(), pty.slave(), "", lc.graphics, env, Look::Crt);
  EXPECT_EQ(v.look_drawn(), lc.drawn);
  Adapter a;
  a.set_mode();
  a.vram().fill(7);
  Vt vt(lc.cols, lc.rows);
  v.refresh(a, 0);
  vt.feed(pty.take());
  ASSERT_TRUE(vt.unknown.empty()) << vt.unknown.front();
  const std::string note = "the crt look needs at least 600 rows";
  const bool noted = lc.graphics != GraphicsChoice::Blocks && !lc.drawn;
  EXPECT_EQ(row_text(vt, lc.rows - 1).find(note) != std::string::npos, noted) << row_text(vt, lc.rows - 1);
  if (lc.drawn) {
    // A case draws with one kind of image, so one of the two lists is empty and the other has the
    // frame.
    const std::vector<test::VtImage>& images = vt.sixels.empty() ? vt.kitty_images : vt.sixels;
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.front().width, lc.width);
  }
  v.close(true);
  vt.feed(pty.take());
  const std::size_t at = vt.main_text.find(note);
  EXPECT_EQ(at != std::string::npos, noted) << vt.main_text;
  if (noted) {
    EXPECT_EQ(vt.main_text.find(note, at + 1), std::string::npos) << "said more than once: " << vt.main_text;
  }
}

// The picture is 4:3 with 200 lines. At 1600 x 1220 pixels, 6 rows a line give 1600 x 1200. Within
// 1000 x 1000, 4 rows a line would be about 1067 wide, so 3 are used: 800 x 600. An 80 x 24 screen
// has 480 pixel rows, under the 600 needed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LookViewerTest,
    ::testing::Values(LookCase{"kitty_1600x1200", GraphicsChoice::Kitty, 160, 61, true, 1600},
                      // Sixel images of at most 1000 x 1000 when the terminal does not say.
                      LookCase{"sixel_untold_limit", GraphicsChoice::Sixel, 160, 61, true, 800},
                      LookCase{"sixel_too_small", GraphicsChoice::Sixel, 80, 24, false, 0},
                      LookCase{"kitty_too_small", GraphicsChoice::Kitty, 80, 24, false, 0},
                      LookCase{"blocks_stay_sharp", GraphicsChoice::Blocks, 160, 61, false, 0}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(LookViewerTest, CCyclesTheLooks) {
  Pty pty(160, 61, 1600, 1220);
  TermEnv env;
  env.term = "xterm";
  TerminalViewer v(pty.slave(), pty.slave(), "", GraphicsChoice::Sixel, env, Look::Crt);
  Adapter a;
  a.set_mode();
  a.vram().fill(7);
  Vt vt(160, 61);
  v.refresh(a, 0);
  vt.feed(pty.take());
  ASSERT_EQ(vt.sixels.size(), 1u);
  EXPECT_EQ(vt.sixels[0].width, 800) << "the look at 3 rows a line";
  // Sharp: 3 x 4 in the 1000 x 1000 a sixel image may take; then the look again.
  struct Step {
    Look look;
    int width;
    const char* says;
  };
  std::uint64_t t = kApart;
  // The sharp picture is 3 * 320 = 960 wide, the crt look 800, so the width alone tells which one
  // was drawn. Time is advanced before each refresh, which puts the two at 2 and 3 times kApart.
  for (const Step& step : {Step{Look::Sharp, 960, "look: sharp"}, Step{Look::Crt, 800, "look: crt"}}) {
    press(pty, v, "c");
    EXPECT_EQ(v.look(), step.look);
    vt.reset_counts();
    v.refresh(a, t += kApart);
    vt.feed(pty.take());
    ASSERT_TRUE(vt.unknown.empty()) << vt.unknown.front();
    ASSERT_FALSE(vt.sixels.empty()) << "nothing drawn after c";
    EXPECT_EQ(vt.sixels[0].width, step.width);
    EXPECT_NE(row_text(vt, 60).find(step.says), std::string::npos) << row_text(vt, 60);
  }
}

TEST_F(LookViewerTest, CInHalfBlocksSaysTheyStaySharp) {
  Pty pty(80, 24);
  TerminalViewer v(pty.slave(), pty.slave());
  Adapter a;
  a.set_mode();
  press(pty, v, "c");
  // look() is the look chosen and look_drawn() says whether it is on the screen; with half blocks
  // the two differ after this key.
  EXPECT_EQ(v.look(), Look::Crt);
  EXPECT_FALSE(v.look_drawn());
  v.refresh(a, 0);
  Vt vt(80, 24);
  vt.feed(pty.take());
  EXPECT_NE(row_text(vt, 23).find("look: crt (half blocks: sharp)"), std::string::npos) << row_text(vt, 23);
}

// The viewer is held by pointer so that it can be destroyed before the last take(). After the
// first close() a second one, a refresh and the destructor must all be silent.
TEST_F(ViewerTest, CloseGivesEverythingBack) {
  auto v = std::make_unique<TerminalViewer>(pty.slave(), pty.slave());
  v->refresh(a, 0);
  Vt vt(80, 24);
  vt.feed(pty.take());
  v->close(true);
  vt.feed(pty.take());
  EXPECT_FALSE(vt.alt);
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_TRUE(vt.autowrap);
  EXPECT_EQ(vt.fg, test::kDefaultFg);
  EXPECT_EQ(vt.bg, test::kDefaultBg);
  EXPECT_TRUE(vt.main_text.empty());
  EXPECT_TRUE(test::same_termios(settings(pty.slave()), before));

  v->close(true);
  v->refresh(a, 0);
  v.reset();
  EXPECT_EQ(pty.take(), "") << "a closed viewer still writes";
}

TEST_F(ViewerTest, DestructorGivesEverythingBack) {
  { TerminalViewer v(pty.slave(), pty.slave()); }
  Vt vt(80, 24);
  vt.feed(pty.take());
  EXPECT_FALSE(vt.alt);
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_TRUE(test::same_termios(settings(pty.slave()), before));
}

TEST_F(ViewerTest, ReportIsWrittenAgainOnTheNormalScreen) {
  TerminalViewer v(pty.slave(), pty.slave());
  v.refresh(a, 0);
  const std::string line = report_line(RunError(msg::kOverflow, at::kNumeric));
  // The app writes the report where the show is, then tells the viewer.
  ASSERT_EQ(::write(pty.slave(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The line was written straight to the terminal before this call, so where it landed and in
  // which colours depends on how the refresh before it left the cursor and the attributes.
  v.report(line);
  Vt vt(80, 24);
  vt.feed(pty.take());
  EXPECT_TRUE(vt.main_text.empty());
  EXPECT_TRUE(vt.alt);
  // at() takes the column first, so this is the first cell of the second row, holding the first
  // letter of "Overflow".
  EXPECT_EQ(vt.at(0, 1).glyph, "O") << "the report on the alternate screen starts at the top left";
  EXPECT_EQ(vt.at(0, 1).fg, test::kDefaultFg) << "the report is written in a colour left over from the picture";

  // The picture is the same as before, yet each cell has to be sent again, because report() told
  // the viewer that its picture was written over.
  v.refresh(a, kApart);
  vt.reset_counts();
  vt.feed(pty.take());
  EXPECT_EQ(vt.cells_written, 80 * 24) << "the picture is not redrawn over the report";

  v.close(false);
  vt.feed(pty.take());
  EXPECT_FALSE(vt.alt);
  // The line as the terminal shows it (output processing turns LF into CR LF).
  EXPECT_NE(vt.main_text.find("Overflow in module TALVEMOR at address 0000:0010"), std::string::npos)
      << vt.main_text;
  EXPECT_TRUE(test::same_termios(settings(pty.slave()), before));
}

// Both descriptors are ends of one pipe, so a viewer that read its input would swallow its own
// output and the cell count below would come out short.
TEST(ViewerNoTerminal, DrawsAtADefaultSizeAndLeavesInputAlone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Adapter a;
  a.set_mode();
  {
    TerminalViewer v(fds[1], fds[0]);
    EXPECT_EQ(v.size(), (TermSize{80, 24}));
    EXPECT_TRUE(v.poll());
    // Nobody reads until the viewer is gone, so the whole frame has to fit in the pipe's buffer;
    // otherwise the write would wait for ever.
    v.refresh(a, 0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // read() gives 0 at the end only because the write end was closed above; with it open the loop
  // would wait for more.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  Vt vt(80, 24);
  vt.feed(out);
  EXPECT_TRUE(vt.unknown.empty());
  // Cells are counted on the alternate screen alone, so the full count shows that the viewer went
  // there, and the check after it that it came back.
  EXPECT_EQ(vt.cells_written, 80 * 24);
  EXPECT_FALSE(vt.alt);
}

}  // namespace
}  // namespace talvemor
