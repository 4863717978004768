/*
 * Runs a private headless sway for a test, drives it through swaymsg and reads the screen back
 * through grim. The constructor writes a config, starts sway as the session user and waits until
 * its outputs answer; what follows relies on the sockets found there. Requests go through Msg as
 * child processes, whose JSON replies a small parser turns into outputs and windows. Changes are
 * confirmed by polling: layouts against get_outputs, pictures against grim's pixels, with shown_
 * holding what each output should display. EndAll takes the session down, both from the destructor
 * and when start-up fails.
 */
#include "wayland/sway_session.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "support/poll.h"

namespace trevask::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sway answers at once, but for a loaded machine where it waits on its
// Xwayland as that starts: once seen to take over 10 s on two busy cores.
constexpr milliseconds kMsgTimeout{30000};
constexpr milliseconds kGrimTimeout{20000};
// The deadline is checked between rounds of grim runs, not during one, so a slow grim can stretch
// the wait beyond this.
constexpr milliseconds kPictureTimeout{10000};
constexpr milliseconds kPoll{20};

// Just enough JSON for sway's replies: whatever swaymsg prints is parsed as a
// whole, so a field that moves or a new field does not confuse the reading.
struct Json;
void ReadRect(const Json* rect, int& x, int& y, int& width, int& height);

// One parsed value, owning all its text and children, so it outlives the reply it was read from.
// `kind` tells which of the fields below it is filled; the others keep their defaults.
struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // A linear search, so the first of two equal keys wins. On a value that is not an object
  // `members` is empty and the result is null. The pointer is into this value and lives no longer
  // than it.
  const Json* Find(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
  // Like Number and Bool below, gives a neutral value when the field is missing or of another
  // kind. Callers can read fields that sway leaves out for some nodes, but cannot tell a missing
  // field from an empty or zero one; use Find for that.
  std::string String(std::string_view key) const {
    const Json* value = Find(key);
    return value != nullptr && value->kind == Kind::kString ? value->text : std::string();
  }
  double Number(std::string_view key) const {
    const Json* value = Find(key);
    return value != nullptr && value->kind == Kind::kNumber ? value->number : 0;
  }
  // Rounds to the nearest rather than cutting off: 1079.9999 gives 1080, where a plain cast would
  // give 1079.
  int Integer(std::string_view key) const { return static_cast<int>(std::lround(Number(key))); }
  bool Bool(std::string_view key) const {
    const Json* value = Find(key);
    return value != nullptr && value->kind == Kind::kBool && value->boolean;
  }
};

