// StatusText.cpp: the wording of the status lines.
#include "StatusText.h"

#include "Encoding.h"
#include "RequestLines.h"
#include "UserNames.h"

namespace zorim {

QString LoginStatusText(LoginOutcome outcome, const QString& host, const QString& room,
                        const QString& userName) {
  const QString roomName =
      room.isEmpty() ? QString::fromLatin1(kDefaultRoom.data(), kDefaultRoom.size()) : room;
  switch (outcome) {
    case LoginOutcome::Accepted:
      return {};
    case LoginOutcome::Refused:
      return QStringLiteral(
                 "Имя «%1» уже занято в комнате «%2». Освободить его может модератор "
                 "кнопкой «Выкинуть» или администратор сервера командой "
                 "zorimadm leave %2 %1")
          .arg(userName, roomName);
    case LoginOutcome::Unreachable:
      return QStringLiteral(
                 "Нет связи с сервером «%1» (адрес из configip.txt). Проверьте адрес и "
                 "запущен ли сервер.")
          .arg(host);
    case LoginOutcome::BrokenOff:
      // What a server does with a join for a room it does not have: it closes at once.
      return QStringLiteral(
                 "Сервер «%1» оборвал ответ на вход: возможно, комнаты «%2» на нём нет "
                 "(список комнат покажет zorimadm rooms на сервере), или прервалась связь. "
                 "Попробуйте войти ещё раз.")
          .arg(host, roomName);
  }
  return {};
}

QString ChatStatusText(const QDateTime& failingSince, int waitingMessages, const QDateTime& now) {
  if (!failingSince.isValid()) return {};
  const QString since = failingSince.date() == now.date()
                            ? failingSince.toString(QStringLiteral("HH:mm:ss"))
                            : failingSince.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  return QStringLiteral("Нет связи с сервером с %1. Неотправленных сообщений: %2.")
      .arg(since)
      .arg(waitingMessages);
}

QString MemberJoinedText(const QString& name) {
  return QStringLiteral("→ %1 входит в комнату").arg(name);
}

QString MemberLeftText(const QString& name) {
  return QStringLiteral("← %1 выходит из комнаты").arg(name);
}

QString RemovedText(const QString& room) {
  return QStringLiteral("Вас удалили из комнаты «%1».").arg(room);
}

QString NameTakenMeanwhileText(const QString& name, const QString& room) {
  return QStringLiteral("Пока вас не было, под именем «%1» в комнату «%2» вошёл другой "
                        "пользователь. Войдите под другим именем.")
      .arg(name, room);
}

QString SessionUnknownText(const QString& room) {
  return QStringLiteral("Сервер больше не помнит ваш вход в комнату «%1». Войдите снова.").arg(room);
}

QString RoomLogLine(const QString& room) { return QStringLiteral("— комната «%1» —").arg(room); }

QString LogTime(const QTime& time) { return time.toString(QStringLiteral("HH:mm")); }

QString PostLogTime(const QDateTime& written, const QDate& today) {
  if (written.date() == today) return LogTime(written.time());
  return written.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString ConnectingText(const QString& host, qint64 seconds) {
  if (seconds < 1) return QStringLiteral("Подключение к %1…").arg(host);
  return QStringLiteral("Подключение к %1… %2 с").arg(host).arg(seconds);
}

QString CameInLogLine() { return QStringLiteral("— вы вошли —"); }

QString RoomsSkippedText(qsizetype count, const QString& lines) {
  return QStringLiteral("В rooms.txt пропущено строк: %1 (это не имена комнат): %2")
      .arg(count)
      .arg(lines);
}

QString CreateRoomText() {
  return QStringLiteral(
      "Комнаты создаёт администратор сервера: zorimadm init ИМЯ на сервере, затем строка "
      "с именем комнаты в rooms.txt рядом с configip.txt.");
}

QString JoinedUserName(const QString& typed) {
  return FromWire(QByteArray::fromStdString(TrimUserName(ToWire(typed).toStdString())));
}

QString UserNameProblem(const QString& typed) {
  const QByteArray wire = ToWire(typed);
  if (FromWire(wire) != typed) {
    return QStringLiteral("В имени есть знаки, которых нет в кодировке Windows-1251.");
  }
  const std::optional<std::string> problem = zorim::UserNameProblem(TrimUserName(wire.toStdString()));
  return problem ? QString::fromStdString(*problem) : QString();
}

}  // namespace zorim
