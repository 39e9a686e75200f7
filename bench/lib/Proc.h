// Proc.h: what the load generators read of the server and of the kernel under /proc, and
// what a phase between two readings cost.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of all threads of a process ("self", or a pid) as the scheduler accounts it, in
// nanoseconds; and each thread's, by thread id, when asked.
long long RuntimeNs(const std::string& process, std::map<long, long long>* threads = nullptr);
// One thread's of this process; the calling thread's with 0.
long long ThreadRuntimeNs(long tid = 0);
// A field of /proc/PID/status in KiB (VmRSS, VmHWM), 0 when it cannot be read.
long StatusKib(int pid, const std::string& key);
int OpenDescriptors(int pid);
// The kernel's TCP counters (TcpExt of /proc/net/netstat), by name.
std::map<std::string, long long> TcpCounters();
// Raises this process's limit of open files to its hard limit; gives the limit now.
rlim_t RaiseOpenFileLimit();

// The value below which a share `p` of `v` lies (reorders `v`); 0 for none.
template <typename T>
double Percentile(std::vector<T>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}
double Max(const std::vector<float>& v);

// The server's and this program's CPU time and the kernel's counters at one moment.
struct Sample {
  Clock::time_point at;
  long long serverNs = 0;
  std::map<long, long long> serverThreads;
  long long selfNs = 0;
  std::map<std::string, long long> tcp;
};
// `serverPid` 0: the server's part is left empty.
Sample TakeSample(int serverPid);

// What a phase cost, from its first sample to its last.
struct Span {
  double seconds = 0;
  double serverMs = 0;
  double serverShare = 0;  // percent of one core
  double selfShare = 0;
  std::string serverThreadsMs;  // each thread's CPU time, in the order they were started
  std::map<std::string, long long> tcp;  // what the counters grew by
  // Percent of one core for `ns` of CPU time over the phase.
  double Share(long long ns) const { return static_cast<double>(ns) / 1e7 / seconds; }
};
Span Between(const Sample& a, const Sample& b);

// " PREFIXlisten_overflows=N ...": how many connection attempts the kernel dropped or
// delayed over a span, as key=value fields.
std::string TcpFields(const std::string& prefix, const std::map<std::string, long long>& grown);

}  // namespace bench
