/*
 * Moves the chunks' JSON runs into one ordered list, recording each run's chunk and renumbered
 * size. It then reads those runs, one chunk per worker, for the dictionary tokens they name, and
 * drops every dictionary entry and stored macro that no run names. gather_runs must come first:
 * prune_written finds each chunk's runs by the chunk indices gather_runs records, and these rise
 * through the list.
 */
#include "core/compression_pipeline/written_runs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/compression_pipeline/entry_references.h"

namespace mossglint::core::compression_pipeline {

void gather_runs(std::vector<ChunkResult>& results, std::vector<std::vector<size_t>>& sizes, WrittenRuns& written) {
  size_t count = 0;
  for (const ChunkResult& r : results) count += r.runs.size();
  written.runs.reserve(count);
  written.chunk.reserve(count);
  written.sizes.reserve(count);
  for (size_t c = 0; c < results.size(); ++c) {
    for (size_t k = 0; k < results[c].runs.size(); ++k) {
      written.runs.push_back(std::move(results[c].runs[k]));
      written.chunk.push_back(static_cast<uint32_t>(c));
    }
    // sizes[c] must hold one size per run of chunk c, so written.sizes stays parallel to
    // written.runs.
    written.sizes.insert(written.sizes.end(), sizes[c].begin(), sizes[c].end());
    // Swapping with empty vectors frees each chunk's storage as soon as it is taken; clear() would
    // keep the capacity.
    std::vector<compression::TokenRun>().swap(results[c].runs);
    std::vector<size_t>().swap(sizes[c]);
  }
}

void prune_written(dictionary_engine::Dictionary& dictionary, std::vector<dictionary_engine::NumberedText>& stored_macros,
                   const WrittenRuns& written, const std::vector<Renumbering>& maps, size_t workers) {
  using dictionary_engine::TokenKind;
  std::array<uint64_t, 5> bounds = max_entry_ids(dictionary);
  const size_t macro = static_cast<size_t>(TokenKind::Macro);
  for (const auto& m : stored_macros) bounds[macro] = std::max(bounds[macro], m.id);
  // When every bound is 0, no entry or stored macro carries an id to check, so the runs are not
  // read.
  if (std::all_of(bounds.begin(), bounds.end(), [](uint64_t b) { return b == 0; })) return;
  // Each chunk's runs are read on a worker into its own set.
  std::vector<size_t> first_run(maps.size() + 1, written.runs.size());
  // Walking backwards leaves each chunk's smallest run index; the second pass gives a chunk
  // without runs the start of the next one. Example: runs of chunks 0, 0, 2 with three maps give
  // [0,3,2,3], then [0,2,2,3], so chunk 1 reads the empty range [2,2).
  for (size_t t = written.runs.size(); t-- > 0;) first_run[written.chunk[t]] = t;
  for (size_t c = maps.size(); c-- > 0;) first_run[c] = std::min(first_run[c], first_run[c + 1]);
  std::vector<EntryReferences> per_chunk(maps.size(), EntryReferences(bounds));
  for_each_chunk(maps.size(), workers, [&](size_t c) {
    for (size_t t = first_run[c]; t < first_run[c + 1]; ++t) {
      const std::string_view text = written.runs[t].json;
      for (size_t pos = 0; pos < text.size();) {
        const void* p = std::memchr(text.data() + pos, '$', text.size() - pos);
        if (p == nullptr) break;
        const size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - text.data());
        const size_t end = dictionary_engine::token_end(text, dollar);
        const std::string_view token = text.substr(dollar, end - dollar);
        // A token in the chunk's renumbering is counted under its number in the result; any other
        // token is counted as written.
        if (auto call = maps[c].find(token)) per_chunk[c].add_text(*call);
        else per_chunk[c].add_text(token);
        // Stepping at least one byte past the '$' keeps the scan moving when token_end finds no
        // token there.
        pos = end > dollar + 1 ? end : dollar + 1;
      }
    }
  });
  EntryReferences refs(bounds);
  for (const EntryReferences& r : per_chunk) refs.merge(r);
  std::vector<EntryReferences>().swap(per_chunk);
  // Stored macros join dictionary.macros under their tokens so drop_unreferenced prunes them with
  // the rest; emplace keeps an entry already under the same token.
  for (auto& m : stored_macros) dictionary.macros.emplace(dictionary_engine::make_token(TokenKind::Macro, m.id), std::move(m.text));
  stored_macros.clear();
  drop_unreferenced(dictionary, std::move(refs));
  stored_macros.reserve(dictionary.macros.size());
  // Afterwards every surviving macro, from either source, is in stored_macros sorted by id, and
  // dictionary.macros is empty; a token that does not parse is lost.
  for (auto& [token, text] : dictionary.macros)
    if (auto parsed = dictionary_engine::parse_token(token)) stored_macros.push_back({parsed->id, std::move(text)});
  dictionary.macros.clear();
  std::sort(stored_macros.begin(), stored_macros.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

}  // namespace mossglint::core::compression_pipeline
