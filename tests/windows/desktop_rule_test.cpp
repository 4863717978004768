// The Windows rule for whether a run can see the desktop, with stand-ins
// for the system's answers: Wine has one input desktop and never switches
// it, so a locked workstation or a secure prompt can be shown only here.
#include "platform/win32/desktop_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trevask {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Case {
  const char* what;
  DesktopView view;
  const char* why;  // words the refusal must hold; "" when the desktop can be seen
};

TEST(DesktopRuleTest, SeesTheDesktopOnlyFromTheInteractiveStationsInputDesktop) {
  const Case cases[] = {
      {"an interactive user", {true, L"Default", L"Default"}, ""},
      {"names differ in case only", {true, L"default", L"Default"}, ""},
      {"a service's window station", {false, L"Default", L"Default"}, "not interactive"},
      {"a service with no input desktop", {false, std::nullopt, L"Default"}, "not interactive"},
      // The secure desktop, as a program that may open it sees it.
      {"a secure prompt", {true, L"Winlogon", L"Default"}, "not this program's"},
      // As a program sees it that may not open the secure desktop.
      {"a locked workstation or a disconnected session",
       {true, std::nullopt, L"Default"},
       "no desktop receives input"},
      {"a desktop of the program's own", {true, L"Default", L"Trevask"}, "not this program's"},
      // As Wine 10 gives it once its desktop process has started again.
      {"an input desktop with no name", {true, L"", L"Default"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = WhyNoDesktop(c.view);
    if (*c.why == '\0') {
      EXPECT_THAT(why, IsEmpty());
    } else {
      EXPECT_THAT(why, HasSubstr(c.why));
    }
  }
}

}  // namespace
}  // namespace trevask
