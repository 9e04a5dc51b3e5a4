/*
 * Supplies the running text of the manual page, which parse_command_line in app/options.cpp hands
 * to clidocs::DocsOption together with the command-line app. Nothing here is computed: the strings
 * restate behaviour that is decided elsewhere, so they hold only as long as they are kept in step
 * with it.
 */
#include "app/manual.hpp"

namespace talvemor {

// Built anew on each call. parse_command_line calls it at every start, before the arguments are
// read, so no option's value is known here.
clidocs::Manual talvemor_manual() {
  clidocs::Manual m;
  m.section = 6;
  m.source = "talvemor";
  m.manual = "Games Manual";
  // Pairs of a label and its text. The order of hosts told here (window, then terminal, then
  // nothing) is the one choose_host in app/main.cpp follows when no host is named, and the
  // headless default of --record and --dump is decided there too.
  m.description = {
      {"", "The show switches the display to 320 x 200 with 256 colours, loads five pictures and plays a fixed "
           "run of scenes: a picture that melts by diffusion, four title sprites that flash in from white, a "
           "second melting picture, a wobbling and flickering TV picture, a perspective floor, a glowing particle "
           "swarm (twice, under two palettes), and a last picture that melts and brightens. Then it hands the "
           "screen back."},
      {"", "It plays in a window when a display can be opened, else in the terminal when standard output is one "
           "(sixel or kitty images where it shows them, else 24-bit colour half blocks), else nowhere, saying so "
           "on standard error. --record and --dump alone play headless, as fast as the machine allows; in a "
           "window or terminal the emulated time is paced to wall time. The same options always give the same "
           "frames."},
  };
  // Each entry is a section title with labelled paragraphs under it. The search order for the
  // pictures is also told by the help of --data and by footer() in app/options.cpp, so a change to
  // it has to reach all three. DISPLAY and WAYLAND_DISPLAY are the names display_named() tests in
  // builds that load the hosts as plugins, where an empty value counts as unset.
  m.after_options = {
      {"Pictures",
       {{"", "In detail: the show loads dat\\presents.dat, dat\\credits.dat, dat\\urvo.dat, dat\\tv.dat and dat\\pic.dat "
             "through DOS-style file services: relative to one folder that stands for the current directory, "
             "letter case ignored. That folder is chosen once, at the start, in this order:"},
        {"--data DIR", "DIR, as given, even when it holds no dat."},
        {"TALVEMOR_DATA", "The folder this environment variable names, as given, when it is set and not empty."},
        {"the current folder", "When it holds a dat entry, as the show has always done."},
        {"the installed pictures",
         "share/talvemor beside the program's bin/ folder (/usr/share/talvemor for the Debian package), when it "
         "holds a dat entry; a moved installation keeps finding its own."},
        {"", "When none of them holds a dat, the current folder is kept. A missing or unreadable picture ends "
             "the show with the run-time error report on standard output, for example \"Path not found in "
             "module TALVEMOR at address 0000:0360\", and one more line on standard error naming the picture and "
             "what is wrong with it: missing (with the folders looked in), too short, or not a picture of the "
             "place it is loaded to. No other folder is tried instead."}}},
      {"Flashing",
       {{"", "The show flashes: the TV scene's flicker is over the limits that protect people with photosensitive "
             "epilepsy (WCAG 2.2, 2.3.1, and the broadcast rules), and a short notice says so before the show plays "
             "in a window or a terminal (--no-flash-warning, or n at the notice, leaves it out). --reduce-flashing "
             "damps the flashing in what is seen or recorded, only where it is over the limit, and g turns that "
             "off and on while watching; --flash-report prints where it is, and talvemor-flash(1) checks any "
             "video."}}},
      {"Environment",
       {{"TALVEMOR_DATA", "The folder holding dat/ with the pictures, when --data is not given."},
        {"DISPLAY, WAYLAND_DISPLAY", "Where the window opens; without either the show plays in the terminal."},
        {"XDG_CONFIG_HOME, HOME", "Where the settings file is."}}},
      {"Files",
       {{"share/talvemor/dat/*.dat", "The five pictures of the show, installed with it."},
        {"$XDG_CONFIG_HOME/talvemor/settings",
         "The line flash-warning = off leaves the notice about flashing out (default folder: ~/.config)."}}},
      {"See also", {{"", "talvemor-pic(1), talvemor-flash(1), talvemor-make-pictures(1)"}}},
  };
  return m;
}

}  // namespace talvemor
