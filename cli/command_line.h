// Turning what the process was started with into its list of arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trevask {

// Splits a raw command line (as GetCommandLineA gives it) into its items:
// - bytes 1 to 32 separate items; runs of them count once, and they are
//   ignored before the first item and after the last;
// - a double quote opens a run that ends at the next double quote or at the
//   end of the line; inside it separators belong to the item, and the quotes
//   themselves never do;
// - quoted and unquoted pieces that touch are joined into one item;
// - a piece that adds no byte makes no item, so `""` is never an empty item;
// - there is no escape character: a backslash is an ordinary byte.
// A NUL byte ends the line, as it ends the C string the system hands over.
// Items are kept whole at any length: a long path is never cut short, since
// a shortened path would name another file.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// The arguments of a raw command line: its items after the program's name.
std::vector<std::string> ArgumentsFromCommandLine(std::string_view command_line);

// The arguments of a POSIX process: argv after the program's name, with
// empty ones skipped, as the Windows splitter never yields an empty item.
std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv);

}  // namespace trevask
