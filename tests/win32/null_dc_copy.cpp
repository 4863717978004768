// null_dc_copy.exe
// Copies the screen through a device context that is null (given back
// before the copy, as a GetDC that failed leaves it), where BitBlt fails.
// Prints what came of it, and exits 0 only when the copy failed as a
// failed copy must: EScreenUnavailable, never a picture.
#include <cstdio>
#include <exception>

#include "interfaces/errors.h"
#include "platform/win32/win32_screen.h"

int main() {
  try {
    trevask::Win32Screen screen;
    screen.Release();
    const trevask::ScreenFrame frame = screen.CopyPrimaryScreen();
    std::printf("a picture of %dx%d\n", frame.width, frame.height);
    return 1;
  } catch (const trevask::EScreenUnavailable& error) {
    std::printf("EScreenUnavailable: %s\n", error.what());
    return 0;
  } catch (const std::exception& error) {
    std::printf("another error: %s\n", error.what());
    return 2;
  }
}
