// Start-up and memory of the real desktop program: starts it N times, each with a fresh
// data folder, and measures the time from launch to the window appearing and to the first
// painted page (the screen shows the page's own pixels, not a blank window), and, once
// idle, the memory of the program and every process it started (the WebKit processes),
// from /proc/<pid>/smaps_rollup and /proc/<pid>/smaps.
//
//   vs_host_start_probe [--data DIR] [--peer BROWSER URL] [--no-memory] [--frames DIR] <program> [runs]
//
// --data starts each run on a copy of DIR instead of an empty folder; --peer also starts
// BROWSER on URL each run (the same figures, the same run) and prints the ratio; --no-memory
// leaves out the idle wait and the memory figures; --frames saves what the screen showed (see
// save_frame). Needs DISPLAY; see bench/host_start.sh.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPssGoalMb = 190.0;
constexpr double kProgramPrivateGoalMb = 40.0;
// The page should be on screen as the window appears, not a blank window for a while.
constexpr double kBlankWindowGoalMs = 100.0;
// Start to the first painted page against a bare browser on the same WebKit.
constexpr double kPeerRatioGoal = 1.2;

// --frames DIR: the screen as the probe saw it at each poll from the window's appearance
// until shortly after the paint, as PPM files named by the ms since launch (to see what
// the first frames show); the name starts with the start's number (the peer's starts count too).
std::string frames_dir;
int frames_start = 0;  // which start the grabs belong to, in their names

void save_frame(xcb_connection_t* c, xcb_window_t root, int w, int h, double at_ms) {
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, w, h, ~0u);
  xcb_get_image_reply_t* img = xcb_get_image_reply(c, cookie, nullptr);
  if (img == nullptr) return;
  const uint8_t* data = xcb_get_image_data(img);
  int stride = xcb_get_image_data_length(img) / h;
  char name[64];
  std::snprintf(name, sizeof name, "/%02d-%06.0f.ppm", frames_start, at_ms);
  if (FILE* f = std::fopen((frames_dir + name).c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = data + y * stride + x * 4;
        std::fputc(px[2], f);
        std::fputc(px[1], f);
        std::fputc(px[0], f);
      }
    }
    std::fclose(f);
  }
  free(img);
}

// Distinct colours on a sparse grid of the root window: a blank or absent window gives one
// or two, a painted page many.
int distinct_colours(xcb_connection_t* c, xcb_window_t root, int w, int h) {
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, w, h, ~0u);
  xcb_get_image_reply_t* img = xcb_get_image_reply(c, cookie, nullptr);
  if (img == nullptr) return 0;
  const uint8_t* data = xcb_get_image_data(img);
  int len = xcb_get_image_data_length(img);
  std::set<uint32_t> colours;
  int stride = len / h;
  for (int y = 0; y < h; y += 6) {
    for (int x = 0; x < w; x += 6) {
      int at = y * stride + x * 4;
      if (at + 3 >= len) continue;
      uint32_t px = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
      colours.insert(px);
      if (colours.size() > 64) break;
    }
  }
  free(img);
  return static_cast<int>(colours.size());
}

// A window of page size mapped on the root (there is no window manager under Xvfb, so
// top-level windows are the root's own children).
bool window_mapped(xcb_connection_t* c, xcb_window_t root) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return false;
  bool found = false;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  int n = xcb_query_tree_children_length(tree);
  for (int i = 0; i < n && !found; ++i) {
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
    bool viewable = attrs != nullptr && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (!viewable) continue;
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
    found = geo != nullptr && geo->width >= 400 && geo->height >= 400;
    free(geo);
  }
  free(tree);
  return found;
}

std::vector<int> descendants(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (int c : children[out[i]]) out.push_back(c);
  }
  return out;
}

// One process's figures in kB: PSS and private pages from smaps_rollup, and the PSS of
// the mappings grouped by what they are (libraries by name, anonymous memory).
struct ProcessMemory {
  std::string name;
  long pss = 0;
  long private_kb = 0;
  long dirty_kb = 0;  // private dirty: the same whatever else maps the libraries
  long anon_pss = 0;
  std::map<std::string, long> by_group;
};

std::string group_of(const std::string& path) {
  if (path.empty() || path[0] != '/') return path.empty() || path[0] == '[' ? "anonymous" : path;
  std::string file = fs::path(path).filename();
  if (file.starts_with("libflite")) return "speech voices (flite)";
  if (file.starts_with("libLLVM") || file.starts_with("libgallium") || file.find("_dri.so") != std::string::npos ||
      file.starts_with("libEGL") || file.starts_with("libGL") || file.starts_with("libgbm"))
    return "GL driver (Mesa, LLVM)";
  if (file.starts_with("libwebkit2gtk") || file.starts_with("libjavascriptcoregtk")) return "WebKit, JavaScriptCore";
  if (file.starts_with("libicu")) return "ICU";
  if (file.starts_with("libgst")) return "GStreamer";
  if (path.starts_with("/usr/") || path.starts_with("/lib")) return "other libraries and files";
  return "own binary and files";
}

