#include "core/terminal/session.h"

#include "core/terminal/drawing.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

namespace u = core::utils;

// bash's "> " before a line it reads to go on with a command or a heredoc.
std::string_view without_continuation_prompt(std::string_view line) {
  if (line.starts_with("> ")) return line.substr(2);
  return line == ">" ? std::string_view() : line;
}

}  // namespace

void Session::reset() {
  continuing_ = false;
  bodies_.clear();
  body_ = 0;
  lines_ = 0;
  command_.clear();
}

Session::Line Session::take_prompt(std::string_view /*line*/, const ShownPrompt& shown) {
  Line r{Kind::Prompt, shown.prompt};
  reset();
  command_.assign(shown.prompt.command);
  r.prompt.command = command_;
  r.complete = true;
  if (command_.empty()) return r;
  reader_ = CommandReader();
  reader_.add_line(command_);
  continuing_ = reader_.continues();
  r.complete = !continuing_;
  if (r.complete && heredocs_) bodies_ = reader_.heredocs();
  return r;
}

Session::Line Session::take(std::string_view line) {
  if (body_ < bodies_.size()) {
    std::string_view d = without_continuation_prompt(drawn(line, storage_));
    const Heredoc& body = bodies_[body_];
    if (body.strip_tabs) d = d.substr(std::min(d.find_first_not_of('\t'), d.size()));
    if (u::trim_end(d) == body.delimiter || ++lines_ >= MAX_BODY_LINES) {
      ++body_;
      lines_ = 0;
    }
    Line r;
    r.kind = Kind::Body;
    return r;
  }
  if (continuing_) {
    // A prompt of the session's forms (bash's "> " aside) starts another command: the one before was left open.
    if (may_show_prompt(line) && !drawn(line, storage_).starts_with('>')) {
      if (const std::optional<ShownPrompt> shown = shown_prompt(line, storage_); shown && takes(forms_, shown->prompt))
        return take_prompt(line, *shown);
    }
    const std::string_view d = without_continuation_prompt(drawn(line, storage_));
    reader_.add_line(d);
    command_.push_back('\n');
    command_.append(d);
    continuing_ = reader_.continues() && ++lines_ < MAX_CONTINUATION_LINES;
    Line r;
    r.kind = Kind::Continuation;
    r.complete = !continuing_;
    if (r.complete) {
      lines_ = 0;
      if (heredocs_) bodies_ = reader_.heredocs();
    }
    return r;
  }
  if (!may_show_prompt(line)) return Line{};
  const std::optional<ShownPrompt> shown = shown_prompt(line, storage_);
  if (!shown || !takes(forms_, shown->prompt)) return Line{};
  return take_prompt(line, *shown);
}

bool ends_output(std::string_view line) {
  if (!may_show_prompt(line)) return false;
  std::string storage;
  const std::optional<ShownPrompt> shown = shown_prompt(line, storage);
  return shown && shown->prompt.strict && !shown->prompt.command.empty();
}

}  // namespace mossglint::core::terminal
