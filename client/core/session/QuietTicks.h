// QuietTicks.h: the poll ticks of a quiet room, on a thread of their own. While a plain
// server's reply stays the same, nothing in it is for the windows: the thread makes each
// tick's poll (socket, the buffer sizes and no-delay, connect, the poll line; the reply read
// at the next tick) and wakes the event loop only when the reply is another, late, or not
// there at all. The ticks of the chat window then take over again and see the same reply
// for themselves.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace zorim {

class QuietTicks : public QObject {
  Q_OBJECT

 public:
  // `ended` runs on the owner's thread, from its event loop, when the watch ends by itself.
  explicit QuietTicks(std::function<void()> ended, QObject* parent = nullptr);
  ~QuietTicks() override;

  // Polls `address` with `line` (CR LF added) every `tickMs` while each reply's first line
  // is `same`. The first poll goes out one tick from now.
  void Start(const sockaddr_storage& address, socklen_t length, QByteArray line,
             QByteArray same, int tickMs);
  // Ends the watch and waits for the thread (it ends within microseconds); a poll on its way
  // is dropped, and `ended` is not called.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // Polls made by the thread since the program began.
  quint64 Polls() const { return polls_.load(std::memory_order_relaxed); }

 private:
  struct Watch {
    sockaddr_storage address;
    socklen_t length;
    QByteArray line;
    QByteArray same;
    int tickMs;
  };
  void Run(Watch watch, quint64 generation);
  void Ended(quint64 generation);

  std::function<void()> ended_;
  std::thread thread_;
  int stopFd_ = -1;  // an eventfd: written to end the thread's wait
  quint64 generation_ = 0;
  std::atomic<quint64> polls_{0};
};

}  // namespace zorim
