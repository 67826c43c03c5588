// The JSON form of a `CompressionOutput`, both ways. Writing is compact and byte-exact and cannot fail.
// Reading is strict (serde-style messages ending in " at line L column C"); the caller adds its own prefix
// ("Deserialize error: ") to the message.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compression/types.h"
#include "core/utils/json_reader.h"

namespace mossglint::core::compression {

std::string write_output(const CompressionOutput& output);

// Part of the token array, written on its own (on a worker thread) and joined in order by write_output below.
// A Text token at either end is left open, because the join runs it on into a Text token that ends the run
// before or starts the run after: adjacent Text tokens across runs come out as one, as a merge of the whole
// list would give. Escaping works byte by byte, so the written pieces of one text join to the text's form.
struct TokenRun {
  std::string json;
  bool empty = true;       // no token
  bool opens_text = false;  // starts with a Text token, written without its opening `{"Text":"`
  bool closes_text = false; // ends with a Text token, written without its closing `"}`
};
// Adjacent Text tokens are written as one Text token (their texts joined), as merging the list first would give.
// With `buffer`, the run is written into buffer(bytes): an empty string with room for at least `bytes`.
TokenRun write_token_run(std::span<const Token> tokens, std::string (*buffer)(size_t bytes) = nullptr);

// Where each run and dictionary piece goes in a result whose frame `write_frame` wrote, so threads can write
// them in place.
struct OutputLayout {
  std::vector<size_t> run_at;    // per run: offset of its bytes (empty runs take none)
  std::vector<size_t> piece_at;  // per dictionary piece
  // With `defer_frame`: the frame's own bytes around the runs and pieces, in order, left for the caller to
  // write (each views text of static storage).
  struct FrameBytes {
    size_t at;
    std::string_view bytes;
  };
  std::vector<FrameBytes> frame;
};

// Sizes `out` to the whole result, once, and writes everything but the runs' and pieces' own bytes: the
// frame, the separators between runs (joining adjacent Text tokens across runs) and the metadata. Run i takes
// `run_sizes[i]` bytes (the parallel road writes a run renumbered, so longer or shorter than its JSON), piece
// i `piece_sizes[i]`. The result is the text write_output below gives once every hole is filled. `prepare`,
// when given, is called on the buffer's room before anything is written into it (to map its pages in). With
// `defer_frame`, only the metadata is written here and the rest of the frame goes to the layout's `frame`: its
// separators lie between all the runs, so on a buffer not yet mapped one thread writing them maps it all.
OutputLayout write_frame(std::string& out, const std::vector<TokenRun>& runs, const std::vector<size_t>& run_sizes,
                         const std::vector<size_t>& piece_sizes, const CompressionMetadata& metadata,
                         const std::function<void(char*, size_t)>& prepare = {}, bool defer_frame = false);

// The same text as write_output of an output whose tokens are the runs' tokens in order, with adjacent Text
// tokens joined, and whose dictionary's JSON is the pieces joined (dictionary_engine::DictionaryWriter).
std::string write_output(const std::vector<TokenRun>& runs, const std::vector<std::string>& dictionary_pieces,
                         const CompressionMetadata& metadata);

// The output, or the reader's message with its position.
utils::json::Result<CompressionOutput> read_output(std::string_view json);
// The same, for one rebuild: the dictionary is only to be looked up (see dictionary_engine::read_json's
// `macros_by_id`), and the tokens' texts view `json` or `text_arena`, which must outlive the output.
utils::json::Result<CompressionOutput> read_output(std::string_view json, std::string& text_arena);

}  // namespace mossglint::core::compression
