// SoundSetting.h: whether a message of another user sounds, remembered in "zvuk.txt" beside
// the settings file.
#pragma once

#include <QString>

#include "ClientSettings.h"

namespace zorim {

inline constexpr const char* kSoundFile = "zvuk.txt";

class SoundSetting {
 public:
  // The sound file beside `settingsPath`.
  explicit SoundSetting(const QString& settingsPath = kSettingsFile);

  // On only when the file's first line is "1" (blanks around it aside); a missing or unreadable
  // file, or any other content, is off: the sound is never on by surprise.
  bool Read() const;
  // Replaces the file with "1" or "0" and CR LF. Throws std::runtime_error naming the file's
  // full path when it cannot be written.
  void Write(bool on) const;

  const QString& Path() const { return path_; }

 private:
  QString path_;
};

}  // namespace zorim
