// ZorimApplication.h: the application object; errors that escape an event handler end up
// in the error hook instead of unwinding through Qt's event loop.
#pragma once

#include <QApplication>
#include <functional>

#include "ErrorHook.h"

namespace zorim {

class ZorimApplication : public QApplication {
 public:
  ZorimApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void SetErrorHook(ErrorHook* hook) { hook_ = hook; }
  // Runs first when the program is asked to quit, before the windows are closed.
  void SetBeforeQuit(std::function<void()> beforeQuit) { beforeQuit_ = std::move(beforeQuit); }

  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  bool event(QEvent* event) override;

 private:
  ErrorHook* hook_ = nullptr;
  std::function<void()> beforeQuit_;
};

}  // namespace zorim
