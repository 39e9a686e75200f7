// Connection.h: what the request handler may do with its peer.
#pragma once

#include <string>
#include <string_view>

namespace zorim {

class Connection {
 public:
  virtual ~Connection() = default;
  // The request line, without its line end.
  virtual std::string ReadLine() = 0;
  // Sends `line` followed by CR LF.
  virtual void WriteLine(std::string_view line) = 0;
  // Sends bytes that are already whole lines, each ending in CR LF.
  virtual void WriteLines(std::string_view lines) = 0;
  virtual void Close() = 0;
};

// Holds a request line that was already read and collects the reply for sending later,
// so that the handler never waits on the network.
class BufferedConnection : public Connection {
 public:
  explicit BufferedConnection(std::string line) : line_(std::move(line)) {}

  std::string ReadLine() override { return line_; }
  void WriteLine(std::string_view line) override {
    output_.append(line);
    output_.append("\r\n");
  }
  void WriteLines(std::string_view lines) override { output_.append(lines); }
  void Close() override { closed_ = true; }

  // Every line written so far, each with its CR LF.
  const std::string& Output() const { return output_; }
  bool Closed() const { return closed_; }

 private:
  std::string line_;
  std::string output_;
  bool closed_ = false;
};

}  // namespace zorim
