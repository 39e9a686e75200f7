// Proc.cpp: reading /proc.
#include "Proc.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

// Sums the first number of each thread's schedstat, its time on the CPU. Gives 0 when the process
// cannot be opened. `threads` is added to, not cleared, so pass an empty map for a fresh reading.
long long RuntimeNs(const std::string& process, std::map<long, long long>* threads) {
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

// Gives 0 when the file cannot be read, so a thread that has ended looks like one that has not
// run.
long long ThreadRuntimeNs(long tid) {
  std::ifstream file(tid ? "/proc/self/task/" + std::to_string(tid) + "/schedstat"
                         : std::string("/proc/thread-self/schedstat"));
  long long ns = 0;
  file >> ns;
  return ns;
}

long StatusKib(int pid, const std::string& key) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    // The colon keeps a key from matching a longer name that begins with it. For "VmHWM:   1234
    // kB" the number is read from offset 6; atol skips the blanks and stops before the unit,
    // giving 1234.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

int OpenDescriptors(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  int count = 0;
  // For this process's own pid the count includes the descriptor that reads the directory.
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

std::map<std::string, long long> TcpCounters() {
  std::map<std::string, long long> counters;
  std::ifstream file("/proc/net/netstat");
  std::string names, values;  // pairs of lines: the names, then the values
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    // Names and values are matched by position, so both streams must drop their "TcpExt:" prefix
    // first to stay in step.
    std::istringstream n(names), v(values);
    std::string name, prefix;
    long long value;
    n >> prefix;
    v >> prefix;
    while (n >> name && v >> value) counters[name] = value;
  }
  return counters;
}

// The limit is read again after the attempt to raise it, so the result is what holds even when
// setrlimit failed. 0 means that it could not be read at first.
rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

double Max(const std::vector<float>& v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

Sample TakeSample(int serverPid) {
  Sample s;
  // Taken before the /proc reads, which take time themselves; both samples of a span do it in the
  // same order.
  s.at = Clock::now();
  if (serverPid > 0) s.serverNs = RuntimeNs(std::to_string(serverPid), &s.serverThreads);
  s.selfNs = RuntimeNs("self");
  s.tcp = TcpCounters();
  return s;
}

Span Between(const Sample& a, const Sample& b) {
  Span span;
  span.seconds = Seconds(b.at - a.at);
  span.serverMs = static_cast<double>(b.serverNs - a.serverNs) / 1e6;
  // Share divides by `span.seconds`, so that must be set first, and the samples must lie apart in
  // time. 500,000,000 ns over 2 s gives 25 percent of a core.
  span.serverShare = span.Share(b.serverNs - a.serverNs);
  span.selfShare = span.Share(b.selfNs - a.selfNs);
  for (const auto& [thread, ns] : b.serverThreads) {
    // A thread absent from the first sample started during the phase, so its whole time counts.
    const auto before = a.serverThreads.find(thread);
    const long long spent = ns - (before == a.serverThreads.end() ? 0 : before->second);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%s%.1f", span.serverThreadsMs.empty() ? "" : ",",
                  static_cast<double>(spent) / 1e6);
    span.serverThreadsMs += ms;
  }
  for (const auto& [name, value] : b.tcp) {
    const auto before = a.tcp.find(name);
    span.tcp[name] = value - (before == a.tcp.end() ? 0 : before->second);
  }
  return span;
}

std::string TcpFields(const std::string& prefix, const std::map<std::string, long long>& grown) {
  // The ways a connection attempt is dropped or delayed when the server's queues are full.
  static const char* const kNames[][2] = {
      {"ListenOverflows", "listen_overflows"}, {"ListenDrops", "listen_drops"},
      {"TCPReqQFullDrop", "reqq_full_drops"},  {"TCPReqQFullDoCookies", "syn_cookies"},
      {"TCPSynRetrans", "syn_retrans"},        {"TCPTimeWaitOverflow", "timewait_overflows"}};
  std::string out;
  for (const auto& [name, key] : kNames) {
    // "?" tells a counter the kernel does not list from one that did not grow, which gives 0.
    const auto found = grown.find(name);
    out += " " + prefix + key + "=" + (found == grown.end() ? "?" : std::to_string(found->second));
  }
  return out;
}

}  // namespace bench
