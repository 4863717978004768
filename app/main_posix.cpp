// The program's entry on POSIX systems.
#include "app/last_chance.h"
#include "app/posix_platform.h"

int main(int argc, char** argv) {
  trevask::PosixPlatform platform(argc, argv);
  return trevask::RunWithLastChanceHandler(platform);
}
