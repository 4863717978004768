// Which window of the standard list has the focus, as wlroots' list says.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "platform/wayland/toplevel_list.h"

namespace trevask {
namespace {

std::unique_ptr<ListedToplevel> Listed(const char* identifier, const char* app_id,
                                       const char* title, bool closed = false) {
  auto window = std::make_unique<ListedToplevel>();
  window->identifier = identifier;
  window->app_id = app_id;
  window->title = title;
  window->closed = closed;
  return window;
}

// Every case searches the same window list with other focus states. It passes when the window
// found has the expected identifier, or when EScreenUnavailable is thrown with a message that
// begins as expected.
TEST(FocusedToplevelTest, TheOnlyOpenWindowWithTheActivatedOnesNames) {
  struct Case {
    const char* name;
    std::vector<ToplevelState> states;
    const char* found;  // the identifier, or the refusal's start
  };
  // A state gives the title first and the program second, the reverse of the order Listed takes
  // them in.
  const std::vector<ToplevelState> a_focused = {{"A", "foot", true, false},
                                                {"B", "foot", false, false}};
  const Case cases[] = {
      {"the focused one", a_focused, "a1"},
      {"a closed window of the same names is not a match", {{"B", "foot", true, false}}, "b1"},
      {"none focused", {{"A", "foot", false, false}}, "No window has the keyboard focus"},
      {"two focused",
       {{"A", "foot", true, false}, {"B", "foot", true, false}},
       "The Wayland compositor marks several windows"},
      {"not in the list",
       {{"C", "foot", true, false}},
       "The Wayland compositor's window list does not hold the focused window (program \"foot\", "
       "title \"C\")"},
      {"two of the same names",
       {{"Same", "foot", true, false}},
       "2 windows have the program and title of the focused window (program \"foot\", title "
       "\"Same\"), so which one has the focus cannot be told: give its id from trevask -windows"},
      {"the program tells them apart", {{"Same", "xterm", true, false}}, "s3"},
  };
  // The order matters: b0 is closed and stands before b1, so a search by names alone would stop at
  // b0 where b1 is expected. s1 and s2 share both names, while s3 has their title under another
  // program.
  std::vector<std::unique_ptr<ListedToplevel>> listed;
  listed.push_back(Listed("a1", "foot", "A"));
  listed.push_back(Listed("b0", "foot", "B", /*closed=*/true));
  listed.push_back(Listed("b1", "foot", "B"));
  listed.push_back(Listed("s1", "foot", "Same"));
  listed.push_back(Listed("s2", "foot", "Same"));
  listed.push_back(Listed("s3", "xterm", "Same"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // A window returned where a refusal is expected fails here, as its identifier is not that
      // text.
      EXPECT_EQ(FindFocusedToplevel(c.states, listed).identifier, c.found);
    } catch (const EScreenUnavailable& error) {
      // The message may go on after the expected start. A refusal where an identifier is expected
      // fails here too.
      EXPECT_TRUE(error.Message().starts_with(c.found)) << error.Message();
    }
  }
}

}  // namespace
}  // namespace trevask
