// KWin's window list: the name that goes into the script, the script's
// answer as it is read, and the listing's way through KWin's scripting
// interface, against a stand-in KWin on a private bus for every way it can
// fail. The real KWin runs the script in tests/kde/.
#include "platform/kwin/kwin_window_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dbus/private_bus.h"
#include "fakes/fake_kwin_scripting.h"
#include "interfaces/errors.h"
#include "support/jpeg_files.h"

namespace trevask {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakeKwinScripting;
using testing::FakeScriptingBehaviour;
using ::testing::HasSubstr;
using testing::PrivateBus;
using testing::TempFolder;

TEST(KwinWindowListScriptTest, OnlyAUniqueConnectionNameGoesIntoTheScript) {
  struct Case {
    std::string name;
    bool unique;
  };
  // The length cases sit on either side of the limit: the colon, 252 digits and ".2" make 255
  // characters, and one digit more makes 256. The quote, backslash and newline matter because the
  // name becomes part of the script's text, where they could end or alter a string.
  const Case cases[] = {
      {":1.42", true},
      {":1.0", true},
      {":abc.d_e-F9", true},
      {":" + std::string(252, '1') + ".2", true},  // 255 characters
      {":" + std::string(253, '1') + ".2", false},
      {"", false},
      {":", false},
      {":1", false},  // one element
      {"1.42", false},
      {"org.kde.KWin", false},  // a well-known name
      {":1..42", false},
      {":1.42.", false},
      {":.1.42", false},
      {":1.4\"2", false},
      {":1.4\\2", false},
      {":1.4 2", false},
      {":1.42\n", false},
      {":1.4\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check and the script's builder are tested on the same names, so the two cannot drift
    // apart: a name that the first turns down must make the second throw instead of returning a
    // script.
    EXPECT_EQ(IsUniqueBusName(c.name), c.unique);
    if (c.unique) {
      EXPECT_NO_THROW(KwinWindowListScript(c.name));
    } else {
      EXPECT_THROW(KwinWindowListScript(c.name), EScreenUnavailable);
    }
  }
}

// A line holds an id, x, y, width, height and caption, separated by tabs; a newline stands between
// lines, not after the last. An empty answer is therefore a valid list of no windows.
TEST(KwinWindowListReadTest, ReadsEveryLineInItsOrder) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<KwinListedWindow> windows;
  };
  // In "fractions" the left edge 10.4 becomes 10 and the right edge 10.4 + 100.2 = 110.6 becomes
  // 111, so the width is 101, where rounding 100.2 alone would give 100. Likewise the top 20.6
  // becomes 21 and the bottom 71.1 becomes 71, for a height of 50. The caption is whatever follows
  // the fifth tab, so its own tabs survive, while an escaped backslash or newline is decoded.
  const Case cases[] = {
      {"no window", "", {}},
      {"two windows",
       "{a}\t50\t60\t200\t150\tPattern window\n{b}\t-20\t0\t1e3\t80\tSecond",
       {{"{a}", {50, 60, 200, 150}, "Pattern window"}, {"{b}", {-20, 0, 1000, 80}, "Second"}}},
      // Each edge rounded on its own, as KWin shows the frame.
      {"fractions", "{a}\t10.4\t20.6\t100.2\t50.5\tT", {{"{a}", {10, 21, 101, 50}, "T"}}},
      {"the caption's tabs, escapes and emptiness",
       "{a}\t0\t0\t1\t1\ttab\there\\\\ and\\nbreak\n{b}\t0\t0\t0\t0\t",
       {{"{a}", {0, 0, 1, 1}, "tab\there\\ and\nbreak"}, {"{b}", {0, 0, 0, 0}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<KwinListedWindow> windows = ReadKwinWindowList(c.answer);
    // The loop indexes both lists by the same number, so a difference in length has to stop the
    // test first.
    ASSERT_EQ(windows.size(), c.windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      EXPECT_EQ(windows[i].id, c.windows[i].id);
      EXPECT_EQ(windows[i].place, c.windows[i].place);
      EXPECT_EQ(windows[i].caption, c.windows[i].caption);
    }
  }
}

TEST(KwinWindowListReadTest, RefusesWhatTheScriptNeverSends) {
  struct Case {
    const char* answer;
    const char* cause;
  };
  // A number must fill its whole field and be finite, so "12px", an empty field and "NaN" are
  // refused. A newline at the very end opens an empty second line and is refused too, with a cause
  // of its own. 1e30 reads as a number but is out of range, and a size of -1 is refused although 0
  // is accepted in the test above. In a caption, a backslash before "t" or at the end is not an
  // escape the reader knows.
  const Case cases[] = {
      {"{a}\t0\t0\t1\t1", "line 1 has fewer than six fields"},
      {"{a}\t0\t0\t1\t1\tT\n", "line 2 is empty"},
      {"{a}\t0\t0\t1\t1\tT\n\n{b}\t0\t0\t1\t1\tT", "line 2 has fewer than six fields"},
      {"\t0\t0\t1\t1\tT", "line 1 has no id"},
      {"{a b}\t0\t0\t1\t1\tT", "line 1 has no id"},
      {"{a}\tten\t0\t1\t1\tT", "line 1 gives \"ten\" for a number"},
      {"{a}\t0\t12px\t1\t1\tT", "\"12px\""},
      {"{a}\t0\t0\t\t1\tT", "\"\""},
      {"{a}\tNaN\t0\t1\t1\tT", "\"NaN\""},
      {"{a}\t0\t0\tInfinity\t1\tT", "\"Infinity\""},
      {"{a}\t1e30\t0\t1\t1\tT", "beyond any desktop"},
      {"{a}\t0\t0\t-1\t1\tT", "negative size"},
      {"{a}\t0\t0\t1\t1\tT\\t", "escaped"},
      {"{a}\t0\t0\t1\t1\tT\\", "escaped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    try {
      ReadKwinWindowList(c.answer);
      // Reached only if nothing was thrown; it records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const EScreenUnavailable& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.cause));
    }
  }
}

// A private folder for the script's file, as a runtime folder is.
class KwinWindowListTest : public ::testing::Test {
 protected:
  // Sets mode 0700 outright, whatever the folder was created with, because the listing refuses a
  // folder that others can enter.
  KwinWindowListTest() { fs::permissions(folder_.Path(), fs::perms::owner_all); }

  // Returns names instead of a count, so that a failed comparison with the empty list shows which
  // file stayed behind.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
      files.push_back(entry.path().filename().string());
    }
    return files;
  }

  // The daemon comes first because `bus_` is built from its address, and it outlives that
  // connection on the way down.
  PrivateBus daemon_;
  SessionBus bus_{daemon_.Address()};
  TempFolder folder_;
};

TEST_F(KwinWindowListTest, ListsWhatKwinsScriptSendsFromAFileOfTheUsersAlone) {
  // KWin 5 serves the script at /0, KWin 6 at /Scripting/Script0.
  for (const bool kwin6 : {false, true}) {
    SCOPED_TRACE(kwin6 ? "KWin 6" : "KWin 5");
    FakeScriptingBehaviour behaviour;
    behaviour.kwin6_path = kwin6;
    // The first string says what kind of answer the script sends and the second is its content;
    // "Failed" is the other kind used in these tests.
    behaviour.answer = {{"Windows", "{a}\t1\t2\t3\t4\tOne\n{b}\t5\t6\t7\t8\tTwo"}};
    const FakeKwinScripting kwin(daemon_.Address(), behaviour);
    const std::vector<KwinListedWindow> windows =
        ListKwinWindows(bus_, folder_.Path(), DeadlineAfter(std::chrono::seconds(10)));
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windows[1].id, "{b}");
    // Four different numbers in the second line would reveal swapped fields as well as a lost last
    // line.
    EXPECT_EQ(windows[1].place, (DesktopRect{5, 6, 7, 8}));
    EXPECT_EQ(windows[1].caption, "Two");

    const testing::FakeScriptingRecord record = kwin.Record();
    EXPECT_EQ(fs::path(record.loaded_path).parent_path(), fs::path(folder_.Path()));
    // The file may be removed only after the run call: deleting it as soon as the script is loaded
    // would leave KWin nothing to read.
    EXPECT_TRUE(record.file_at_run);
    EXPECT_EQ(record.mode, 0600U);
    EXPECT_EQ(record.owner, ::geteuid());
    EXPECT_EQ(record.runs, std::vector<std::string>{kwin6 ? "/Scripting/Script0" : "/0"});
    // The script is unloaded once, under the same plugin name it was loaded with.
    EXPECT_EQ(record.unloaded, std::vector<std::string>{record.loaded_plugin});
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
  }
}

