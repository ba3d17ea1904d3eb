// Stands in for the layered splash window and its thread with an XCB connection of the splash
// thread's own: XCB reports errors to the connection that caused them (Xlib's error and I/O
// handlers are process-wide, shared with the game's own window), and needs no locking with the
// game's Xlib. The picture is a server-side pixmap set as the window's background, so the X server
// repaints exposed parts by itself; the shape is the picture's alpha, one rectangle per run of
// non-zero alpha. Not supported: the Wine plain-window path (there is no Wine here).
#include "platform/splash_window.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {

struct splash_window {
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> shown{false};
  std::atomic<bool> closed_by_user{false};
  std::function<bool(splash_picture*)> load;
  std::function<void(const char*)> note;
  splash_area work;
  std::string title;
};

namespace {

// The core cursor font's watch and its mask (the glyph after it): the busy pointer every X
// server has, without a theme to look up.
constexpr uint16_t WatchGlyph = 150;

bool StopAsked(const splash_window* s) {
  pollfd p = {s->wake[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void Note(splash_window* s, const char* why) {
  if (s->note) s->note(why);
}

// The server has handled every request sent so far once this returns.
void RoundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

bool MasksArePacked(const xcb_visualtype_t* v) {
  return v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
         v->blue_mask == 0xFF;
}

// A 32-bit visual shows the alpha's translucency where a compositing manager runs; the screen's
// own visual otherwise. Either must take the picture's bytes as they are (8 bits a colour).
const xcb_visualtype_t* ChooseVisual(const xcb_setup_t* setup, const xcb_screen_t* screen, uint8_t* depth) {
  auto four_bytes = [setup](uint8_t d) {
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == d) return f.data->bits_per_pixel == 32;
    return false;
  };
  const xcb_visualtype_t* root_visual = nullptr;
  uint8_t root_depth = 0;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (d.data->depth == 32 && MasksArePacked(v.data) && four_bytes(32)) {
        *depth = 32;
        return v.data;
      }
      if (v.data->visual_id == screen->root_visual) {
        root_visual = v.data;
        root_depth = d.data->depth;
      }
    }
  if (root_visual && (root_depth == 24 || root_depth == 32) && MasksArePacked(root_visual) && four_bytes(root_depth)) {
    *depth = root_depth;
    return root_visual;
  }
  return nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return atom;
}

void SetProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint8_t format,
                 uint32_t count, const void* data) {
  if (name != XCB_ATOM_NONE && type != XCB_ATOM_NONE)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, type, format, count, data);
}

// The picture into a pixmap in bands that fit one request each.
void UploadPicture(xcb_connection_t* c, const xcb_setup_t* setup, xcb_pixmap_t pixmap, xcb_gcontext_t gc,
                   uint8_t depth, splash_picture& picture) {
  const uint32_t row = uint32_t(picture.width) * 4;
  if (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST)
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
      std::swap(picture.pixels[i], picture.pixels[i + 3]);
      std::swap(picture.pixels[i + 1], picture.pixels[i + 2]);
    }
  const uint64_t most = uint64_t(xcb_get_maximum_request_length(c)) * 4;
  const int rows = int(std::clamp<uint64_t>(most > 64 ? (most - 64) / row : 1, 1, uint64_t(picture.height)));
  for (int y = 0; y < picture.height; y += rows) {
    const int n = std::min(rows, picture.height - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(picture.width), uint16_t(n), 0, int16_t(y), 0,
                  depth, uint32_t(n) * row, picture.pixels.data() + size_t(y) * row);
  }
}

// The window's shape: every run of pixels whose alpha is not 0, row by row.
std::vector<xcb_rectangle_t> OpaqueRuns(const splash_picture& picture) {
  std::vector<xcb_rectangle_t> runs;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* p = picture.pixels.data() + size_t(y) * size_t(picture.width) * 4;
    for (int x = 0; x < picture.width;) {
      while (x < picture.width && p[size_t(x) * 4 + 3] == 0) ++x;
      const int start = x;
      while (x < picture.width && p[size_t(x) * 4 + 3] != 0) ++x;
      if (x > start) runs.push_back({int16_t(start), int16_t(y), uint16_t(x - start), 1});
    }
  }
  return runs;
}