// A recursive-descent reader that moves `at_` forward through the text. It holds a view, so the
// text must outlive the reader, though not the Json it returns. `at_` stays at or below
// text_.size(), which TakeWord needs: substr throws for a start beyond the end.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  Json ReadDocument() {
    Json value = ReadValue(0);
    SkipSpace();
    // A complete value followed by more text means the reply is not the single document expected,
    // so it is refused rather than half read.
    if (at_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("bad JSON from swaymsg (" + what + ") at byte " + std::to_string(at_));
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // Skips white space but leaves the character itself, so the caller can choose a branch by it
  // first and consume it afterwards.
  char Peek() {
    SkipSpace();
    if (at_ >= text_.size()) Fail("unexpected end");
    return text_[at_];
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++at_;
  }
  bool TakeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Recursion is bounded by the depth check.
  Json ReadValue(int depth) {  // NOLINT(misc-no-recursion)
    // The outermost value has depth 0, so 65 levels are read and the next one fails before deep
    // nesting can use up the stack.
    if (depth > 64) Fail("nested too deeply");
    Json value;
    const char c = Peek();
    if (c == '{') {
      value.kind = Json::Kind::kObject;
      ++at_;
      // The empty object is settled before the loop, since the loop insists on a key. That also
      // makes a trailing comma an error: after ',' the next turn finds '}' where it needs '"'.
      if (Peek() == '}') {
        ++at_;
        return value;
      }
      while (true) {
        if (Peek() != '"') Fail("expected a key");
        std::string key = ReadString();
        Expect(':');
        value.members.emplace_back(std::move(key), ReadValue(depth + 1));
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.kind = Json::Kind::kArray;
      ++at_;
      // Same for the empty list. After a trailing comma, ReadValue meets ']' and ends in
      // ReadNumber with "unexpected character".
      if (Peek() == ']') {
        ++at_;
        return value;
      }
      while (true) {
        value.items.push_back(ReadValue(depth + 1));
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.kind = Json::Kind::kString;
      value.text = ReadString();
      return value;
    }
    if (TakeWord("true") || TakeWord("false")) {
      value.kind = Json::Kind::kBool;
      // The word is already consumed, so its last two letters tell which it was: "true" ends in
      // "ue", "false" in "se".
      value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return value;
    }
    if (TakeWord("null")) return value;
    // Whatever matched nothing above lands here, so ReadNumber also reports stray characters: for
    // "nul" it finds no number character at 'n' and fails.
    return ReadNumber();
  }

  // Takes the whole run of characters a number may contain, then lets strtod judge it. "1.5e3"
  // gives 1500; for "1-2" strtod stops after the 1, short of the end of the run, and the reading
  // fails.
  Json ReadNumber() {
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (start == at_) Fail("unexpected character");
    Json value;
    value.kind = Json::Kind::kNumber;
    // strtod needs a terminating null, which a view into the middle of the reply does not have;
    // hence the copy.
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    value.number = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) Fail("bad number");
    return value;
  }

  unsigned ReadHex4() {
    if (at_ + 4 > text_.size()) Fail("short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        Fail("bad \\u escape");
      }
    }
    return code;
  }

  // Writes a code point as one to four bytes: the first byte's high bits give the length, and each
  // following byte carries six bits. 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Expect skips white space before the opening quote; after it the text is read directly, without
  // Peek, so that spaces inside the string are kept. Bytes outside escapes are copied as they are,
  // which passes UTF-8 through unchanged.
  std::string ReadString() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned code = ReadHex4();
          if (code >= 0xD800 && code < 0xDC00 && TakeWord("\\u")) {
            const unsigned low = ReadHex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A rectangle of sway's reply, where there is one.
void ReadRect(const Json* rect, int& x, int& y, int& width, int& height) {
  // Leaves the caller's numbers as they were, so a window or output without this rectangle keeps
  // its initial values.
  if (rect == nullptr) return;
  x = rect->Integer("x");
  y = rect->Integer("y");
  width = rect->Integer("width");
  height = rect->Integer("height");
}

// Keeps sway's order, which ShowPattern uses to number the outputs. The rect is the place in the
// layout, after scale and transform, while the mode is in device pixels: a 1920x1080 mode at scale
// 2 has a rect of 960x540.
std::vector<SwayOutput> ReadOutputs(const std::string& reply) {
  const Json document = JsonReader(reply).ReadDocument();
  if (document.kind != Json::Kind::kArray) throw std::runtime_error("get_outputs: not a list");
  std::vector<SwayOutput> outputs;
  for (const Json& item : document.items) {
    SwayOutput output;
    output.name = item.String("name");
    output.active = item.Bool("active");
    ReadRect(item.Find("rect"), output.x, output.y, output.width, output.height);
    if (const Json* mode = item.Find("current_mode")) {
      output.mode_width = mode->Integer("width");
      output.mode_height = mode->Integer("height");
    }
    output.scale = item.Number("scale");
    output.transform = item.String("transform");
    outputs.push_back(std::move(output));
  }
  return outputs;
}

// Parses a binary PPM with 8 bits a channel and gives nullopt for anything else. The header may
// hold comments and any run of white space between its numbers, so it is read token by token.
std::optional<GrimPicture> ReadPpm(const std::string& bytes) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t') {
        ++at;
      } else {
        break;
      }
    }
  };
  // Gives -1 when no digit is there, which the size test below refuses. The limit of seven digits
  // keeps width * height * 3 under 3 * 10^14, well within a 64-bit long.
  auto read_number = [&]() -> long {
    skip_space();
    long number = 0;
    const std::size_t start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 7) {
      number = number * 10 + (bytes[at++] - '0');
    }
    return at == start ? -1 : number;
  };
  if (bytes.compare(0, 2, "P6") != 0) return std::nullopt;
  at = 2;
  const long width = read_number();
  const long height = read_number();
  const long max_value = read_number();
  if (width <= 0 || height <= 0 || max_value != 255 || at >= bytes.size()) return std::nullopt;
  ++at;  // the one whitespace byte before the pixels
  const auto size = static_cast<std::size_t>(width * height * 3);
  // The pixels must fill the rest exactly, so a picture cut short, or one with output after it, is
  // refused. ShowsAt relies on this when it indexes `rgb` by width and height.
  if (bytes.size() - at != size) return std::nullopt;
  GrimPicture picture{static_cast<int>(width), static_cast<int>(height), {}};
  picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return picture;
}

