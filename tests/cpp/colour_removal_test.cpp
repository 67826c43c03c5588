#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/chunk_masking.h"
#include "core/compression_pipeline/colour_removal.h"
#include "core/utils/control_sequences.h"
#include "core/utils/regex.h"
#include "test_engines.h"

namespace {

namespace u = mossglint::core::utils;
namespace cp = mossglint::core::compression_pipeline;

std::string removed(std::string_view text) {
  std::string in_place(text);
  in_place.resize(u::remove_control_sequences_in_place(in_place.data(), in_place.size()));
  return in_place;
}

TEST(ControlSequences, RemovesEverySequenceATerminalDoesNotPrint) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"\x1b[1;31mERROR\x1b[0m: x", "ERROR: x"},
      {"\x1b[01m\x1b[Ka.c:3:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kx", "a.c:3:5: error: x"},
      {"\x1b[2K\x1b[1G\x1b[?25lbar\x1b[?25h\n", "bar\n"},                // erase, cursor
      {"\x1b]8;;https://gcc.gnu.org/w\x1b\\-Wunused\x1b]8;;\x1b\\]", "-Wunused]"},  // ST-ended link
      {"\x1b]8;id=1;file:///src/a.rs\x07" "a.rs\x1b]8;;\x07:3", "a.rs:3"},             // BEL-ended, params
      // What prompts write: titles, the directory, shell integration marks, tput sgr0, keypad and paste modes.
      {"\x1b]0;dev@box: ~\x07" "dev@box:~$ env", "dev@box:~$ env"},
      {"\x1b]2;dev@box: ~/caf\xc3\xa9\x1b\\\x1b]7;file://box/home\x1b\\\x1b]133;A\x07$ \x1b]133;B\x07x", "$ x"},
      {"\x1b[32mdev\x1b(B\x1b[m:~$ ", "dev:~$ "},
      {"\x1b[?1h\x1b=\x1b[?2004henv\x1b[?1l\x1b>\x1b[?2004l\r\n", "env\r\n"},
      {"\x1b" "7\x1b" "8\x1b" "c\x1b" "D\x1b%G\x1b)0\x1b#8\x1b\\x", "x"},                     // Fp, Fs, Fe, nF, lone ST
      {"\x1bP1$r0m\x1b\\\x1b_app\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\x", "x"},                   // DCS, APC, PM, SOS
      // What only begins a sequence stays.
      {"\x1b]0;title\nnext", "\x1b]0;title\nnext"},                        // no end before the line end
      {"\x1b]0;a\x1b" "b\x07", "\x1b]0;a\x07"},                             // an ESC inside ends it: ESC "b" goes
      {"\x1bPdcs\x07x", "\x1bPdcs\x07x"},                                   // only OSC ends at BEL
      {"\x1b( \x1b(\n\x1b   A", "\x1b( \x1b(\n\x1b   A"},                  // designation cut short, too long
      {"a\x1b\x01" "b\x1b\xc3\xa9\x1b\x7f\x1b", "a\x1b\x01" "b\x1b\xc3\xa9\x1b\x7f\x1b"},  // lone ESC
      {"\x1b[12\x1b[0mx", "\x1b[12x"},                                    // one pass, as strip_ansi
      {"\x1b[31m\n\x1b[0m", "\n"},                                        // line feeds never go
      {"caf\xc3\xa9 \x1b[1m\xe2\x9c\x93\x1b[0m", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases) EXPECT_EQ(removed(c.in), c.want) << c.in;
  for (std::string_view plain : {"plain text\r\n", "\x1b]0;t\n \x1b"})
    EXPECT_EQ(u::find_removed_sequence(plain), std::string_view::npos) << plain;
  const std::string long_title = "\x1b]0;" + std::string(u::MAX_STRING_SEQUENCE, 'u') + "\x07x";
  EXPECT_EQ(removed(long_title), long_title);
  const std::string longest = "\x1b]0;" + std::string(u::MAX_STRING_SEQUENCE - 5, 'u') + "\x07x";
  EXPECT_EQ(removed(longest), "x");
}