void Serve(splash_window* s) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    Note(s, "cannot connect to the X display");
    return;
  }
  xcb_prefetch_extension_data(c, &xcb_shape_id);
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_MOTIF_WM_HINTS"};
  xcb_intern_atom_cookie_t cookies[5];
  for (int i = 0; i < 5; ++i) cookies[i] = xcb_intern_atom(c, 0, uint16_t(strlen(names[i])), names[i]);
  xcb_flush(c);

  splash_picture picture;
  bool loaded = s->load && s->load(&picture);
  // X measures a window in 16-bit sides.
  if (loaded && (picture.width <= 0 || picture.height <= 0 || picture.width > 32767 || picture.height > 32767 ||
                 picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4)) {
    Note(s, "the picture is empty or larger than a window can be");
    loaded = false;
  }
  xcb_atom_t atoms[5];
  for (int i = 0; i < 5; ++i) atoms[i] = Atom(c, cookies[i]);
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.rem ? screens.data : nullptr;
  uint8_t depth = 0;
  const xcb_visualtype_t* visual = screen ? ChooseVisual(setup, screen, &depth) : nullptr;
  if (!loaded || StopAsked(s) || !visual) {
    if (loaded && !visual) Note(s, "the X display has no 24- or 32-bit true-colour visual");
    xcb_disconnect(c);
    return;
  }

  const int width = picture.width, height = picture.height;
  // Integer division towards zero: a picture larger than the work area starts left of or above it.
  const int x = s->work.x + (s->work.width - width) / 2;
  const int y = s->work.y + (s->work.height - height) / 2;

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_pixmap(c, depth, pixmap, screen->root, uint16_t(width), uint16_t(height));
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  UploadPicture(c, setup, pixmap, gc, depth, picture);

  xcb_cursor_t cursor = XCB_NONE;
  const xcb_font_t font = xcb_generate_id(c);
  if (!xcb_request_check(c, xcb_open_font_checked(c, font, 6, "cursor"))) {
    cursor = xcb_generate_id(c);
    if (xcb_request_check(c, xcb_create_glyph_cursor_checked(c, cursor, font, font, WatchGlyph, WatchGlyph + 1, 0, 0,
                                                              0, 0xFFFF, 0xFFFF, 0xFFFF)))
      cursor = XCB_NONE;
    xcb_close_font(c, font);
  }

  xcb_colormap_t colormap = XCB_NONE;
  if (visual->visual_id != screen->root_visual) {
    colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual->visual_id);
  }
  const xcb_window_t window = xcb_generate_id(c);
  uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
  uint32_t values[5] = {pixmap, 0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  int n = 3;
  if (colormap != XCB_NONE) {
    mask |= XCB_CW_COLORMAP;
    values[n++] = colormap;
  }
  if (cursor != XCB_NONE) {
    mask |= XCB_CW_CURSOR;
    values[n++] = cursor;
  }
  if (xcb_generic_error_t* e = xcb_request_check(
          c, xcb_create_window_checked(c, depth, window, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                                       uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id, mask,
                                       values))) {
    free(e);
    Note(s, "the X display refused the splash window");
    xcb_disconnect(c);
    return;
  }

  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (shape && shape->present) {
    const std::vector<xcb_rectangle_t> runs = OpaqueRuns(picture);
    // As many runs a request as fit; the first sets the shape (none: nothing shows), the rest add.
    const size_t most = std::max<size_t>(1, (size_t(xcb_get_maximum_request_length(c)) * 4 - 64) / 8);
    size_t at = 0;
    do {
      const size_t count = std::min(most, runs.size() - at);
      xcb_shape_rectangles(c, at == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION, XCB_SHAPE_SK_BOUNDING,
                           XCB_CLIP_ORDERING_YX_SORTED, window, 0, 0, uint32_t(count), runs.data() + at);
      at += count;
    } while (at < runs.size());
  } else {
    Note(s, "the X display has no shape extension: the splash is a rectangle");
  }
  std::vector<uint8_t>().swap(picture.pixels);

  const xcb_atom_t wm_protocols = atoms[0], wm_delete_window = atoms[1], net_wm_name = atoms[2],
                   utf8_string = atoms[3], motif_wm_hints = atoms[4];
  SetProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(s->title.size()), s->title.data());
  SetProperty(c, window, net_wm_name, utf8_string, 8, uint32_t(s->title.size()), s->title.data());
  // The program's name as the class, as the game's own window has it; the instance says splash.
  const std::string program = program_invocation_short_name ? program_invocation_short_name : "splash";
  const std::string wm_class = program + "-splash" + '\0' + program + '\0';
  SetProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(wm_class.size()), wm_class.data());
  SetProperty(c, window, wm_protocols, XCB_ATOM_ATOM, 32, 1, &wm_delete_window);
  // Where and how large, as the program asks it; not resizable.
  const uint32_t us_position = 1, us_size = 2, min_size = 16, max_size = 32;
  const uint32_t size_hints[18] = {us_position | us_size | min_size | max_size, uint32_t(x), uint32_t(y),
                                   uint32_t(width), uint32_t(height), uint32_t(width), uint32_t(height),
                                   uint32_t(width), uint32_t(height)};
  SetProperty(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, size_hints);
  // No frame: the decorations flag, with no decorations.
  const uint32_t motif_hints[5] = {2, 0, 0, 0, 0};
  SetProperty(c, window, motif_wm_hints, motif_wm_hints, 32, 5, motif_hints);
  xcb_map_window(c, window);
  RoundTrip(c);
  s->shown = true;

  const int fd = xcb_get_file_descriptor(c);
  bool done = false;
  while (!done) {
    // Before the events are read: a flush may read events into the queue, which the poll below
    // would not see.
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const uint8_t type = e->response_type & 0x7F;
      if (type == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->window == window && m->type == wm_protocols && m->format == 32 &&
            m->data.data32[0] == wm_delete_window) {
          s->closed_by_user = true;
          done = true;
        }
      } else if (type == XCB_DESTROY_NOTIFY &&
                 reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window) {
        done = true;
      }
      free(e);
    }
    if (done || xcb_connection_has_error(c)) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents) break;
  }

  if (!xcb_connection_has_error(c)) {
    xcb_destroy_window(c, window);
    if (cursor != XCB_NONE) xcb_free_cursor(c, cursor);
    if (colormap != XCB_NONE) xcb_free_colormap(c, colormap);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    RoundTrip(c);
  }
  s->shown = false;
  xcb_disconnect(c);
}

}  // namespace