// The reverse of ReadPpm: a text header, then three raw bytes a pixel. A 2x1 picture has the 11
// header bytes "P6\\n2 1\\n255\\n" and 6 pixel bytes, 17 in all.
std::string PpmBytes(const TestPicture& picture) {
  std::string bytes =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  for (const Rgb& pixel : picture.pixels) {
    bytes.push_back(static_cast<char>(pixel.red));
    bytes.push_back(static_cast<char>(pixel.green));
    bytes.push_back(static_cast<char>(pixel.blue));
  }
  return bytes;
}

// %g drops trailing zeros, so 1.0 becomes "1" and 1.25 stays "1.25". It keeps six significant
// digits, and ConfigureOutput then waits for sway to report the scale to within 1e-6, so pass a
// scale that six digits write exactly.
std::string FormatScale(double scale) {
  char text[32] = {};
  (void)std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

// True for a quarter turn, where width and height change places. Searching inside the name covers
// "flipped-90" and "flipped-270" as well; "normal", "180" and "flipped" hold neither number.
bool IsTurned(const std::string& transform) {
  return transform.find("90") != std::string::npos || transform.find("270") != std::string::npos;
}

// When sway is killed its X display's lock and socket stay behind; the lock
// holds sway's process id, which tells it from other servers' locks.
void RemoveStaleXFiles(pid_t sway) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    // The shortest name that fits is ".X0-lock", 8 characters. The length test comes first because
    // the last-five comparison would otherwise start before the beginning of a short name.
    if (name.size() < 8 || name.rfind(".X", 0) != 0 ||
        name.compare(name.size() - 5, 5, "-lock") != 0) {
      continue;
    }
    std::ifstream lock(entry.path());
    long owner = 0;
    // A lock that cannot be read, or that names another process, belongs to some other X server
    // and must stay.
    if (!(lock >> owner) || owner != sway) continue;
    // Takes off ".X" and "-lock", seven characters together: ".X12-lock" has 9, so 2 are left,
    // "12", which names the socket X12.
    const std::string number = name.substr(2, name.size() - 7);
    std::filesystem::remove("/tmp/.X11-unix/X" + number, error);
    std::filesystem::remove(entry.path(), error);
  }
}

// Compares the mode and not the rect, as the config asks for a mode. Outputs that are inactive or
// still have another mode do not count.
int CountOutputsWithMode(const std::vector<SwayOutput>& outputs, const SwayOptions& options) {
  return static_cast<int>(std::count_if(outputs.begin(), outputs.end(), [&](const SwayOutput& o) {
    return o.active && o.mode_width == options.width && o.mode_height == options.height;
  }));
}

}  // namespace

// Runs grim to its end and parses what it wrote to standard output, so `arguments` must ask for
// PPM on "-". A failure carries grim's arguments and its error text; a run that was killed at the
// timeout has no exit status of 0 and fails here too.
GrimPicture RunGrim(const std::string& grim, const std::vector<std::string>& arguments,
                    const Environment& environment) {
  std::vector<std::string> command = {grim};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const CommandResult run = RunCommand(command, environment, kGrimTimeout);
  if (run.exit_status != 0) {
    std::string words;
    for (const std::string& argument : arguments) words += " " + argument;
    throw std::runtime_error("grim" + words + " failed: " + run.errors);
  }
  std::optional<GrimPicture> picture = ReadPpm(run.output);
  if (!picture) throw std::runtime_error("grim wrote no PPM picture");
  return std::move(*picture);
}

