/*
 * Tests a tool that groups path-bearing lines into a trie and renders it as a tree in Unicode,
 * ASCII or indent style. restructure_as_tree extracts each path with the config's pattern, inserts
 * it, collapses single-child directory chains and renders the result. The trie helpers are also
 * called directly, in the order insert, collapse, render.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tree_restructure/methods.h"
#include "core/tree_restructure/render.h"
#include "core/tree_restructure/trie.h"

namespace tr = mossglint::core::tree_restructure;

namespace {

// The first capture group of the pattern is the path, and text before or after it on the line
// stays beside the leaf. The other settings are given by position, with sort on by default.
tr::TreeRestructureConfig git_config(tr::TreeStyle style = tr::TreeStyle::Unicode) {
  return {R"(([a-zA-Z0-9_./\\-]+))", 4, 1, true, true, style};
}

}  // namespace

TEST(TreeRestructure, Examples) {
  struct Case {
    const char* name;
    const char* text;
    tr::TreeStyle style;
    const char* expected;
  } cases[] = {
      {"two directories", "src/core/a.rs\nsrc/core/b.rs\nsrc/util/c.rs\nsrc/util/d.rs\n", tr::TreeStyle::Unicode,
       "└─ src\n   ├─ core\n   │  ├─ a.rs\n   │  └─ b.rs\n   └─ util\n      ├─ c.rs\n      └─ d.rs\n"},
      {"chain merged", "a/x/1.rs\na/x/2.rs\na/x/3.rs\na/x/4.rs", tr::TreeStyle::Unicode,
       "└─ a/x\n   ├─ 1.rs\n   ├─ 2.rs\n   ├─ 3.rs\n   └─ 4.rs\n"},
      {"ascii", "src/core/a.rs\nsrc/core/b.rs\nsrc/util/c.rs\nsrc/util/d.rs\n", tr::TreeStyle::Ascii,
       "`- src\n   |- core\n   |  |- a.rs\n   |  `- b.rs\n   `- util\n      |- c.rs\n      `- d.rs\n"},
      {"indent", "a/x/1.rs\na/x/2.rs\na/x/3.rs\na/x/4.rs", tr::TreeStyle::Indent,
       "  a/x\n    1.rs\n    2.rs\n    3.rs\n    4.rs\n"},
      {"prefix and suffix travel with the leaf", "?? src/a.rs (new)\n!! src/b.rs\r\n** src/c/d.rs\n:: src/e.rs\n",
       tr::TreeStyle::Unicode, "└─ src\n   ├─ c\n   │  └─ ** d.rs\n   ├─ ?? a.rs (new)\n   ├─ !! b.rs\n   └─ :: e.rs\n"},
      {"too few lines", "src/a.rs\nsrc/b.rs\nsrc/c.rs\n", tr::TreeStyle::Unicode, "src/a.rs\nsrc/b.rs\nsrc/c.rs\n"},
      {"no shared first segment", "a/1\nb/2\nc/3\nd/4", tr::TreeStyle::Unicode, "a/1\nb/2\nc/3\nd/4"},
      {"directories first, byte order", "r/b.rs\nr/a.rs\nr/B/x.rs\nr/a/y.rs\n", tr::TreeStyle::Unicode,
       "└─ r\n   ├─ B\n   │  └─ x.rs\n   ├─ a\n   │  └─ y.rs\n   ├─ a.rs\n   └─ b.rs\n"},
      {"matched directory keeps its children", "p/d\np/d/x.rs\np/d/y.rs\np/e.rs\n", tr::TreeStyle::Unicode,
       "└─ p\n   ├─ d\n   │  ├─ x.rs\n   │  └─ y.rs\n   └─ e.rs\n"},
      {"later line wins", "p/a.rs one\np/a.rs two\np/b.rs\np/c.rs\n", tr::TreeStyle::Unicode,
       "└─ p\n   ├─ a.rs two\n   ├─ b.rs\n   └─ c.rs\n"},
  };
  // In these cases the input is returned unchanged when it has three lines, or when the lines do
  // not share a first segment. With sort on, directories come first and names follow byte order,
  // so "B" comes before "a". When a path appears twice, the later line's text is shown.
  for (const auto& c : cases) EXPECT_EQ(tr::restructure_as_tree(c.text, git_config(c.style)), c.expected) << c.name;
}

TEST(TreeRestructure, UnsortedKeepsInsertionOrderAndBadPatternFallsBack) {
  tr::TreeRestructureConfig cfg = git_config();
  // Without sorting, children keep first-insertion order, and the directory "a" is no longer moved
  // ahead of the files.
  cfg.sort = false;
  EXPECT_EQ(tr::restructure_as_tree("r/b.rs\nr/a/y.rs\nr/a.rs\nr/c.rs\n", cfg),
            "└─ r\n   ├─ b.rs\n   ├─ a\n   │  └─ y.rs\n   ├─ a.rs\n   └─ c.rs\n");

  // An invalid pattern uses a path with an extension between blanks instead.
  cfg = git_config();
  // With a pattern that does not compile, "not a path" has no dotted path, so that line is dropped
  // from the tree.
  cfg.pattern = "([unclosed";
  EXPECT_EQ(tr::restructure_as_tree("M q/a.rs\nM q/b.rs x\nnot a path\nM q/c.rs\nM q/d.rs\n", cfg),
            "└─ q\n   ├─ M a.rs\n   ├─ M b.rs x\n   ├─ M c.rs\n   └─ M d.rs\n");
}

TEST(TreeRestructure, TrieOperations) {
  tr::TrieNode root;
  // An empty segment list adds nothing, even when it has a prefix and a suffix.
  tr::insert_path(root, {}, "p", "s");
  EXPECT_TRUE(root.children.empty());
  tr::insert_path(root, {"a", "b", "c"}, "", "");
  tr::insert_path(root, {"a", "b", "d"}, "", "");
  tr::collapse_single_child(root);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].second->name, "a/b");
  // The map key stays "a" while the displayed name becomes "a/b", which is why child("a") still
  // finds the merged node.
  EXPECT_EQ(root.children[0].first, "a");  // a merged chain stays under its first segment
  // Lookups still work after merging.
  ASSERT_NE(root.child("a"), nullptr);
  EXPECT_NE(root.child("a")->child("c"), nullptr);
  EXPECT_EQ(tr::render_tree(root, tr::TreeStyle::Unicode), "└─ a/b\n   ├─ c\n   └─ d\n");
}

TEST(TreeRestructure, VeryDeepPathsDoNotRecurse) {
  std::string deep;
  // 300000 levels of nesting make recursion per level a stack hazard. The single chain "a/a/..."
  // collapses into one merged name over the four leaves.
  for (int i = 0; i < 300000; ++i) deep += "a/";
  std::string text;
  for (int i = 0; i < 4; ++i) text += deep + "f" + std::to_string(i) + ".rs\n";
  std::string out = tr::restructure_as_tree(text, git_config());
  EXPECT_TRUE(out.starts_with("└─ a/a/a/")) << out.substr(0, 40);
  EXPECT_TRUE(out.ends_with("   └─ f3.rs\n"));
}