ProcessMemory measure(int pid) {
  ProcessMemory m;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, m.name);
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (rollup >> key) {
    long v = 0;
    if (key == "Pss:") rollup >> m.pss;
    else if (key == "Private_Clean:") { rollup >> v; m.private_kb += v; }
    else if (key == "Private_Dirty:") { rollup >> v; m.private_kb += v; m.dirty_kb += v; }
    else if (key == "Pss_Anon:") rollup >> m.anon_pss;
    std::string rest;
    std::getline(rollup, rest);
  }
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, group = "anonymous";
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode   path"
      std::istringstream in(line);
      std::string range, perms, offset, dev, inode, path;
      in >> range >> perms >> offset >> dev >> inode;
      std::getline(in >> std::ws, path);
      group = group_of(path);
    } else if (line.starts_with("Pss:")) {
      m.by_group[group] += std::atol(line.c_str() + 4);
    }
  }
  return m;
}

// Processes outside the program's tree that map WebKit (other copies of the program, other
// browsers): they share the library pages, which lowers every PSS and private figure here.
int foreign_webkit_processes(const std::vector<int>& ours) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (std::find(ours.begin(), ours.end(), std::stoi(name)) != ours.end()) continue;
    std::ifstream maps(e.path() / "maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libwebkit2gtk") != std::string::npos) {
        ++n;
        break;
      }
    }
  }
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

const char* verdict(double value, double goal) { return value <= goal ? "met" : "MISSED"; }

// One start: forks `argv` with XDG_DATA_HOME set and times the window appearing and the
// screen showing a painted page (ms from the fork). The process is left running.
struct Start {
  pid_t pid = -1;
  double mapped = -1;
  double painted = -1;
};

