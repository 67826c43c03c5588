/*
 * Builds the single error that every size limit on a rebuilt text reports, naming the cap and,
 * when known, the size.
 */
#include "core/rehydration_pipeline/rebuilt_size.h"

namespace mossglint::core::rehydration_pipeline {

RehydrationError too_large(uint64_t size, uint64_t cap) {
  // UINT64_MAX marks an unknown size and drops the parenthesis: too_large(5000, 4096) reads
  // "rebuilt text would exceed 4096 bytes (5000)".
  return {RehydrationError::Kind::DictResolutionFailed,
          "rebuilt text would exceed " + std::to_string(cap) + " bytes" +
              (size == UINT64_MAX ? std::string() : " (" + std::to_string(size) + ")")};
}

}  // namespace mossglint::core::rehydration_pipeline