// Only KWin's own connection answers for the script: a list that another
// program sends first is refused and left unread.
TEST_F(KwinWindowListTest, AListFromAnotherProgramIsRefused) {
  FakeScriptingBehaviour behaviour;
  // A well-formed list, so its content gives no reason to refuse it; what sets it apart is the
  // connection it comes from.
  behaviour.impostor_list = "{x}\t0\t0\t9\t9\tNot KWin's";
  behaviour.answer = {{"Windows", "{a}\t1\t2\t3\t4\tKWin's"}};
  const FakeKwinScripting kwin(daemon_.Address(), behaviour);
  const std::vector<KwinListedWindow> windows =
      ListKwinWindows(bus_, folder_.Path(), DeadlineAfter(std::chrono::seconds(10)));
  // The listing must go on waiting after the refusal: ending with the impostor's window, or
  // failing because of it, would both break this.
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(windows[0].caption, "KWin's");
  // The other program gets an error reply, not silence.
  EXPECT_EQ(kwin.Record().impostor_answer, "org.freedesktop.DBus.Error.AccessDenied");
}

// However KWin fails the script, the listing fails with the cause, the file
// is gone, and a loaded script is unloaded. A script that never answers
// fails the listing at its deadline, here a short one; the others fail at
// once, well before theirs.
TEST_F(KwinWindowListTest, EveryFailureSaysWhyAndLeavesNothing) {
  struct Case {
    const char* name;
    FakeScriptingBehaviour behaviour;
    const char* cause;
    // Whether the script got as far as being loaded, which decides if an unload is expected
    // afterwards.
    bool loaded;
  };
  FakeScriptingBehaviour refused;
  refused.load = FakeScriptingBehaviour::Load::kRefuse;
  FakeScriptingBehaviour taken;
  taken.load = FakeScriptingBehaviour::Load::kNameTaken;
  FakeScriptingBehaviour unreadable;
  unreadable.run_error = "Could not open the file";
  FakeScriptingBehaviour failing;
  failing.answer = {{"Failed", "TypeError: workspace.clientList is not a function"}};
  FakeScriptingBehaviour garbled;
  garbled.answer = {{"Windows", "not a list"}};
  // Left at its defaults: the script is loaded and run, but no answer and no run error follow.
  const FakeScriptingBehaviour mute;
  const Case cases[] = {
      {"no scripting", refused, "org.kde.kwin.Scripting on /Scripting, is needed", false},
      {"name taken", taken, "runs one named trevask-windows-", false},
      {"file unreadable", unreadable,
       "did not run its window list script: run failed: "
       "org.freedesktop.DBus.Error.InvalidArgs: Could not open",
       true},
      {"script failed", failing, "script failed: TypeError: workspace.clientList is not a function",
       true},
      {"garbled", garbled, "line 1 has fewer than six fields", true},
      {"silent", mute, "which did not answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeKwinScripting kwin(daemon_.Address(), c.behaviour);
    // True for `mute` alone. The refused and name-taken cases have no answer either, but they end
    // before anything is loaded.
    const bool silent = c.loaded && !c.behaviour.answer && !c.behaviour.run_error;
    const milliseconds bound = silent ? milliseconds(500) : std::chrono::seconds(10);
    const auto started = std::chrono::steady_clock::now();
    try {
      // The deadline is computed from `started` itself, so the elapsed time can be compared with
      // `bound` exactly, without a gap between two clock readings.
      ListKwinWindows(bus_, folder_.Path(), started + bound);
      ADD_FAILURE() << "listed";
    } catch (const EScreenUnavailable& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.cause));
    }
    // Giving up before the 500 ms are over would cut off a KWin that is merely slow.
    if (silent) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, bound);
    }
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
    if (c.loaded) {
      // Unloaded without waiting for KWin, which may be what failed.
      ASSERT_TRUE(kwin.Unloaded(std::chrono::seconds(10)));
      EXPECT_EQ(kwin.Record().unloaded, std::vector<std::string>{kwin.Record().loaded_plugin});
    } else {
      // When the name is taken, the loaded script belongs to someone else, and unloading by that
      // name would remove theirs.
      EXPECT_EQ(kwin.Record().unloaded, std::vector<std::string>{});
    }
  }
}

