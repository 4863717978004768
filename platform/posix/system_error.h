// The system's own words for an errno value.
#pragma once

#include <string>

namespace trevask {

std::string SystemErrorMessage(int error_number);

}  // namespace trevask
