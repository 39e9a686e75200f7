// BenchProc.h: what the load generators read of the server and of the kernel, and the few
// things of the history lines they parse themselves.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryLines.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of all threads of a process as the scheduler accounts it, in nanoseconds; and
// each thread's, by thread id, when asked.
inline long long RuntimeNs(const std::string& process,
                           std::map<long, long long>* threads = nullptr) {
  const std::string tasks = "/proc/" + process + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  long long sum = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(tasks + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    if (!(file >> ns)) continue;  // a thread that ended meanwhile is no longer counted
    sum += ns;
    if (threads) (*threads)[std::atol(entry->d_name)] = ns;
  }
  ::closedir(dir);
  return sum;
}

inline long StatusKib(int pid, const std::string& key) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

inline int OpenDescriptors(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The kernel's TCP counters (pairs of lines: names, then values).
inline std::map<std::string, long long> TcpCounters() {
  std::map<std::string, long long> counters;
  std::ifstream file("/proc/net/netstat");
  std::string names, values;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, prefix;
    long long value;
    n >> prefix;
    v >> prefix;
    while (n >> name && v >> value) counters[name] = value;
  }
  return counters;
}

inline double Percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

struct Header {
  std::string epoch;
  std::uint64_t newest = 0;
  std::uint64_t count = 0;
};

// A history reply's header line, without its line end, as the server's own reader reads it.
inline std::optional<Header> ParseHeader(std::string_view line) {
  const std::optional<zorim::HistoryHeader> header = zorim::ParseHistoryHeader(line);
  if (!header) return std::nullopt;
  return Header{zorim::FormatEpoch(header->epoch), header->newest, header->count};
}
// Raises this process's limit of open files to its hard limit; gives the limit now.
inline rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

inline std::string_view Chomp(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace bench
