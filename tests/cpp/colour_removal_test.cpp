#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/chunk_masking.h"
#include "core/compression_pipeline/colour_removal.h"
#include "core/utils/ansi.h"
#include "core/utils/control_sequences.h"

namespace {

namespace u = mossglint::core::utils;
namespace cp = mossglint::core::compression_pipeline;

std::string removed(std::string_view text) {
  auto out = u::remove_control_sequences(text);
  std::string in_place(text);
  u::remove_control_sequences_in_place(in_place);
  EXPECT_EQ(out ? *out : std::string(text), in_place) << text;
  return in_place;
}

TEST(ControlSequences, RemovesWhatStripAnsiRemovesAndHyperlinkWrappers) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"\x1b[1;31mERROR\x1b[0m: x", "ERROR: x"},
      {"\x1b[01m\x1b[Ka.c:3:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kx", "a.c:3:5: error: x"},
      {"\x1b[2K\x1b[1G\x1b[?25lbar\x1b[?25h\n", "bar\n"},                // erase, cursor
      {"\x1b]8;;https://gcc.gnu.org/w\x1b\\-Wunused\x1b]8;;\x1b\\]", "-Wunused]"},  // ST-ended link
      {"\x1b]8;id=1;file:///src/a.rs\x07" "a.rs\x1b]8;;\x07:3", "a.rs:3"},             // BEL-ended, params
      {"\x1b]0;title\x07kept", "\x1b]0;title\x07kept"},                  // window title stays
      {"\x1b]8;;http://x\nnext", "\x1b]8;;http://x\nnext"},             // no terminator before the line end
      {"a\x1b" "b\x1bMc\x1b[", "a\x1b" "b\x1bMc\x1b["},                   // bare ESC, two-byte escape, cut short
      {"\x1b[12\x1b[0mx", "\x1b[12x"},                                    // one pass, as strip_ansi
      {"\x1b[31m\n\x1b[0m", "\n"},                                        // line feeds never go
      {"caf\xc3\xa9 \x1b[1m\xe2\x9c\x93\x1b[0m", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases) EXPECT_EQ(removed(c.in), c.want) << c.in;
  EXPECT_FALSE(u::remove_control_sequences("plain text\r\n"));
  EXPECT_FALSE(u::remove_control_sequences("\x1b]0;t\x07 \x1b"));
  const std::string long_link = "\x1b]8;;" + std::string(u::MAX_HYPERLINK_WRAPPER, 'u') + "\x1b\\x";
  EXPECT_EQ(removed(long_link), long_link);
}

TEST(ControlSequences, AgreesWithStripAnsiOnRandomTerminalText) {
  std::mt19937 rng(58);
  const std::string alphabet = "\x1b\x1b\x1b[[[;01m?K @~ /]8\x07\\\na";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = rng() % 40; k > 0; --k) text.push_back(alphabet[rng() % alphabet.size()]);
    if (text.find("]8;") != std::string::npos) continue;  // hyperlinks are ours alone
    EXPECT_EQ(removed(text), u::strip_ansi(text)) << text;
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

// Each chunk loses its colour alone; a coloured prompt's listing cut anywhere is still masked as the plain
// text is masked whole.
TEST(ColourRemoval, ChunksCutInsideAColouredListingMaskAsTheWholeText) {
  const mossglint::core::plugin_dispatcher::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  const std::string input =
      "\x1b[01;32muser@host\x1b[00m:~$ env\nA=1\n\x1b[1mAPI_TOKEN=Zq8xK2mP9vL4nR7tW1yB6cD3\x1b[0m\n"
      "DB_PASSWORD=hunter2\nC=3\n";
  const std::string plain = *cp::colour_removed(input);
  const std::string whole = dispatcher.mask_secrets(plain).value();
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

}  // namespace
