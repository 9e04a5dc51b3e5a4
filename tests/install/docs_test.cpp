// The manual page and completions made from a CLI11 definition: text that
// roff or the shells would misread, values from checks, the help's closing
// notes, and the hidden option that writes them.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/choices.hpp"
#include "cli/docs.hpp"
#include "cli/usage.hpp"
#include "hosts/look.hpp"
#include "hosts/record_formats.hpp"
#include "hosts/scale_mode.hpp"
#include "hosts/terminal_graphics.hpp"
#include "pc/machine.hpp"
#include "show/stage.hpp"
#include "tests/install/install_support.hpp"

using namespace talvemor;
using namespace talvemor::install_test;

namespace {

// A small program whose options cover the cases the generators must tell apart: a fixed set from
// CLI11's own check, one from clidocs::one_of, a folder and a plain flag. The options write into
// the members beside app, so a Toy has to stay alive as long as its app is used. Each test or case
// builds its own, because parsing leaves results in the app.
struct Toy {
  CLI::App app{"toy: a program to document.", "toy"};
  std::string role, out, way;
  bool loud = false;
  Toy() {
    // The text packs in what trips roff or zsh: a dot at the start of a line, a backslash, an
    // apostrophe, a two-byte UTF-8 character and a colon.
    app.add_option("--role", role, ".leading dot, a \\ backslash, it's 5 \xC3\x97 6: done")
        ->check(CLI::IsMember({"left", "right"}));
    // With a type name set, the values can't be read from the default TEXT:{...} label, yet the
    // completions below still have to offer up and down.
    app.add_option("--way", way, "which way")->type_name("WAY")->check(clidocs::one_of({"up", "down"}));
    app.add_option("--out", out, "where to write")->type_name("DIR");
    app.add_flag("--loud", loud, "say more");
    // A blank line parts the notes, and the words before the first colon of each become a section
    // title in the manual page.
    app.footer("Keys: q ends it.\n\nExit codes: 0 after the end, 2 for a bad command line.");
  }
};

clidocs::Manual manual() {
  clidocs::Manual m;
  m.section = 1;
  m.source = "toy 1.0";
  m.manual = "User Commands";
  // "Exit codes" repeats a title from the footer on purpose, so that the two have to merge. The
  // entry with an empty term is plain text with no term to set in bold.
  m.after_options = {{"Exit codes", {{"1", "after a failure"}}}, {"See also", {{"", "other(1)"}}}};
  return m;
}

}  // namespace

TEST(ManPage, EscapesWhatRoffWouldReadAsControls) {
  Toy t;
  std::string page = clidocs::man_page(t.app, manual());
  EXPECT_NE(page.find(".TH TOY 1 \"\" \"toy 1.0\" \"User Commands\"\n"), std::string::npos) << page;
  // The description's full stop is dropped here, and the dash is escaped so that roff sets a minus
  // sign.
  EXPECT_NE(page.find("toy \\- a program to document\n"), std::string::npos) << page;
  // Without \& in front, roff would take a line starting with a dot for a request and lose it. The
  // bytes C3 97 come out as their code point: 3 * 64 + 23 = 215, which is D7 in hex.
  EXPECT_NE(page.find("\n\\&.leading dot, a \\e backslash, it's 5 \\[u00D7] 6: done"), std::string::npos) << page;
  EXPECT_NE(page.find("\\fB\\-\\-role\\fR \\fITEXT:{left,right}\\fR"), std::string::npos) << page;
  EXPECT_NE(page.find("[\\fB\\-\\-out\\fR \\fIDIR\\fR]"), std::string::npos) << page;
}

TEST(ManPage, TheHelpsClosingNotesBecomeSectionsJoinedByTheManualsOwn) {
  Toy t;
  std::string page = clidocs::man_page(t.app, manual());
  std::size_t keys = page.find(".SH KEYS\n.PP\nQ ends it.\n");
  // The footer's sentence comes first and the manual's own entry follows under the same heading.
  std::size_t codes = page.find(".SH EXIT CODES\n.PP\n0 after the end, 2 for a bad command line.\n.TP\n\\fB1\\fR\n");
  std::size_t see = page.find(".SH SEE ALSO\n");
  ASSERT_NE(keys, std::string::npos) << page;
  ASSERT_NE(codes, std::string::npos) << page;
  ASSERT_NE(see, std::string::npos) << page;
  EXPECT_LT(keys, codes);
  EXPECT_LT(codes, see);
  // Searching from codes + 1 skips the heading already found, so any hit would be a second one.
  EXPECT_EQ(page.find(".SH EXIT CODES", codes + 1), std::string::npos) << "one section of that title";
}

