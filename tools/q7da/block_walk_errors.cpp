#include "q7da/block_walk_errors.h"

namespace zepa::q7da {

const char* walk_error_text(tools::WalkError e) {
    switch (e) {
    case tools::WalkError::BadKeyType: return "Bad Key type in DA file: ";
    case tools::WalkError::UnexpectedEnd: return "Unexpected End of Level in DA file: ";
    case tools::WalkError::SkippedEnd: return "Skipped End of Level in DA file: ";
    case tools::WalkError::BadSubtreeLength: return "Bad Subtree length in DA file: ";
    case tools::WalkError::BadDataType: return "Bad data type in DA file: ";
    }
    return "Bad block in DA file: ";
}

}  // namespace zepa::q7da
