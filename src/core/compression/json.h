// The JSON form of a `CompressionOutput`, both ways. Writing is compact and byte-exact and cannot fail.
// Reading is strict (serde-style messages ending in " at line L column C"); the caller adds its own prefix
// ("Deserialize error: ") to the message.
#pragma once

#include <functional>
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
// `tokens` holds no two adjacent Text tokens.
TokenRun write_token_run(const std::vector<Token>& tokens);

// Writes run `index`'s JSON into `out` in place of a plain copy (the parallel road renumbers its tokens there,
// so no renumbered copy of a run is made); the runs come out `extra` bytes longer than they are in all.
struct RunWriter {
  std::function<void(std::string& out, size_t index, std::string_view json)> append;
  size_t extra = 0;
};

// The same text as write_output of an output whose tokens are the runs' tokens in order, with adjacent Text
// tokens joined, and whose dictionary's JSON is the pieces joined (dictionary_engine::DictionaryWriter).
// Each run and piece is released once it is copied.
std::string write_output(std::vector<TokenRun>& runs, std::vector<std::string>& dictionary_pieces,
                         const CompressionMetadata& metadata, const RunWriter* writer = nullptr);

// The output, or the reader's message with its position.
utils::json::Result<CompressionOutput> read_output(std::string_view json);

}  // namespace mossglint::core::compression