TEST_F(KwinWindowListTest, NoKwinOnTheBusFailsAndLeavesNothing) {
  try {
    ListKwinWindows(bus_, folder_.Path(), DeadlineAfter(std::chrono::seconds(10)));
    ADD_FAILURE() << "listed";
  } catch (const EScreenUnavailable& error) {
    EXPECT_THAT(error.Message(), HasSubstr("org.freedesktop.DBus.Error.ServiceUnknown"));
  }
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
}

// The script goes only into a folder no one else may read or write: KWin
// is not asked, and nothing is written, where the folder is open to others
// or missing.
TEST_F(KwinWindowListTest, AFolderThatIsNotTheUsersAloneIsRefused) {
  FakeScriptingBehaviour behaviour;
  // An empty list is a valid answer, so if the folder were accepted the listing would succeed and
  // the test would report it.
  behaviour.answer = {{"Windows", ""}};
  const FakeKwinScripting kwin(daemon_.Address(), behaviour);
  struct Case {
    fs::perms perms;
    const char* cause;
  };
  // 0700 with group read (040) and execute (010) gives 0750; with write (02) and execute (01) for
  // others it gives 0703. The first lets others read but not write, the second write but not read,
  // so either right is enough for a refusal.
  const Case cases[] = {
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, "mode 0750"},
      {fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec, "mode 0703"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // Replaces the whole mode, so the group's rights from the first case do not carry over into
    // the second.
    fs::permissions(folder_.Path(), c.perms);
    try {
      ListKwinWindows(bus_, folder_.Path(), DeadlineAfter(std::chrono::seconds(10)));
      ADD_FAILURE() << "listed";
    } catch (const EScreenUnavailable& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.cause));
    }
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
  }
  EXPECT_THROW(ListKwinWindows(bus_, folder_ / "missing", DeadlineAfter(std::chrono::seconds(10))),
               EScreenUnavailable);
  EXPECT_EQ(kwin.Record().loaded_path, "");
}

}  // namespace
}  // namespace trevask