TEST(Completions, ValuesComeFromTheChecks) {
  Toy t;
  std::string bash = clidocs::bash_completion(t.app);
  EXPECT_NE(bash.find("    --role)\n      COMPREPLY=($(compgen -W 'left right' -- \"$cur\"))"), std::string::npos) << bash;
  // The type name DIR is what makes bash offer folders only.
  EXPECT_NE(bash.find("    --out)\n      compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -d"), std::string::npos)
      << bash;
  EXPECT_NE(bash.find("complete -F _toy toy\n"), std::string::npos);
  EXPECT_NE(bash.find("    --way)\n      COMPREPLY=($(compgen -W 'up down' -- \"$cur\"))"), std::string::npos) << bash;

  // zsh: the quote closed and reopened, the colon escaped.
  std::string zsh = clidocs::zsh_completion(t.app);
  // rfind from position 0 can match only at the very start, where zsh looks for the #compdef tag.
  EXPECT_EQ(zsh.rfind("#compdef toy\n", 0), 0u);
  // A bare colon would end the message part of the zsh spec, and a bare apostrophe would end the
  // quoted word.
  EXPECT_NE(zsh.find("'--role=[.leading dot, a \\\\ backslash, it'\\''s 5 \xC3\x97 6\\: done]:TEXT:(left right)' \\\n"),
            std::string::npos)
      << zsh;
  EXPECT_NE(zsh.find("'--out=[where to write]:DIR:_files -/' \\\n"), std::string::npos) << zsh;
  EXPECT_NE(zsh.find("'--way=[which way]:WAY:(up down)' \\\n"), std::string::npos) << zsh;
  if (have("zsh")) {
    TempDir dir("zsh");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before zsh reads it. The -n flag has zsh check the syntax without running anything.
    std::ofstream(dir / "_toy") << zsh;
    Result r = run({"zsh", "-n", dir / "_toy"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

// The program's own completions, as bash runs them: every option with a
// fixed set of values offers the names of its table.
TEST(Completions, TalvemorOffersEveryOptionsFixedValues) {
  // These files are read from the build folder, so they have to be generated before this test
  // runs.
  const fs::path docs = fs::path(TALVEMOR_BUILD_DIR) / "docs/talvemor";
  struct Case {
    const char* option;
    std::vector<std::string> values;
  };
  // A value added to one of these tables is covered at once, but a new option needs a row here.
  const Case cases[] = {
      {"--machine", kMachines.names()},         {"--scale", kScaleModes.names()},
      {"--terminal-graphics", kGraphicsChoices.names()}, {"--quality", kRecordQualities.names()},
      {"--start-at", kStages.names()},         {"--look", kLooks.names()},
  };
  const std::string zsh = slurp(docs / "_talvemor");
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& v : c.values) words += (words.empty() ? "" : " ") + v;
    // Both spellings: "--opt value" and "--opt=value", which bash splits at '='.
    for (const char* line : {"COMP_WORDS=(talvemor OPT ''); COMP_CWORD=2", "COMP_WORDS=(talvemor OPT = ''); COMP_CWORD=3"}) {
      // The last word is empty, so no value is filtered out, and COMP_CWORD is its index: 2 after
      // the option, 3 when '=' stands as a word of its own.
      std::string set = line;
      set.replace(set.find("OPT"), 3, c.option);
      // The argument after the script becomes $0, so the path needs no quoting inside the script
      // text.
      Result r = run({"bash", "-c", "source \"$0\"; " + set + "; _talvemor; echo \"${COMPREPLY[*]}\"",
                      (docs / "talvemor.bash").string()},
                     docs);
      EXPECT_EQ(r.out, words + "\n") << c.option << r.err;
    }
    EXPECT_NE(zsh.find(":(" + words + ")' \\\n"), std::string::npos) << c.option;
  }
}

TEST(GenerateDocs, EndsTheParseBeforeAnyCheckAndWritesThreeFiles) {
  Toy t;
  std::string input;
  // A required argument that is never given: parsing would fail on it if --generate-docs did not
  // end the parse first.
  t.app.add_option("input", input, "a file")->required();
  // The constructor adds the hidden option to the app, so it has to run before parse.
  clidocs::DocsOption docs(t.app, manual());
  TempDir dir("docs");
  std::vector<std::string> args = {"--generate-docs", dir / "out"};
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  EXPECT_THROW(t.app.parse(args), CLI::Success);
  ASSERT_TRUE(docs.requested());
  std::ostringstream err;
  EXPECT_EQ(docs.write(err), 0) << err.str();
  EXPECT_EQ(list_folder(dir.path() / "out"), (std::vector<std::string>{"_toy", "toy.1", "toy.bash"}));
  EXPECT_EQ(slurp(dir.path() / "out/toy.1"), clidocs::man_page(t.app, manual()));

  // A folder that cannot be made: one line, exit code 1.
  std::ofstream(dir / "plain") << "a file";
  Toy u;
  clidocs::DocsOption bad(u.app, manual());
  // Already in reverse order, value before option. The folder can't be made because "plain" is a
  // file.
  EXPECT_THROW(u.app.parse(std::vector<std::string>{dir / "plain/out", "--generate-docs"}), CLI::Success);
  std::ostringstream why;
  EXPECT_EQ(bad.write(why), 1);
  EXPECT_EQ(why.str(), "toy: cannot write " + (dir / "plain/out") + "/toy.1\n");
  // And the option is not in the help.
  EXPECT_EQ(u.app.help().find("generate-docs"), std::string::npos);
}

// ---- The nearest names to a word that is none of them ----

TEST(Nearest, NamesWhatAWordWasLikelyMeantAs) {
  const std::vector<std::string> scenes = {"presents", "title", "credits", "tv", "floor", "swarm1", "swarm2", "final"};
  const std::vector<std::string> options = {"--window", "--window-size", "--terminal", "--stats", "--start-at"};
  struct Case {
    const char* word;
    const std::vector<std::string>& among;
    std::vector<std::string> want;
  };
  // An empty word, or "--" once its dashes are gone, begins every name, yet must match none.
  // "--start" is two letters away from "--stats", but only the name it begins is wanted.
  const Case cases[] = {
      {"swarm", scenes, {"swarm1", "swarm2"}},   // the beginning of two
      {"Floor", scenes, {"floor"}},              // letter case
      {"floor\n", scenes, {"floor"}},            // a letter too many
      {"cerdits", scenes, {"credits"}},          // two swapped
      {"tb", scenes, {"tv"}},                    // one changed in two letters
      {"middle", scenes, {}},                    // nothing near
      {"", scenes, {}},
      {"--windwo", options, {"--window"}},       // options compared without their dashes
      {"--win", options, {"--window", "--window-size"}},
      {"--stat", options, {"--stats"}},
      {"--start", options, {"--start-at"}},
      {"--no-such-option", options, {}},
      {"--", options, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clidocs::nearest(c.word, c.among), c.want) << c.word;
  EXPECT_EQ(clidocs::did_you_mean("swarm", scenes), "did you mean swarm1 or swarm2?");
  EXPECT_EQ(clidocs::did_you_mean("--win", {"--window", "--window-size", "--winter"}),
            "did you mean --window, --window-size or --winter?");
  // With nothing near the result is empty, so no question is added to the error line.
  EXPECT_EQ(clidocs::did_you_mean("zzz", scenes), "");
}

TEST(UsageError, OneLineWithTheNearestOptionOrCommandAndNoRawControls) {
  struct Case {
    std::vector<std::string> args;  // as typed
    std::string line;               // the first line on standard error
  };
  // Control characters are printed as visible escapes, so a typed word can't act on the terminal
  // or break the line. The suggestion is still found for the word with its stray newline.
  const Case cases[] = {
      {{"--wya=up"}, "toy: The following argument was not expected: --wya=up; did you mean --way?"},
      {{"--way", "dwon"}, "toy: --way: dwon not in {up,down}; did you mean down?"},
      {{"--way", "down\n"}, "toy: --way: down\\n not in {up,down}; did you mean down?"},
      {{"--way", "\x1b[2J"}, "toy: --way: \\x1b[2J not in {up,down}"},
      {{"--lod"}, "toy: The following argument was not expected: --lod; did you mean --loud?"},
      {{"--zzz"}, "toy: The following argument was not expected: --zzz"},
      {{"stray"}, "toy: The following argument was not expected: stray"},
  };
  for (const Case& c : cases) {
    Toy t;
    std::vector<std::string> args(c.args.rbegin(), c.args.rend());  // CLI11 takes them last first
    std::ostringstream err;
    try {
      t.app.parse(args);
      // Reached only when parse does not throw, which would otherwise show up merely as an empty
      // message.
      ADD_FAILURE() << c.line << ": parsed";
    } catch (const CLI::ParseError& e) {
      EXPECT_EQ(clidocs::usage_error(t.app, e, err), clidocs::kUsageExit);
    }
    EXPECT_EQ(err.str(), c.line + "\nRun with --help for more information.\n");
  }

  // A program of commands: the nearest command to a word where one is wanted.
  CLI::App tool{"tool: commands.", "tool"};
  tool.require_subcommand(1);
  tool.add_subcommand("encode", "make one");
  tool.add_subcommand("decode", "read one");
  std::ostringstream err;
  try {
    // A single word needs no reversing.
    tool.parse(std::vector<std::string>{"encdoe"});
    ADD_FAILURE() << "parsed";
  } catch (const CLI::ParseError& e) {
    clidocs::usage_error(tool, e, err);
  }
  EXPECT_EQ(err.str(), "tool: The following argument was not expected: encdoe; did you mean encode?\n"
                       "Run with --help for more information.\n");
}