// Whether the top left `width` x `height` part of `picture` appears on the screen with its corner
// at (left, top), each pixel exactly equal. An area that reaches outside the picture or the screen
// gives false instead of being clipped.
bool ShowsAt(const GrimPicture& screen, int left, int top, const TestPicture& picture, int width,
             int height) {
  if (left < 0 || top < 0 || width > picture.width || height > picture.height ||
      left + width > screen.width || top + height > screen.height) {
    return false;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb known = picture.At(x, y);
      // Three bytes a pixel, row after row: on a screen 100 wide with left 10 and top 2, the
      // picture's pixel (1, 0) starts at byte (2 * 100 + 10 + 1) * 3 = 633.
      const auto seen = screen.rgb.begin() + ((top + y) * screen.width + left + x) * 3;
      if (seen[0] != known.red || seen[1] != known.green || seen[2] != known.blue) return false;
    }
  }
  return true;
}

// The bytes WaitForPictures expects from grim, in the same layout as GrimPicture::rgb, so that the
// two can be compared as whole vectors.
std::vector<std::uint8_t> RgbBytes(const TestPicture& picture) {
  return AsShownRgb(picture, 8, 8, 8);
}

// MakeTestPattern is given only a size, so the 8x8 mark is what tells outputs of one size apart
// and shows up a picture on the wrong output. Index 0 gets the colour (64, 200, 16), index 1 gets
// (112, 144, 48). The mark ends before x 48 and y 12, which the smallest allowed size of 50x14
// still holds.
TestPicture MakeOutputPattern(int width, int height, int index) {
  if (width < 50 || height < 14) throw std::runtime_error("output too small for the pattern");
  TestPicture picture = MakeTestPattern(width, height);
  const Rgb mark{static_cast<std::uint8_t>(64 + 48 * index),
                 static_cast<std::uint8_t>(200 - 56 * index),
                 static_cast<std::uint8_t>(16 + 32 * index)};
  for (int y = 4; y < 12; ++y) {
    for (int x = 40; x < 48; ++x) {
      picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = mark;
    }
  }
  return picture;
}

namespace {

namespace fs = std::filesystem;

// The libraries of a sway of its own, linked into `to` under their sonames.
// A copy of the folder that lost its symbolic links, where each soname link
// became a little file holding its target's name, runs all the same.
void LinkLibraries(const fs::path& from, const fs::path& to) {
  // `from` should be an absolute path: a symbolic link's target is resolved from the folder of the
  // link, not from the one the test runs in.
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    fs::path target = entry.path();
    // The size test avoids reading real libraries whole. A little file counts as a lost link only
    // when its entire content is the name of a file beside it; otherwise the link goes to the
    // little file itself.
    if (entry.is_regular_file() && entry.file_size() < 256) {
      std::ifstream file(entry.path());
      const std::string name((std::istreambuf_iterator<char>(file)), {});
      if (!name.empty() && name.find('/') == std::string::npos &&
          fs::is_regular_file(from / name)) {
        target = from / name;
      }
    }
    fs::create_symlink(target, to / entry.path().filename());
  }
}

}  // namespace

// Gives the folder of a sway to use, an empty string for the system's own, or nullopt with the
// reason in `why_not`. Start treats an empty `folder` option the same way, as the sway in PATH.
std::optional<std::string> FindImageCopySway(std::string& why_not) {
  if (const char* folder = std::getenv("TREVASK_TEST_SWAY"); folder != nullptr && *folder != 0) {
    // A variable that is set but wrong throws instead of falling back to the system's sway, so
    // that a mistyped folder is noticed. An empty variable counts as unset.
    if (!fs::is_regular_file(fs::path(folder) / "bin/sway")) {
      throw std::runtime_error(std::string("TREVASK_TEST_SWAY=") + folder + " holds no bin/sway");
    }
    return folder;
  }
  const CommandResult run = RunCommand({"sway", "--version"}, {}, kMsgTimeout);
  int major = 0;
  int minor = 0;
  // Pairs compare the major number first, then the minor one as a number: 1.9 is older than 1.11,
  // and 2.0 is newer.
  if (run.exit_status == 0 &&
      std::sscanf(run.output.c_str(), "sway version %d.%d", &major, &minor) == 2 &&
      std::pair(major, minor) >= std::pair(1, 11)) {
    return std::string();
  }
  why_not = "the system's sway is older than 1.11 (" + run.output.substr(0, 40) +
            ") and TREVASK_TEST_SWAY names no folder of a newer one";
  return std::nullopt;
}

