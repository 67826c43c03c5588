// Tokens that entries run together: an entry whose expansion, at some pass, ends one part in an open token that the
// next part continues into one that may name an entry ("$M3" -> "$M1$M2" with "$M1" -> "$M" and "$M2" -> "3" reads
// "$M3"). The token read there is named by no text, so Dictionary::entry_cycle cannot follow it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dictionary_engine/dictionary.h"

namespace mossglint::core::dictionary_engine {

struct EntryJoin {
  std::string entry;  // the entry's token
  std::string left;   // the part before the join: its token, or the open token of the entry's text
  std::string right;  // the token after it
};

// The first such entry found, or nothing when no entry can. Decided from the first and last bytes each entry's
// expansion has at each pass, in one pass linear in the entries' bytes; errs on the side of a join (any byte beyond
// ASCII may continue a token, and the token so made is not looked up). Meant for a dictionary whose entries make no
// ring (entry_cycle).
std::optional<EntryJoin> entry_join(const Dictionary& dict);

// Both checks on one index of the entries: the ring entry_cycle gives, else the join entry_join gives (none when
// the ring is found).
struct EntryFault {
  std::vector<std::string> ring;
  std::optional<EntryJoin> join;
};
EntryFault entry_fault(const Dictionary& dict);

}  // namespace mossglint::core::dictionary_engine
