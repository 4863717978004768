/*
 * Records each error's message and the return address inside the code raising it.
 */
#include "interfaces/errors.h"

#include <utility>

namespace trevask {

Error::Error(std::string message)
    : message_(std::move(message)), raised_at_(__builtin_return_address(0)) {}

}  // namespace trevask