Start start_once(xcb_connection_t* c, const xcb_screen_t* screen, const std::vector<std::string>& argv,
                 const std::string& data_home) {
  int w = screen->width_in_pixels, h = screen->height_in_pixels;
  Start s;
  ++frames_start;
  // The last run's windows gone first: the screen blank again.
  for (auto wait = Clock::now(); Clock::now() - wait < std::chrono::seconds(10);) {
    if (!window_mapped(c, screen->root) && distinct_colours(c, screen->root, w, h) < 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto t0 = Clock::now();
  s.pid = fork();
  if (s.pid == 0) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (s.mapped < 0 && window_mapped(c, screen->root)) s.mapped = since();
    if (!frames_dir.empty() && s.mapped >= 0) save_frame(c, screen->root, w, h, since());
    if (distinct_colours(c, screen->root, w, h) >= 8) {
      s.painted = since();
      if (s.mapped < 0) s.mapped = s.painted;
      for (auto until = Clock::now() + std::chrono::milliseconds(400); !frames_dir.empty() && Clock::now() < until;) {
        save_frame(c, screen->root, w, h, since());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      break;
    }
    int status;
    if (waitpid(s.pid, &status, WNOHANG) == s.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return s;
}

void end(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_from, peer, peer_url;
  bool memory = true;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) data_from = argv[++i];
    else if (a == "--peer" && i + 2 < argc) { peer = argv[++i]; peer_url = argv[++i]; }
    else if (a == "--no-memory") memory = false;
    else if (a == "--frames" && i + 1 < argc) frames_dir = argv[++i];
    else rest.push_back(a);
  }
  if (rest.empty()) {
    std::fprintf(stderr, "usage: vs_host_start_probe [--data DIR] [--peer BROWSER URL] [--no-memory] [--frames DIR] <program> [runs]\n");
    return 2;
  }
  std::string program = rest[0];
  int runs = rest.size() > 1 ? std::max(1, std::atoi(rest[1].c_str())) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "vs_host_start_probe: no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  std::vector<double> start_ms, blank_ms, pss_mb, private_mb, dirty_mb, peer_start_ms, peer_blank_ms;
  int foreign = 0;
  std::map<std::string, std::vector<double>> process_mb;
  std::map<std::string, std::vector<double>> group_mb;
  for (int run = 0; run < runs; ++run) {
    char tmpl[] = "/tmp/vs-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string data_home = tmpl;
    if (!data_from.empty()) fs::copy(data_from, data_home, fs::copy_options::recursive);
    Start st = start_once(c, screen, {program}, data_home);
    pid_t pid = st.pid;
    double mapped = st.mapped, painted = st.painted;
    if (painted < 0) {
      std::fprintf(stderr, "run %d: no painted page within 30 s\n", run + 1);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      fs::remove_all(data_home);
      return 1;
    }
    start_ms.push_back(painted);
    blank_ms.push_back(painted - mapped);
    if (!peer.empty()) {
      // The peer on an empty folder of its own, after this run's program has gone.
      end(pid);
      fs::remove_all(data_home);
      char peer_tmpl[] = "/tmp/vs-bench-peer-XXXXXX";
      if (mkdtemp(peer_tmpl) == nullptr) return 1;
      Start ps = start_once(c, screen, {peer, "--full-screen", peer_url}, peer_tmpl);
      end(ps.pid);
      fs::remove_all(peer_tmpl);
      if (ps.painted < 0) {
        std::fprintf(stderr, "run %d: the peer painted nothing within 30 s\n", run + 1);
        return 1;
      }
      peer_start_ms.push_back(ps.painted);
      peer_blank_ms.push_back(ps.painted - ps.mapped);
      std::printf("run %d: window after %.0f ms, painted page after %.0f ms; peer: window after %.0f ms, painted after %.0f ms\n",
                  run + 1, mapped, painted, ps.mapped, ps.painted);
      continue;
    }
    if (!memory) {
      std::printf("run %d: window after %.0f ms, painted page after %.0f ms\n", run + 1, mapped, painted);
      end(pid);
      fs::remove_all(data_home);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));  // idle: the page has settled
    long kb = 0;
    std::string parts;
    std::map<std::string, long> groups;
    auto tree = descendants(pid);
    foreign = std::max(foreign, foreign_webkit_processes(tree));
    long dirty = 0;
    for (int p : tree) {
      ProcessMemory m = measure(p);
      kb += m.pss;
      dirty += m.dirty_kb;
      if (p == pid) private_mb.push_back(m.private_kb / 1024.0);
      std::string name = p == pid ? "program" : m.name;
      process_mb[name].push_back(m.pss / 1024.0);
      for (const auto& [g, v] : m.by_group) groups[g] += v;
      parts += " " + name + "=" + std::to_string(m.pss / 1024) + "MB";
      if (p == pid) parts += "(private " + std::to_string(m.private_kb / 1024) + "MB)";
    }
    for (const auto& [g, v] : groups) group_mb[g].push_back(v / 1024.0);
    dirty_mb.push_back(dirty / 1024.0);
    pss_mb.push_back(kb / 1024.0);
    std::printf("run %d: window after %.0f ms, painted page after %.0f ms; PSS %.1f MB (%s )\n", run + 1, mapped,
                painted, kb / 1024.0, parts.c_str());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(data_home);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  double blank = median(blank_ms);
  std::printf("cold start to first painted page: median %.0f ms over %d runs\n", median(start_ms), runs);
  std::printf("window shown blank before the page is painted: median %.0f ms, goal <= %.0f ms: %s\n", blank,
              kBlankWindowGoalMs, verdict(blank, kBlankWindowGoalMs));
  if (!peer.empty()) {
    double ours = median(start_ms), theirs = median(peer_start_ms);
    std::printf("peer %s, same run: start to first painted page median %.0f ms, window to paint %.0f ms\n",
                fs::path(peer).filename().c_str(), theirs, median(peer_blank_ms));
    std::printf("start to first painted page, ratio to the peer: %.2f, goal <= %.1f: %s\n", ours / theirs,
                kPeerRatioGoal, verdict(ours / theirs, kPeerRatioGoal));
  }
  if (!memory || !peer.empty()) {
    xcb_disconnect(c);
    return 0;
  }
  double pss = median(pss_mb), priv = median(private_mb);
  const char* shared = foreign > 0 ? " (reads low, see the note)" : "";
  std::printf("memory once idle (PSS, program + WebKit processes): median %.1f MB, goal <= %.0f MB: %s%s\n", pss,
              kPssGoalMb, verdict(pss, kPssGoalMb), shared);
  std::printf("program's private memory once idle: median %.1f MB, goal <= %.0f MB: %s%s\n", priv,
              kProgramPrivateGoalMb, verdict(priv, kProgramPrivateGoalMb), shared);
  std::printf("  private dirty pages, program + WebKit processes: median %.1f MB\n", median(dirty_mb));
  if (foreign > 0) {
    std::printf("  note: %d other processes mapping WebKit ran meanwhile; they share the library pages, so PSS and\n"
                "  private figures read low: measure on an otherwise idle machine\n",
                foreign);
  }
  for (const auto& [name, v] : process_mb) std::printf("  PSS of %s: median %.1f MB\n", name.c_str(), median(v));
  for (const auto& [name, v] : group_mb) {
    std::printf("  PSS of %s, all processes: median %.1f MB\n", name.c_str(), median(v));
  }
  xcb_disconnect(c);
  return 0;
}
