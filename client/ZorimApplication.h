// ZorimApplication.h: the application object; errors that escape an event handler end up
// in the error hook instead of unwinding through Qt's event loop.
#pragma once

#include <QApplication>

#include "ErrorHook.h"

namespace zorim {

class ZorimApplication : public QApplication {
 public:
  ZorimApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void SetErrorHook(ErrorHook* hook) { hook_ = hook; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ErrorHook* hook_ = nullptr;
};

}  // namespace zorim
