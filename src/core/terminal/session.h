// A terminal session read line by line: which lines are prompt lines, which continue a command (its "\"
// continuation lines, the lines of a quote or compound command left open, each perhaps behind bash's "> "), which
// are a heredoc's body, and which are output. Where an output ends: at the next prompt line with a command
// (`ends_output`), whatever wrote the output before it; a line inside a command's continuation or heredoc body
// never ends one, though it may look like a prompt.
// Cost: a line that no prompt can open and no command continues costs a few byte tests. A continuation stops
// after MAX_CONTINUATION_LINES lines and a heredoc body after MAX_BODY_LINES (an unclosed quote or a body without
// its delimiter line then ends). One thread uses a Session at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/commands.h"
#include "core/terminal/prompts.h"

namespace mossglint::core::terminal {

inline constexpr size_t MAX_CONTINUATION_LINES = 64;
inline constexpr size_t MAX_BODY_LINES = 10000;

class Session {
 public:
  enum class Kind : uint8_t {
    Output,
    Prompt,        // a prompt line the session's forms take (with or without a command)
    Continuation,  // a further line of the command
    Body,          // a line of a heredoc body (its delimiter line included)
  };
  struct Line {
    Kind kind = Kind::Output;
    Prompt prompt;          // Prompt: the prompt as read (its command views the line or the session)
    bool complete = false;  // Prompt, Continuation: the command is whole with this line
    // A prompt line with a command in a strict form: the output before it has ended.
    bool ends_output() const { return kind == Kind::Prompt && prompt.strict && !prompt.command.empty(); }
  };

  // `heredocs`: whether heredoc bodies are read as the command's (off, each of their lines is read as any line).
  explicit Session(PromptForms forms = PromptForms::Strict, bool heredocs = true) : forms_(forms), heredocs_(heredocs) {}

  Line take(std::string_view line);
  // Whether the next line continues a command or a heredoc body (it is read even if no prompt can open it).
  bool pending() const { return continuing_ || body_ < bodies_.size(); }
  // The command of the last prompt line with its continuation lines (each without its "> "), joined by "\n".
  std::string_view command() const { return command_; }
  // Forgets any command under way.
  void reset();

 private:
  Line take_prompt(std::string_view line, const ShownPrompt& shown);

  PromptForms forms_;
  bool heredocs_;
  CommandReader reader_;
  std::string command_;
  std::string storage_;
  bool continuing_ = false;
  size_t lines_ = 0;  // continuation or body lines so far
  std::vector<Heredoc> bodies_;
  size_t body_ = 0;  // the body being read
};

// A line that ends an output by itself (no session before it): a strict prompt with a command.
bool ends_output(std::string_view line);

}  // namespace mossglint::core::terminal