bool SplashDisplayAvailable() {
  // The splash goes where the game's window will be: an X display, unless SDL is told otherwise.
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && driver[0] && strncasecmp(driver, "x11", 3) != 0) return false;
  const char* display = getenv("DISPLAY");
  return display && display[0];
}

splash_window* StartSplashWindow(std::function<bool(splash_picture*)> load, const splash_area& work_area,
                                 const std::string& title, std::function<void(const char*)> note) {
  if (!SplashDisplayAvailable()) return nullptr;
  auto* s = new splash_window();
  s->load = std::move(load);
  s->note = std::move(note);
  s->work = work_area;
  s->title = title;
  if (pipe2(s->wake, O_CLOEXEC) != 0) {
    delete s;
    return nullptr;
  }
  try {
    s->thread = std::thread(Serve, s);
  } catch (const std::system_error&) {
    close(s->wake[0]);
    close(s->wake[1]);
    delete s;
    return nullptr;
  }
  return s;
}

bool SplashWindowShown(const splash_window* s) { return s && s->shown; }

bool SplashWindowClosedByUser(const splash_window* s) { return s && s->closed_by_user; }

bool StopSplashWindow(splash_window* s) {
  if (!s) return false;
  const char byte = 1;
  while (write(s->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (s->thread.joinable()) s->thread.join();
  close(s->wake[0]);
  close(s->wake[1]);
  const bool closed = s->closed_by_user;
  delete s;
  return closed;
}

}  // namespace platform
