// The manual page and completions made from a CLI11 definition: text that
// roff or the shells would misread, values from checks, the help's closing
// notes, and the hidden option that writes them.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/docs.hpp"
#include "tests/install/install_support.hpp"

using namespace talvemor;
using namespace talvemor::install_test;

namespace {

// A small app whose texts hold what the output formats treat specially: a leading dot, a
// backslash, an apostrophe, a character outside ASCII and a colon. The options write into the
// struct's own members, so a Toy must stay in place while its app is parsed.
struct Toy {
  CLI::App app{"toy: a program to document.", "toy"};
  std::string role, out;
  bool loud = false;
  Toy() {
    // The bytes C3 97 are the UTF-8 multiplication sign. The space after them also ends the hex
    // escape, which would otherwise take in the 6.
    app.add_option("--role", role, ".leading dot, a \\ backslash, it's 5 \xC3\x97 6: done")
        ->check(CLI::IsMember({"left", "right"}));
    app.add_option("--out", out, "where to write")->type_name("DIR");
    app.add_flag("--loud", loud, "say more");
    app.footer("Keys: q ends it.\n\nExit codes: 0 after the end, 2 for a bad command line.");
  }
};

clidocs::Manual manual() {
  clidocs::Manual m;
  m.section = 1;
  m.source = "toy 1.0";
  m.manual = "User Commands";
  // "Exit codes" repeats a title from the footer on purpose, so that the page has two sources to
  // join under one heading.
  m.after_options = {{"Exit codes", {{"1", "after a failure"}}}, {"See also", {{"", "other(1)"}}}};
  return m;
}

}  // namespace

TEST(ManPage, EscapesWhatRoffWouldReadAsControls) {
  Toy t;
  std::string page = clidocs::man_page(t.app, manual());
  EXPECT_NE(page.find(".TH TOY 1 \"\" \"toy 1.0\" \"User Commands\"\n"), std::string::npos) << page;
  // The description loses its "toy: " prefix and its full stop, as the name line of a manual page
  // has neither.
  EXPECT_NE(page.find("toy \\- a program to document\n"), std::string::npos) << page;
  // A dot at the start of a line would be read as a roff request, so \& goes before it. \e prints
  // a backslash, and the multiplication sign is written by its code point.
  EXPECT_NE(page.find("\n\\&.leading dot, a \\e backslash, it's 5 \\[u00D7] 6: done"), std::string::npos) << page;
  EXPECT_NE(page.find("\\fB\\-\\-role\\fR \\fITEXT:{left,right}\\fR"), std::string::npos) << page;
  EXPECT_NE(page.find("[\\fB\\-\\-out\\fR \\fIDIR\\fR]"), std::string::npos) << page;
}

TEST(ManPage, TheHelpsClosingNotesBecomeSectionsJoinedByTheManualsOwn) {
  Toy t;
  std::string page = clidocs::man_page(t.app, manual());
  std::size_t keys = page.find(".SH KEYS\n.PP\nQ ends it.\n");
  // The footer's sentence comes first, then the manual's own entry as a tagged paragraph under the
  // same heading.
  std::size_t codes = page.find(".SH EXIT CODES\n.PP\n0 after the end, 2 for a bad command line.\n.TP\n\\fB1\\fR\n");
  std::size_t see = page.find(".SH SEE ALSO\n");
  ASSERT_NE(keys, std::string::npos) << page;
  ASSERT_NE(codes, std::string::npos) << page;
  ASSERT_NE(see, std::string::npos) << page;
  EXPECT_LT(keys, codes);
  EXPECT_LT(codes, see);
  EXPECT_EQ(page.find(".SH EXIT CODES", codes + 1), std::string::npos) << "one section of that title";
}

TEST(Completions, ValuesComeFromChecksTypeNamesAndTheManual) {
  Toy t;
  clidocs::Manual m = manual();
  std::string bash = clidocs::bash_completion(t.app, m);
  EXPECT_NE(bash.find("    --role)\n      COMPREPLY=($(compgen -W 'left right' -- \"$cur\"))"), std::string::npos) << bash;
  EXPECT_NE(bash.find("    --out)\n      compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -d"), std::string::npos)
      << bash;
  EXPECT_NE(bash.find("complete -F _toy toy\n"), std::string::npos);
  // Values given in the manual replace those from the check: --role offered left and right until
  // here, and up and down from now on, in the zsh text below too.
  m.values["--role"] = {"up", "down"};
  EXPECT_NE(clidocs::bash_completion(t.app, m).find("compgen -W 'up down'"), std::string::npos);

  // zsh: the quote closed and reopened, the colon escaped.
  std::string zsh = clidocs::zsh_completion(t.app, m);
  // The #compdef tag counts only on the first line of a zsh completion file, hence the test at
  // position 0.
  EXPECT_EQ(zsh.rfind("#compdef toy\n", 0), 0u);
  EXPECT_NE(zsh.find("'--role=[.leading dot, a \\\\ backslash, it'\\''s 5 \xC3\x97 6\\: done]:TEXT:(up down)' \\\n"),
            std::string::npos)
      << zsh;
  EXPECT_NE(zsh.find("'--out=[where to write]:DIR:_files -/' \\\n"), std::string::npos) << zsh;
  if (have("zsh")) {
    TempDir dir("zsh");
    std::ofstream(dir / "_toy") << zsh;
    // With -n zsh parses the file without running it.
    Result r = run({"zsh", "-n", dir / "_toy"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

TEST(GenerateDocs, EndsTheParseBeforeAnyCheckAndWritesThreeFiles) {
  Toy t;
  std::string input;
  t.app.add_option("input", input, "a file")->required();
  clidocs::DocsOption docs(t.app, manual());
  TempDir dir("docs");
  std::vector<std::string> args = {"--generate-docs", dir / "out"};
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  // The required input is not given, so a parse that got as far as that check would throw another
  // error. In CLI11 Success is itself an exception, here the sign of an intended stop.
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
  // Last first here too: the folder stands before the option it belongs to.
  EXPECT_THROW(u.app.parse(std::vector<std::string>{dir / "plain/out", "--generate-docs"}), CLI::Success);
  std::ostringstream why;
  EXPECT_EQ(bad.write(why), 1);
  EXPECT_EQ(why.str(), "toy: cannot write " + (dir / "plain/out") + "/toy.1\n");
  // And the option is not in the help.
  EXPECT_EQ(u.app.help().find("generate-docs"), std::string::npos);
}
