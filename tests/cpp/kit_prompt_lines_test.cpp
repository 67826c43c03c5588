#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/kit/prompt_lines.h"

namespace kit = mossglint::plugins::kit;

TEST(KitPromptLines, PromptsShellsWriteByDefault) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> command;
  };
  const Case cases[] = {
      {"$ pytest -q", "pytest -q"},
      {"# apt-get update", "apt-get update"},
      {"% make", "make"},
      {"dev@box:~/calc$ pytest -v", "pytest -v"},
      {"root@box:/# ls", "ls"},
      {"dev@box calc % ls -la", "ls -la"},
      {"dev@box:~/proj (main)$ git status", "git status"},
      {"(.venv) dev@box:~/proj (main *)$ env", "env"},
      {"[dev@box calc]$ tox", "tox"},
      {"~/calc$ echo done", "echo done"},
      {"/srv/app# ./run.sh", "./run.sh"},
      {"bash-5.2$ ls", "ls"},
      {"PS C:\\Users\\dev\\calc> dir", "dir"},
      {"C:\\calc>python -m pytest", "python -m pytest"},
      {"\xE2\x9D\xAF cargo test", "cargo test"},
      // An empty prompt runs nothing.
      {"dev@box:~/calc$ ", std::nullopt},
      {"$", std::nullopt},
      // Output lines that look like one.
      {">       assert calc.div(1, 0) == 0", std::nullopt},
      {"> continued quote", std::nullopt},
      {"    $ indented example", std::nullopt},
      {"C:\\app\\x.py:12: assert a > b", std::nullopt},
      {"mail dev@example.com for access", std::nullopt},
      {"total$ 12", std::nullopt},
      {"tests/test_calc.py::test_add PASSED [ 14%]", std::nullopt},
      {"(not a venv) $ ls", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::prompt_command(c.line), c.command) << c.line;
}

TEST(KitPromptLines, RunsAreCutBeforeEachPromptWithACommand) {
  using Runs = std::vector<std::string_view>;
  EXPECT_EQ(kit::command_runs("$ ls\ncalc\n$ echo done\ndone\n"), (Runs{"$ ls\ncalc", "$ echo done\ndone"}));
  // Lines before the first prompt are a run of their own; an empty prompt cuts nothing.
  EXPECT_EQ(kit::command_runs("tail of a run\n$ \n$ ls\ncalc"), (Runs{"tail of a run\n$ ", "$ ls\ncalc"}));
  // Without a prompt past the first line the text is one run, as given.
  EXPECT_EQ(kit::command_runs("$ pytest\n3 passed in 0.01s\n"), (Runs{"$ pytest\n3 passed in 0.01s\n"}));
  EXPECT_EQ(kit::command_runs(""), (Runs{""}));
}