SwaySession::SwaySession(int outputs, int width, int height)
    : SwaySession(SwayOptions{.outputs = outputs, .width = width, .height = height}) {}

SwaySession::SwaySession(const SwayOptions& options) : xwayland_(options.xwayland) {
  try {
    Start(options);
    WaitUntilUp(options);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so a sway that was
    // already started has to be ended here.
    EndAll();
    throw;
  }
}

SwaySession::~SwaySession() { EndAll(); }

// Writes the config and environment, then starts sway without waiting for it; WaitUntilUp does
// that. The folders must exist first because the environment names them. The marker's value is the
// session folder's path, the value EndAll and Processes search by.
void SwaySession::Start(const SwayOptions& options) {
  if (options.outputs < 1) throw std::runtime_error("a session needs an output");
  runtime_dir_ = folder_.MakeFolder("run");
  home_dir_ = folder_.MakeFolder("home");
  const std::string mode = std::to_string(options.width) + "x" + std::to_string(options.height);
  // No bar block, so no swaybar; no pointer device, so no cursor is drawn.
  // Borders off so that an X client's window shows only what it draws.
  std::string text = std::string("xwayland ") + (options.xwayland ? "enable" : "disable") + "\n";
  text += "output * mode " + mode + "\n";
  text += "default_border none\ndefault_floating_border none\nfocus_follows_mouse no\n";
  const std::string config = folder_.WriteFile("config", text);
  Environment environment = {
      {"HOME", home_dir_},
      {"XDG_RUNTIME_DIR", runtime_dir_},
      {"WLR_BACKENDS", "headless"},
      {"WLR_RENDERER", "pixman"},
      {"WLR_HEADLESS_OUTPUTS", std::to_string(options.outputs)},
      {"WLR_LIBINPUT_NO_DEVICES", "1"},
      {kSessionMarker, folder_.Path()},
  };
  std::string sway = "sway";
  // A sway of its own comes with its own swaymsg and libraries. The libraries go through links in
  // the session folder, as LinkLibraries may have to restore sonames there.
  if (!options.folder.empty()) {
    sway = options.folder + "/bin/sway";
    swaymsg_ = options.folder + "/bin/swaymsg";
    // A grim of its own where the folder has one: one that reads a window.
    if (fs::is_regular_file(options.folder + "/bin/grim")) grim_ = options.folder + "/bin/grim";
    const std::string libraries = folder_.MakeFolder("lib");
    LinkLibraries(options.folder + "/lib", libraries);
    environment["LD_LIBRARY_PATH"] = libraries;
  }
  pid_ = StartAsSessionUser({sway, "-c", config}, environment, home_dir_,
                            folder_.Path() + "/sway.log");
  // Sway names its IPC socket after its user and process id, for example
  // "sway-ipc.65534.1234.sock". Working the name out here spares a search, but depends on pid_
  // being sway itself and not a wrapper that started it.
  ipc_socket_ = runtime_dir_ + "/sway-ipc." + std::to_string(kSessionUser) + "." +
                std::to_string(pid_) + ".sock";
}