// The same removal written as one regular expression, checked against the scanner on random terminal text.
TEST(ControlSequences, AgreesWithAPatternOnRandomTerminalText) {
  const u::Regex reference(
      "\\x1b(?:\\[[0-?]*[ -/]*[@-~]|\\][^\\x00-\\x1f]*(?:\\x07|\\x1b\\\\)|[PX^_][^\\x00-\\x1f]*\\x1b\\\\"
      "|[ -/]{1,2}[0-~]|[0-OQ-WYZ\\\\`-~])",
      u::Regex::NONE, "E_TEST_REGEX");
  std::mt19937 rng(58);
  const std::string alphabet = "\x1b\x1b\x1b\x1b[[];01m?K @~ /(=>B\x07\\\nPX_^a\x7f";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = rng() % 40; k > 0; --k) text.push_back(alphabet[rng() % alphabet.size()]);
    EXPECT_EQ(removed(text), reference.replace_all_literal(text, "")) << text;
  }
}

TEST(ColourRemoval, TextOfEscapesOnlyBecomesTheNoteWhereItFits) {
  std::string codes;
  for (int k = 0; k < 4; ++k) codes += "\x1b[31m\x1b[0m";  // 36 bytes
  EXPECT_EQ(cp::colour_removed(codes), "[stripped: 36 ANSI bytes]\n");
  EXPECT_EQ(cp::colour_removed(codes + "\n  \n"), "[stripped: 36 ANSI bytes]\n");
  EXPECT_EQ(cp::colour_removed("\x1b[31m\x1b[0m"), "");  // the note would be longer than the text
  EXPECT_EQ(cp::colour_removed(codes + "x"), "x");
  EXPECT_FALSE(cp::colour_removed("   \n"));
  std::optional<std::string> owned = codes;  // an unwrapped text: in place, same rule
  cp::remove_colour(owned, "unused");
  EXPECT_EQ(owned, "[stripped: 36 ANSI bytes]\n");
}

// `input` cut at each line end into two chunks, each losing its colour and masked alone, the second continuing
// what the first left open: the same as the whole text without colour, masked.
void expect_cuts_mask_as_whole(const mossglint::core::plugin_dispatcher::PluginDispatcher& dispatcher,
                               const std::string& input) {
  const std::optional<std::string> plain = cp::colour_removed(input);
  const std::string whole = dispatcher.mask_secrets(plain ? *plain : input).value();
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    if (cut != 0 && input[cut - 1] != '\n') continue;
    const std::string_view raw[] = {std::string_view(input).substr(0, cut), std::string_view(input).substr(cut)};
    std::optional<std::string> owned[2];
    std::string_view texts[2];
    cp::ChunkMask masks[2];
    for (size_t k = 0; k < 2; ++k) {
      cp::remove_colour(owned[k], raw[k]);
      texts[k] = owned[k] ? std::string_view(*owned[k]) : raw[k];
      masks[k] = cp::ChunkMask(dispatcher, texts[k]);
    }
    masks[1].follow(dispatcher, masks[0]);
    std::string out;
    for (size_t k = 0; k < 2; ++k) {
      const std::optional<std::string> masked = masks[k].take();
      out += masked ? std::string_view(*masked) : texts[k];
    }
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
}

// Each chunk loses its colour alone; a coloured prompt's listing cut anywhere is still masked as the plain
// text is masked whole. So are recorded sessions of bash, zsh and fish, whose prompts sit behind window titles,
// modes and carriage returns.
TEST(ColourRemoval, ChunksCutInsideAColouredListingMaskAsTheWholeText) {
  const mossglint::core::plugin_dispatcher::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  expect_cuts_mask_as_whole(dispatcher,
                            "\x1b[01;32muser@host\x1b[00m:~$ env\nA=1\n\x1b[1mAPI_TOKEN=Zq8xK2mP9vL4nR7tW1yB6cD3\x1b[0m\n"
                            "DB_PASSWORD=hunter2\nC=3\n");
  for (const char* name : {"bash_debian_prompt_session.txt", "bash_git_prompt_session.txt",
                           "zsh_arrow_theme_session.txt", "zsh_two_line_prompt_session.txt", "fish_session.txt"}) {
    SCOPED_TRACE(name);
    expect_cuts_mask_as_whole(dispatcher, test_engines::read_fixture("shell", name));
  }
}

}  // namespace
