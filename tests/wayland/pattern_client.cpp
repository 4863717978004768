// A native Wayland window showing the tests' known picture:
//
//   wayland_pattern_window WIDTH HEIGHT TITLE [APP_ID]
//
// An xdg-shell toplevel of exactly WIDTH x HEIGHT (its least and greatest
// size both, so that a tiling compositor floats it rather than stretch it),
// holding MakeTestPattern(WIDTH, HEIGHT) in shared memory, with no frame of
// its own. It stays until the compositor closes it or ten minutes pass.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/test_pattern.h"
#include "xdg-shell-client-protocol.h"

namespace {

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool closed = false;
};

const xdg_wm_base_listener kShellListener = {
    .ping = [](void* /*data*/, xdg_wm_base* shell,
               std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

// Each configure is taken as it is, the picture attached again: its size
// stays the window's own.
const xdg_surface_listener kSurfaceListener = {
    .configure =
        [](void* data, xdg_surface* surface, std::uint32_t serial) {
          auto* client = static_cast<Client*>(data);
          xdg_surface_ack_configure(surface, serial);
          wl_surface_attach(client->surface, client->buffer, 0, 0);
          wl_surface_damage(client->surface, 0, 0, INT32_MAX, INT32_MAX);
          wl_surface_commit(client->surface);
        },
};

const xdg_toplevel_listener kToplevelListener = {
    .configure = [](void* /*data*/, xdg_toplevel* /*toplevel*/, std::int32_t /*width*/,
                    std::int32_t /*height*/, wl_array* /*states*/) {},
    .close = [](void* data,
                xdg_toplevel* /*toplevel*/) { static_cast<Client*>(data)->closed = true; },
    .configure_bounds = [](void* /*data*/, xdg_toplevel* /*toplevel*/, std::int32_t /*width*/,
                           std::int32_t /*height*/) {},
    .wm_capabilities = [](void* /*data*/, xdg_toplevel* /*toplevel*/,
                          wl_array* /*capabilities*/) {},
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t /*version*/) {
          auto* client = static_cast<Client*>(data);
          const std::string_view offered(interface);
          // The versions this client speaks, whatever the compositor's.
          if (offered == wl_compositor_interface.name) {
            client->compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, 4));
          } else if (offered == wl_shm_interface.name) {
            client->shm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
          } else if (offered == xdg_wm_base_interface.name) {
            client->shell = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
          }
        },
    .global_remove = [](void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: wayland_pattern_window WIDTH HEIGHT TITLE [APP_ID]\n");
    return 1;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  if (width < 16 || height < 16 || width > 4096 || height > 4096) return 1;

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland compositor\n");
    return 1;
  }
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &client);
  wl_display_roundtrip(display);
  if (client.compositor == nullptr || client.shm == nullptr || client.shell == nullptr) {
    std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  xdg_wm_base_add_listener(client.shell, &kShellListener, &client);

  // The picture, in XRGB8888: 0x00RRGGBB words.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t size = stride * static_cast<std::size_t>(height);
  const int fd = memfd_create("pattern", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  const trevask::testing::TestPicture pattern = trevask::testing::MakeTestPattern(width, height);
  auto* words = static_cast<std::uint32_t*>(mapped);
  for (std::size_t i = 0; i < pattern.pixels.size(); ++i) {
    const auto& pixel = pattern.pixels[i];
    words[i] = static_cast<std::uint32_t>(pixel.red) << 16U |
               static_cast<std::uint32_t>(pixel.green) << 8U | pixel.blue;
  }
  wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<std::int32_t>(size));
  client.buffer = wl_shm_pool_create_buffer(
      pool, 0, width, height, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);

  client.surface = wl_compositor_create_surface(client.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
  xdg_surface_add_listener(surface, &kSurfaceListener, &client);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &client);
  xdg_toplevel_set_title(toplevel, argv[3]);
  if (argc == 5) xdg_toplevel_set_app_id(toplevel, argv[4]);
  xdg_toplevel_set_min_size(toplevel, width, height);
  xdg_toplevel_set_max_size(toplevel, width, height);
  // The first commit, with no picture, asks for the first configure.
  wl_surface_commit(client.surface);

  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!client.closed && std::chrono::steady_clock::now() < end) {
    if (wl_display_dispatch(display) < 0) break;
  }
  wl_display_disconnect(display);
  return 0;
}
