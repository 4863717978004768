// Sway's tree, as its IPC socket gives it, read into its windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "platform/wayland/sway_windows.h"

namespace trevask {
namespace {

// Two outputs side by side. On the first, a split holds a window with a
// title bar and one without; on the second, a floating window with a title
// bar, and a window on a workspace not shown.
constexpr const char* kTree = R"({
  "id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 640, "height": 200},
  "nodes": [
    {"id": 3, "type": "output", "name": "HEADLESS-1",
     "rect": {"x": 0, "y": 0, "width": 320, "height": 200},
     "nodes": [
       {"id": 4, "type": "workspace", "name": "1",
        "rect": {"x": 0, "y": 0, "width": 320, "height": 200},
        "nodes": [
          {"id": 7, "type": "con", "name": null,
           "rect": {"x": 0, "y": 0, "width": 320, "height": 200},
           "deco_rect": {"x": 0, "y": 0, "width": 0, "height": 0},
           "nodes": [
             {"id": 8, "type": "con", "name": "titled", "pid": 100, "visible": true,
              "focused": true, "foreign_toplevel_identifier": "8e1f0c",
              "rect": {"x": 0, "y": 25, "width": 160, "height": 175},
              "deco_rect": {"x": 0, "y": 0, "width": 160, "height": 25}, "nodes": []},
             {"id": 9, "type": "con", "name": null, "pid": 101, "visible": true,
              "foreign_toplevel_identifier": null,
              "rect": {"x": 160, "y": 0, "width": 160, "height": 200},
              "deco_rect": {"x": 0, "y": 0, "width": 0, "height": 0}, "nodes": []}
           ]}
        ],
        "floating_nodes": []}
     ]},
    {"id": 5, "type": "output", "name": "HEADLESS-2",
     "rect": {"x": 320, "y": 0, "width": 320, "height": 200},
     "nodes": [
       {"id": 6, "type": "workspace", "name": "2",
        "rect": {"x": 320, "y": 0, "width": 320, "height": 200}, "nodes": [],
        "floating_nodes": [
          {"id": 10, "type": "floating_con", "name": "floating", "pid": 102, "visible": true,
           "rect": {"x": 400, "y": 50, "width": 100, "height": 80},
           "deco_rect": {"x": 80, "y": 25, "width": 100, "height": 25}, "nodes": []}
        ]},
       {"id": 11, "type": "workspace", "name": "3",
        "rect": {"x": 320, "y": 0, "width": 320, "height": 200},
        "nodes": [
          {"id": 12, "type": "con", "name": "hidden", "pid": 103, "visible": false,
           "foreign_toplevel_identifier": "c0ffee",
           "rect": {"x": 320, "y": 0, "width": 320, "height": 200}, "nodes": []}
        ]}
     ]}
  ]})";

// Windows are expected in the order the tree holds them: 8 and 9 from the split, 10 from the
// floating nodes, then 12. Root, outputs and workspaces yield nothing, and neither does the split,
// id 7, which is a "con" like the windows but has children and no pid.
TEST(SwayTreeTest, EveryWindowWithItsTitleBarAndWhetherItIsShown) {
  const std::vector<SwayWindow> windows = ParseSwayTree(kTree);
  ASSERT_EQ(windows.size(), 4U);
  EXPECT_EQ(windows[0].id, 8);
  EXPECT_EQ(windows[0].name, "titled");
  EXPECT_EQ(windows[0].identifier, "8e1f0c");
  EXPECT_TRUE(windows[0].focused);
  EXPECT_TRUE(windows[0].visible);
  // The title bar is joined to the container below it: the top moves from 25 to 25 - 25 = 0 and
  // the height grows to 175 + 25 = 200.
  EXPECT_EQ(windows[0].rect, (DesktopRect{0, 0, 160, 200}));
  EXPECT_EQ(windows[1].id, 9);
  // A null name or identifier in the JSON reads as an empty string.
  EXPECT_EQ(windows[1].name, "");
  EXPECT_EQ(windows[1].identifier, "");
  // This node has no "focused" key at all, which counts as not focused.
  EXPECT_FALSE(windows[1].focused);
  EXPECT_EQ(windows[1].rect, (DesktopRect{160, 0, 160, 200}));
  // Its title bar is placed from its workspace's corner.
  EXPECT_EQ(windows[2].id, 10);
  // The bar's corner is (320 + 80, 0 + 25) = (400, 25), right above the container at y 50, so the
  // height is 25 + 80 = 105.
  EXPECT_EQ(windows[2].rect, (DesktopRect{400, 25, 100, 105}));
  // Here the key is absent, not null as for window 9, with the same result.
  EXPECT_EQ(windows[2].identifier, "");
  // On a workspace not shown.
  EXPECT_EQ(windows[3].id, 12);
  // A hidden window stays in the list with its identifier; just the flag tells it apart.
  EXPECT_FALSE(windows[3].visible);
  EXPECT_EQ(windows[3].identifier, "c0ffee");
}

TEST(SwayTreeTest, WhatIsNotATreeIsRefused) {
  // In turn: no text, JSON cut short, an object without the rest of a node, and a rect of the
  // wrong type.
  for (const char* json : {"", "[1, 2", "{\"id\": 1}", "{\"rect\": 5}"}) {
    // The type matters: an unrelated exception from the JSON parsing would fail this check.
    EXPECT_THROW(ParseSwayTree(json), EScreenUnavailable) << json;
  }
}

}  // namespace
}  // namespace trevask
