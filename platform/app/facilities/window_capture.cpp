/*
 * Lists the titled windows of an X11 display and copies one window's on-screen pixels, both
 * through blocking xcb round trips. Each public call opens its own connection, finds the screen
 * that connection defaults to and disconnects on return, so no state lives between calls.
 * list_windows resolves its atoms once and hands them to the recursive walk; capture_window clips
 * the window's rectangle to the screen and reads that part of the root window. Ids pass from one
 * to the other as plain numbers, so a window may vanish in between, which capture_window reports
 * as an error.
 */
#include "platform/app/facilities/window_capture.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vs::app::capture {

namespace {

// Disconnects on every return path. xcb_connect returns an object even when connecting fails, and
// that one has to be released too, so the destructor asks only whether the pointer is set.
struct Connection {
  xcb_connection_t* c = nullptr;
  int screen_number = 0;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter. A
// failed request gives an empty Reply, which callers must test before use.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

Result<std::unique_ptr<Connection>> connect() {
  auto conn = std::make_unique<Connection>();
  conn->c = xcb_connect(nullptr, &conn->screen_number);
  if (conn->c == nullptr || xcb_connection_has_error(conn->c) != 0) {
    return fail("cannot connect to the X display (is DISPLAY set?)");
  }
  return conn;
}

// The 1 asks for existing atoms only, so a name nobody has interned yields XCB_ATOM_NONE instead
// of being created. The property readers below take that value to mean the property is absent.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The length limit counts 4-byte units, so at most 4096 * 4 = 16384 bytes are read and a longer
// text is cut. A missing property has format 0 and one of another type arrives without a value;
// both end as an empty string.
std::string read_text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return {};
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr));
  if (!reply || reply->format != 8) return {};
  int len = xcb_get_property_value_length(reply.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(len));
}

std::optional<std::uint32_t> read_pid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  // One CARDINAL is a 32-bit item, so fewer than 4 bytes means that no process id was set.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  std::uint32_t pid = 0;
  std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
  return pid;
}

// Steps to the screen by its index. With two screens, number 1 takes one step and returns the
// second; with one screen the same step leaves rem at 0 and the result is null.
xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

struct Atoms {
  xcb_atom_t net_wm_name;
  xcb_atom_t utf8;
  xcb_atom_t net_wm_pid;
};

// A window is appended before the recursion into it, which puts parents ahead of their children.
// Depth 0 handles the root's children, so windows more than 17 levels below the root are left out.
void walk(xcb_connection_t* c, xcb_window_t parent, const Atoms& atoms, std::vector<WindowInfo>& out, int depth) {
  if (depth > 16) return;
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  // Windows can be destroyed while the walk runs. A missing reply drops just this branch and the
  // rest of the list is still built.
  if (!tree) return;
  xcb_window_t* children = xcb_query_tree_children(tree.get());
  int n = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < n; ++i) {
    xcb_window_t w = children[i];
    auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // Skipping the whole subtree loses nothing, because a window is viewable only when all its
    // ancestors are mapped.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      std::string title = read_text_property(c, w, atoms.net_wm_name, atoms.utf8);
      // Clients without _NET_WM_NAME set the older WM_NAME, whose encoding varies; any type is
      // accepted and the bytes are kept unconverted.
      if (title.empty()) title = read_text_property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
      if (!title.empty()) out.push_back(WindowInfo{w, std::move(title), read_pid(c, w, atoms.net_wm_pid)});
    }
    walk(c, w, atoms, out, depth + 1);
  }
}

}  // namespace

Result<std::vector<WindowInfo>> list_windows() {
  VS_TRY_DECL(auto conn, connect());
  xcb_screen_t* screen = screen_of((conn)->c, (conn)->screen_number);
  if (screen == nullptr) return fail("the X display has no screen");
  xcb_atom_t utf8 = intern((conn)->c, "UTF8_STRING");
  const Atoms atoms{intern((conn)->c, "_NET_WM_NAME"),
                    utf8 == XCB_ATOM_NONE ? static_cast<xcb_atom_t>(XCB_GET_PROPERTY_TYPE_ANY) : utf8,
                    intern((conn)->c, "_NET_WM_PID")};
  std::vector<WindowInfo> out;
  walk((conn)->c, screen->root, atoms, out, 0);
  return out;
}

Result<Image> capture_window(std::uint32_t id) {
  VS_TRY_DECL(auto conn, connect());
  xcb_connection_t* c = (conn)->c;
  xcb_screen_t* screen = screen_of(c, (conn)->screen_number);
  if (screen == nullptr) return fail("the X display has no screen");
  auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!geometry) return fail("the window to capture no longer exists");
  // The geometry's own x and y are relative to the parent, often a window manager's frame, so the
  // window's corner is translated to root coordinates instead.
  auto origin = own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr));
  if (!origin) return fail("cannot find where the window is on the screen");

  // The screen's pixels where the window lies: reading the window itself fails as soon as
  // any part of it is off the screen.
  int x0 = std::max<int>(0, origin->dst_x);
  int y0 = std::max<int>(0, origin->dst_y);
  // On a screen 1920 wide, a window 800 wide at x -100 gives x0 0 and x1 700, so 700 columns are
  // read. One at x 2000 gives x1 1920, which is not above x0, and is refused below.
  int x1 = std::min<int>(screen->width_in_pixels, origin->dst_x + geometry->width);
  int y1 = std::min<int>(screen->height_in_pixels, origin->dst_y + geometry->height);
  if (x1 <= x0 || y1 <= y0) return fail("the window is not on the screen");
  int width = x1 - x0, height = y1 - y0;

  xcb_generic_error_t* error = nullptr;
  auto image = own(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x0),
                    static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), ~0u),
      &error));
  if (!image) {
    // A broken connection yields neither image nor error object, and is then reported as code 0.
    int code = error != nullptr ? error->error_code : 0;
    std::free(error);
    return fail("capturing the window failed (X error " + std::to_string(code) + ")");
  }

  // The server states how many bits a pixel of each depth takes in memory; depth 24 may be stored
  // in 32. If no format matches, bpp stays 0 and the check below refuses the image.
  int bpp = 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == image->depth) bpp = it.data->bits_per_pixel;
  }
  if (bpp != 32 || (image->depth != 24 && image->depth != 32)) {
    return fail("unsupported screen pixel format (depth " + std::to_string(image->depth) + ")");
  }
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return fail("unsupported screen byte order");

  const std::uint8_t* data = xcb_get_image_data(image.get());
  int length = xcb_get_image_data_length(image.get());
  // Taken from the data length so that padding at the end of a row is stepped over: 1400000 bytes
  // in 500 rows give 2800, exactly 700 pixels of 4 bytes. The clipping above guarantees a height
  // of at least 1.
  std::size_t stride = static_cast<std::size_t>(length) / static_cast<std::size_t>(height);
  if (stride < static_cast<std::size_t>(width) * 4) return fail("the captured image is shorter than expected");

  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      // BGRX in memory; the root window has no alpha worth keeping.
      dst[x * 4 + 0] = row[x * 4 + 2];
      dst[x * 4 + 1] = row[x * 4 + 1];
      dst[x * 4 + 2] = row[x * 4 + 0];
      dst[x * 4 + 3] = 255;
    }
  }
  return out;
}

}  // namespace vs::app::capture