// Up means more than a socket in the folder: get_outputs must answer and show exactly the asked
// number of active outputs in the asked mode. Until then `last_problem` records the latest
// obstacle for the final message.
void SwaySession::WaitUntilUp(const SwayOptions& options) {
  const auto deadline = Clock::now() + options.start_timeout;
  std::string last_problem = "no IPC socket";
  while (Clock::now() < deadline) {
    int status = 0;
    // Looked at first in each turn, so that a sway that ended at once is reported with its log
    // instead of after the full timeout.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process id is free for reuse once waitpid has returned it, so EndSession must be told
      // not to signal or wait for it again.
      reaped_ = true;
      throw std::runtime_error(
          "sway ended with status " +
          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ":\n" +
          FileTail(folder_.Path() + "/sway.log", 2000));
    }
    if (socket_name_.empty()) socket_name_ = FindWaylandSocket(runtime_dir_);
    if (!socket_name_.empty() && PathExists(ipc_socket_)) {
      const Reply reply = Msg("", "get_outputs");
      if (!reply.ok) {
        last_problem = "swaymsg failed";
      } else {
        const int ready = CountOutputsWithMode(ReadOutputs(reply.output), options);
        if (ready == options.outputs) return;
        last_problem = std::to_string(ready) + " outputs ready";
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("sway did not come up (" + last_problem + "):\n" +
                           FileTail(folder_.Path() + "/sway.log", 2000));
}

void SwaySession::EndAll() {
  // swaybg, Xwayland (which takes a while to go) and what `exec` started
  // are not sway's to wait for.
  EndSession(clients_, pid_, reaped_, folder_.Path());
  // Sway removes them itself unless it was killed.
  if (pid_ > 0) RemoveStaleXFiles(pid_);
}

// Runs one swaymsg against this session's socket. "-r" asks for raw JSON, and "--" keeps a command
// that starts with a dash from being taken for an option. `ok` reflects the exit status alone, so
// a timeout also counts as a failure; callers decide whether to throw or try again.
SwaySession::Reply SwaySession::Msg(const std::string& command, const std::string& type) const {
  std::vector<std::string> argv = {swaymsg_, "-s", ipc_socket_, "-r", "-t", type};
  if (!command.empty()) {
    argv.emplace_back("--");
    argv.push_back(command);
  }
  const CommandResult run = RunCommand(argv, {}, kMsgTimeout);
  return {run.exit_status == 0, run.output};
}

bool SwaySession::WaitForWindow(const std::string& title) const {
  // Searches the raw reply for the text as swaymsg prints it, so the title must hold no character
  // that JSON escapes, such as a quote. A node of any sort with this name will do; FindWindow is
  // the one that asks for a window. A failed request counts as not there yet.
  const std::string name = "\"name\": \"" + title + "\"";
  return PollUntil(
      [&] {
        const Reply tree = Msg("", "get_tree");
        return tree.ok && tree.output.find(name) != std::string::npos;
      },
      kWindowBound);
}

// Walks the tree with a stack of its own instead of recursion, and gives nullopt when no window
// has this title. Where several have it, the last added is looked at first, so a node's floating
// children come before its tiled ones.
std::optional<SwayTreeWindow> SwaySession::FindWindow(const std::string& title) const {
  const Reply tree = Msg("", "get_tree");
  if (!tree.ok) throw std::runtime_error("swaymsg -t get_tree failed");
  std::vector<Json> pending = {JsonReader(tree.output).ReadDocument()};
  while (!pending.empty()) {
    // Moved out before pop_back, as the children appended below may make `pending` reallocate; a
    // reference into it would then dangle.
    const Json node = std::move(pending.back());
    pending.pop_back();
    // Windows carry a "pid" and containers, workspaces and outputs do not, so a workspace that
    // happens to have the title as its name is passed over.
    if (node.Find("pid") != nullptr && node.String("name") == title) {
      SwayTreeWindow window{.id = static_cast<long long>(node.Number("id")),
                            .identifier = node.String("foreign_toplevel_identifier"),
                            .visible = node.Bool("visible"),
                            .focused = node.Bool("focused")};
      ReadRect(node.Find("rect"), window.x, window.y, window.width, window.height);
      ReadRect(node.Find("window_rect"), window.content_x, window.content_y, window.content_width,
               window.content_height);
      if (const Json* rect = node.Find("deco_rect")) {
        window.title_bar_height = rect->Integer("height");
      }
      return window;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (const Json* list = node.Find(children)) {
        pending.insert(pending.end(), list->items.begin(), list->items.end());
      }
    }
  }
  return std::nullopt;
}

std::vector<SwayOutput> SwaySession::Outputs() const {
  const Reply reply = Msg("", "get_outputs");
  if (!reply.ok) throw std::runtime_error("swaymsg -t get_outputs failed");
  return ReadOutputs(reply.output);
}

std::vector<std::string> SwaySession::OutputNames() const {
  std::vector<std::string> names;
  for (const SwayOutput& output : Outputs()) names.push_back(output.name);
  return names;
}

// Returns once get_outputs reports all the asked values, as an accepted command need not be
// applied yet. `transform` must be spelled as sway reports it, since the two are compared as text.
void SwaySession::ConfigureOutput(const std::string& name, int width, int height, int x, int y,
                                  double scale, const std::string& transform) {
  const std::vector<std::string> names = OutputNames();
  // Sway keeps a layout for an output it does not have, for when it comes.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    throw std::runtime_error("no output " + name);
  }
  // A new size or turn makes the old picture unfit. Left in shown_, it would make later calls of
  // WaitForPictures, also those for other outputs, wait for something that cannot appear.
  shown_.erase(name);
  const std::string command = "output " + name + " mode " + std::to_string(width) + "x" +
                              std::to_string(height) + " position " + std::to_string(x) + " " +
                              std::to_string(y) + " scale " + FormatScale(scale) + " transform " +
                              transform;
  const Reply reply = Msg(command);
  if (!reply.ok) throw std::runtime_error("sway refused '" + command + "': " + reply.output);
  const auto deadline = Clock::now() + milliseconds(5000);
  while (Clock::now() < deadline) {
    for (const SwayOutput& output : Outputs()) {
      if (output.name == name && output.mode_width == width && output.mode_height == height &&
          output.x == x && output.y == y && std::fabs(output.scale - scale) < 1e-6 &&
          output.transform == transform) {
        return;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("sway did not apply '" + command + "'");
}

void SwaySession::ShowPicture(const std::string& output, const TestPicture& picture) {
  // A new file each time: sway passes the path to a new swaybg, and an old
  // swaybg may still be reading the last one.
  const std::string path = folder_.WriteFile(
      "picture-" + std::to_string(++pictures_written_) + ".ppm", PpmBytes(picture));
  // "center" puts the picture's pixels one to one on the buffer's when the
  // sizes agree; "fill" and "stretch" would scale it through cairo.
  const std::string command = "output " + output + " bg " + path + " center";
  const Reply reply = Msg(command);
  if (!reply.ok) throw std::runtime_error("sway refused '" + command + "': " + reply.output);
  // Recorded after sway accepted the command but before the wait, so that the wait covers this
  // picture too.
  shown_[output] = picture;
  WaitForPictures(kPictureTimeout);
}

// Succeeds only when one whole pass finds each picture in shown_ in place; a mismatch starts again
// from the first output, since one that matched earlier may be redrawn meanwhile. The deadline is
// tested after a pass, so even a timeout of zero looks once.
void SwaySession::WaitForPictures(milliseconds timeout) {
  // Sway starts one swaybg for all outputs again on every change, so every
  // output's picture is drawn anew, not only the one that changed.
  const auto deadline = Clock::now() + timeout;
  std::string problem;
  while (true) {
    problem.clear();
    for (const auto& [name, picture] : shown_) {
      const GrimPicture seen = Grim(name);
      // Sizes are compared first, to report a wrong mode or scale as such and not as wrong pixels.
      if (seen.width != picture.width || seen.height != picture.height) {
        problem = name + " is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
                  ", the picture " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height);
        break;
      }
      if (seen.rgb != RgbBytes(picture)) {
        problem = name + " does not show its picture";
        break;
      }
    }
    if (problem.empty()) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  throw std::runtime_error("picture not shown: " + problem);
}

// Shows a pattern made for this output and returns it for later comparison, for example with
// ShowsAt. The mark's colour follows from the output's position in sway's list.
TestPicture SwaySession::ShowPattern(const std::string& output) {
  const std::vector<SwayOutput> outputs = Outputs();
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const SwayOutput& found = outputs[index];
    if (found.name != output) continue;
    // The picture is made as the viewer sees it: a 1920x1080 mode turned by 90 needs one of
    // 1080x1920, which is also the size WaitForPictures expects from grim.
    const bool turned = IsTurned(found.transform);
    TestPicture picture =
        MakeOutputPattern(turned ? found.mode_height : found.mode_width,
                          turned ? found.mode_width : found.mode_height, static_cast<int>(index));
    ShowPicture(output, picture);
    return picture;
  }
  throw std::runtime_error("no output " + output);
}

// Options are put in front, giving for example "-o NAME -c -t ppm -"; the "-" has to stay last as
// the place to write to. An empty `output` leaves "-o" out, and grim then takes the whole layout.
GrimPicture SwaySession::Grim(const std::string& output, bool with_pointer) const {
  std::vector<std::string> arguments = {"-t", "ppm", "-"};
  if (with_pointer) arguments.insert(arguments.begin(), "-c");
  if (!output.empty()) arguments.insert(arguments.begin(), {"-o", output});
  return RunGrim(grim_, arguments, ClientEnvironment());
}

// `identifier` is the one FindWindow returns. This needs a grim that knows "-T", such as the one
// Start takes from the sway's folder when there is one.
GrimPicture SwaySession::GrimWindow(const std::string& identifier) const {
  return RunGrim(grim_, {"-T", identifier, "-t", "ppm", "-"}, ClientEnvironment());
}

// Valid once WaitUntilUp has found the socket's name. It leaves out kSessionMarker, so a helper
// run with just this is not among Processes().
Environment SwaySession::ClientEnvironment() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", socket_name_}};
}

// Starts Xwayland on the first call and remembers the display for later ones. Call it before
// StartClient for an X client, which gets DISPLAY only when the name is already known.
const std::string& SwaySession::XDisplay() {
  if (!x_display_.empty()) return x_display_;
  if (!xwayland_) throw std::runtime_error("this session runs without Xwayland");
  // Only sway knows the display it took; a client it starts gets it in
  // DISPLAY. Xwayland lets in only its own user until told otherwise, and
  // xhost is the first X client, which makes sway start Xwayland.
  const std::string folder = folder_.Path();
  // The steps are chained with && so the name appears only after xhost succeeded, which proves
  // that the X server answers. It is written to a part file and then renamed, so the loop below
  // cannot read half a name; printf adds no newline that would end up in DISPLAY.
  const Reply reply = Msg("exec xhost +si:localuser:root > " + folder + "/xhost.log 2>&1 && " +
                          "printf %s \"$DISPLAY\" > " + folder + "/display.part && " + "mv " +
                          folder + "/display.part " + folder + "/display");
  if (!reply.ok) throw std::runtime_error("swaymsg exec failed: " + reply.output);
  const auto deadline = Clock::now() + milliseconds(20000);
  while (Clock::now() < deadline) {
    std::ifstream file(folder + "/display");
    std::string display((std::istreambuf_iterator<char>(file)), {});
    // A file that is not there yet reads as empty too, so both cases mean another turn.
    if (!display.empty()) {
      x_display_ = display;
      return x_display_;
    }
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("Xwayland did not answer: " + FileTail(folder + "/xhost.log", 500));
}

// Starts a program as a client of this session and returns without waiting for its window;
// WaitForWindow does that. Its id goes into clients_, which EndAll ends before sway, and the
// marker lets clean-up find whatever the client itself starts. All clients write to the same
// clients.log.
pid_t SwaySession::StartClient(const std::vector<std::string>& argv) {
  Environment environment = {
      {"HOME", home_dir_},
      {"XDG_RUNTIME_DIR", runtime_dir_},
      {"WAYLAND_DISPLAY", socket_name_},
      {kSessionMarker, folder_.Path()},
  };
  if (!x_display_.empty()) environment["DISPLAY"] = x_display_;
  const pid_t pid =
      StartAsSessionUser(argv, environment, home_dir_, folder_.Path() + "/clients.log");
  clients_.push_back(pid);
  return pid;
}

// Sway itself, its helpers and the clients, as they inherit the marker with their environment.
std::vector<pid_t> SwaySession::Processes() const { return MarkedProcesses(folder_.Path()); }

}  // namespace trevask::testing
