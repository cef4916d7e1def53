// Start-up and memory of the real desktop program: starts it N times, each with a fresh
// data folder, and measures the time from launch to the first painted page (the screen
// shows the page's own pixels, not a blank window) and, once idle, the PSS of the program
// and every process it started (the WebKit processes), from /proc/<pid>/smaps_rollup.
//
//   vs_host_start_probe <program> [runs]     (needs DISPLAY; see bench/host_start.sh)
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
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPssGoalMb = 150.0;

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

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vs_host_start_probe <program> [runs]\n");
    return 2;
  }
  std::string program = argv[1];
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "vs_host_start_probe: no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  int w = screen->width_in_pixels, h = screen->height_in_pixels;

  std::vector<double> start_ms, pss_mb;
  for (int run = 0; run < runs; ++run) {
    char tmpl[] = "/tmp/vs-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string data_home = tmpl;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    double painted = -1;
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
      if (distinct_colours(c, screen->root, w, h) >= 8) {
        painted = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (painted < 0) {
      std::fprintf(stderr, "run %d: no painted page within 30 s\n", run + 1);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      fs::remove_all(data_home);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));  // idle: the page has settled
    long kb = 0;
    auto tree = descendants(pid);
    std::string parts;
    for (int p : tree) {
      long k = pss_kb(p);
      kb += k;
      std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
      std::string name;
      std::getline(comm, name);
      parts += " " + name + "=" + std::to_string(k / 1024) + "MB";
    }
    start_ms.push_back(painted);
    pss_mb.push_back(kb / 1024.0);
    std::printf("run %d: first painted page after %.0f ms; PSS %.1f MB over %zu processes (%s )\n", run + 1,
                painted, kb / 1024.0, tree.size(), parts.c_str());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(data_home);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  double pss = median(pss_mb);
  std::printf("cold start to first painted page: median %.0f ms over %d runs\n", median(start_ms), runs);
  std::printf("memory once idle (PSS, program + WebKit processes): median %.1f MB, goal <= %.0f MB: %s\n", pss,
              kPssGoalMb, pss <= kPssGoalMb ? "met" : "MISSED");
  xcb_disconnect(c);
  return 0;
}
