// zorim.js: the web client: login, the room's posts by long poll, writing, kicking, leaving.
// Every text from the room or the server goes into the page as text (textContent), never as HTML.
// The session (its token, where the log stands, what waits to be sent) is kept in the tab's
// sessionStorage, so that a reload, a tab the browser froze or a server restarted goes on
// in the room without a login.

const kTitle = 'ZORIM';
const kRetryFirstMs = 100;
const kRetryMaxMs = 2000;
const kStoredName = 'zorim.name';
const kStoredRoom = 'zorim.room';
const kStoredSession = 'zorim.session';

const $ = (id) => document.getElementById(id);

// The room the tab is in, or null on the login screen. A poll or a send that finds another
// session here than the one it started with was overtaken by a leave and does nothing more.
let session = null;
let unread = 0;

// ---- Talking to the server ----

// Sends a JSON body to the API. Resolves to {status, body} whenever the server answered;
// rejects when it could not be reached (or the request was aborted).
async function Api(path, payload, signal) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(payload),
    cache: 'no-store',
    signal,
  });
  let body = {};
  try {
    body = await response.json();
  } catch {
    // A reply without JSON (a proxy's error page): the status alone tells what happened.
  }
  return {status: response.status, body: body || {}};
}

function Sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---- Wording, as in the desktop client ----

function UnreachableText() {
  return `Нет связи с сервером «${location.host}». Проверьте адрес и запущен ли сервер.`;
}

// Who makes rooms, as the login says it under the form.
function CreateRoomText() {
  return $('LbRooms').textContent;
}

function NameProblem(name) {
  if (name.trim() === '') return 'Введите имя.';
  if (name.includes('+')) return 'Имя не может содержать знак «+».';
  return '';  // what Windows-1251 cannot carry the server refuses with its own message
}

const Two = (n) => String(n).padStart(2, '0');
const ClockText = (t) => `${Two(t.getHours())}:${Two(t.getMinutes())}`;

function DateText(t) {
  return `${Two(t.getDate())}.${Two(t.getMonth() + 1)}.${t.getFullYear()}`;
}

function SinceText(since) {
  const time = `${ClockText(since)}:${Two(since.getSeconds())}`;
  if (since.toDateString() === new Date().toDateString()) return time;
  return `${DateText(since)} ${time}`;
}

// A post's time as its line shows it: the time it was written (with its date when that was
// not today); a post the server kept without one shows none.
function PostTimeText(seconds) {
  if (seconds === undefined) return ClockText(new Date());
  if (seconds === null) return '';
  const t = new Date(Number(seconds) * 1000);
  if (t.toDateString() === new Date().toDateString()) return ClockText(t);
  return `${DateText(t)} ${ClockText(t)}`;
}

// ---- Remembered settings (a browser may refuse storage; then nothing is remembered) ----

function Recall(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

function Remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // private mode or storage full: the next visit just starts empty
  }
}

// The tab's session, as it stands; nothing when it has none (or storage is refused).
function RecallSession() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(kStoredSession) || 'null');
    return saved && typeof saved.token === 'string' ? saved : null;
  } catch {
    return null;
  }
}

function KeepSession(s) {
  try {
    if (!s) return sessionStorage.removeItem(kStoredSession);
    sessionStorage.setItem(kStoredSession, JSON.stringify({
      token: s.token, name: s.name, room: s.room, moderator: s.moderator,
      after: s.after, epoch: s.epoch, nextId: s.nextId, outbox: s.outbox,
    }));
  } catch {
    // storage refused: a reload then starts at the login
  }
}

// ---- The login screen ----

function SetStatus(text) {
  $('Status').textContent = text;
}

async function LoadRooms() {
  let reply;
  try {
    const response = await fetch('/api/rooms', {cache: 'no-store'});
    reply = {status: response.status, body: await response.json()};
  } catch {
    SetStatus(UnreachableText());
    return;
  }
  if (reply.status !== 200) {
    SetStatus(reply.body.message || UnreachableText());
    return;
  }
  const rooms = Array.isArray(reply.body.rooms) ? reply.body.rooms.map(String) : [];
  const select = $('CBNameChat');
  const wanted = select.value || Recall(kStoredRoom);
  select.replaceChildren(...rooms.map((room) => new Option(room, room)));
  // The room of the last login stays chosen, as long as the server still has it.
  if (rooms.includes(wanted)) select.value = wanted;
  if (rooms.length === 0) SetStatus(`На сервере нет комнат. ${CreateRoomText()}`);
}

function ShowLogin(message) {
  $('FChat').hidden = true;
  $('FEnter').hidden = false;
  SetStatus(message || '');
  ClearUnread();
  $('EtName').focus();
}

function AskNotificationPermission() {
  try {
    if (!('Notification' in window) || Notification.permission !== 'default') return;
    const asked = Notification.requestPermission();
    if (asked && asked.catch) asked.catch(() => {});
  } catch {
    // no notifications here: the title still counts what came in
  }
}

async function BtnEnterClick() {
  const button = $('BtnEnter');
  if (button.disabled) return;
  SetStatus('');
  const name = $('EtName').value;
  const problem = NameProblem(name);
  if (problem) return SetStatus(problem);
  // Asked while the click is still the user's, as browsers require.
  AskNotificationPermission();
  button.disabled = true;
  try {
    // The server may have been away when the page loaded.
    if (!$('CBNameChat').value) await LoadRooms();
    const room = $('CBNameChat').value;
    if (!room) return;
    let reply;
    try {
      reply = await Api('/api/join', {name, password: $('EdPasswd').value, room});
    } catch {
      return SetStatus(UnreachableText());
    }
    if (reply.status !== 200) return SetStatus(reply.body.message || UnreachableText());
    Remember(kStoredName, name);
    Remember(kStoredRoom, room);
    EnterChat(reply.body);
  } finally {
    button.disabled = false;
  }
}

// ---- The room screen ----

// `joined`: the join's reply, or the session kept by this tab before a reload (`resumed`).
function EnterChat(joined, resumed) {
  session = {
    token: joined.token,
    name: String(joined.name),
    room: String(joined.room),
    moderator: joined.moderator === true,
    after: Number(joined.after) || 0,
    epoch: String(joined.epoch || ''),
    // Each message has its number, so that one sent again after a lost reply is stored once.
    nextId: Number(joined.nextId) || 1,
    outbox: Array.isArray(joined.outbox) ? joined.outbox : [],
    resuming: resumed === true,
    sending: false,
    failingSince: null,
    retryMs: kRetryFirstMs,
    abort: new AbortController(),
  };
  $('FEnter').hidden = true;
  $('FChat').hidden = false;
  $('GBKick').hidden = !session.moderator;
  $('KickStatus').textContent = '';
  $('RoomInfo').textContent = `Комната «${session.room}», вы — ${session.name}`;
  // The log: the room's line, «Показать раньше», the room's earlier posts, the line where
  // the user came in, then what comes from the polls.
  const earlier = document.createElement('button');
  earlier.id = 'BtnEarlier';
  earlier.type = 'button';
  earlier.textContent = 'Показать раньше';
  earlier.hidden = true;
  earlier.addEventListener('click', () => ShowEarlier(session));
  const cameIn = MakeLine('— вы вошли —', null);
  cameIn.classList.add('note', 'joined');
  $('MemChat').replaceChildren(MakeLine(`— комната «${session.room}» —`), earlier, cameIn);
  session.oldest = session.after + 1;  // the oldest post shown, or where the polls begin
  session.members = Array.isArray(joined.members) ? joined.members.slice() : [];
  ShowMembers(joined.members);
  ShowNote(resumed ? `Возвращаемся в комнату «${session.room}»…` : '');
  KeepSession(session);
  UpdateChatStatus();
  $('EtText').focus();
  PollLoop(session);
  ShowEarlier(session);
}

// The room's posts before the oldest shown, 50 at a time, above them.
async function ShowEarlier(s) {
  if (s.loadingEarlier || s.oldest <= 1) return;
  s.loadingEarlier = true;
  let reply;
  try {
    reply = await Api('/api/earlier', {token: s.token, before: s.oldest, epoch: s.epoch});
  } catch {
    reply = null;
  } finally {
    s.loadingEarlier = false;
  }
  if (session !== s || !reply || reply.status !== 200) return;
  const log = $('MemChat');
  const button = $('BtnEarlier');
  const anchor = button.nextSibling;
  const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 4;
  const height = log.scrollHeight;
  for (const post of Array.isArray(reply.body.posts) ? reply.body.posts : []) {
    const seq = Number(post.seq);
    if (!(seq < s.oldest)) continue;
    const text = String(post.text);
    if (text === '' || text.startsWith('#')) continue;
    const line = MakeLine(text, post.time === undefined ? null : post.time, true);
    line.classList.add('earlier');
    log.insertBefore(line, anchor);
  }
  const posts = Array.isArray(reply.body.posts) ? reply.body.posts : [];
  if (posts.length > 0) s.oldest = Math.min(s.oldest, ...posts.map((p) => Number(p.seq)));
  button.hidden = reply.body.start === true;
  // The lines read stay where they were; at the end, the log follows the end.
  log.scrollTop = atEnd ? log.scrollHeight : log.scrollTop + (log.scrollHeight - height);
}

// Ends the session in this tab; the server is told by the caller, in the way that fits.
function EndSession(message) {
  if (!session) return;
  session.abort.abort();
  // Whatever ended it, the login comes back with the name filled in.
  $('EtName').value = session.name;
  session = null;
  KeepSession(null);
  UpdateChatStatus();
  ShowLogin(message);
  LoadRooms();
}

// A post as the desktop writes it, "NAME:>> TEXT": the sender and the text apart, or no
// sender for a line of another shape.
function SplitPost(text) {
  const at = text.indexOf(':>>');
  if (at <= 0) return {sender: null, text};
  const said = text.slice(at + 3);
  return {sender: text.slice(0, at), text: said.startsWith(' ') ? said.slice(1) : said};
}

// A line of the log; `time`: the post's (Unix seconds), null for none, or left out for now.
// A post's sender stands apart from its text; the room's own lines have none.
function MakeLine(text, time, isPost) {
  const line = document.createElement('div');
  line.className = 'line';
  const stamp = document.createElement('span');
  stamp.className = 'time';
  stamp.textContent = PostTimeText(time);
  line.append(stamp, ' ');
  const post = isPost ? SplitPost(text) : {sender: null, text};
  if (post.sender !== null) {
    const sender = document.createElement('span');
    sender.className = 'sender';
    sender.textContent = post.sender;
    if (session && post.sender === session.name) line.classList.add('own');
    line.append(sender, ': ');
  }
  const body = document.createElement('span');
  body.className = 'text';
  body.textContent = post.text;
  line.append(body);
  return line;
}

function AppendLine(text, time, isPost) {
  const log = $('MemChat');
  // A user who scrolled back to read stays there; at the end, the log follows the end.
  const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 4;
  log.append(MakeLine(text, time, isPost));
  if (atEnd) log.scrollTop = log.scrollHeight;
}

// Who came and who went since the list shown last, as lines of the log of their own.
function NoteMembers(members) {
  if (!Array.isArray(members) || !session) return;
  const before = new Set(session.members || []);
  const now = new Set(members);
  for (const name of members) {
    if (!before.has(name)) AppendNote(`→ ${name} входит в комнату`);
  }
  for (const name of before) {
    if (!now.has(name)) AppendNote(`← ${name} выходит из комнаты`);
  }
  session.members = members.slice();
}

function AppendNote(text) {
  AppendLine(text);
  $('MemChat').lastElementChild.classList.add('note');
}

function ShowMembers(members) {
  if (!Array.isArray(members)) return;
  NoteMembers(members);
  $('LbWho').replaceChildren(
      ...members.map((name) => {
        const item = document.createElement('li');
        item.textContent = String(name);
        return item;
      }));
  $('BtnNames').textContent = `Имена (${members.length})`;
}

function BtnNamesClick() {
  const open = $('GBNames').classList.toggle('open');
  $('BtnNames').setAttribute('aria-expanded', String(open));
}

function ShowNote(text) {
  $('ChatNote').textContent = text;
  $('ChatNote').hidden = text === '';
}

// The line keeps its place while empty, so the log does not jump when it comes and goes.
function UpdateChatStatus() {
  const s = session;
  $('ChatStatus').textContent = s && s.failingSince
      ? `Нет связи с сервером с ${SinceText(s.failingSince)}. ` +
        `Неотправленных сообщений: ${s.outbox.length}.`
      : '';
}

// ---- Polling ----

// One poll at a time, asked again the moment the last one returns.
async function PollLoop(s) {
  while (session === s) {
    let reply;
    try {
      reply = await Api('/api/poll', {token: s.token, after: s.after, epoch: s.epoch}, s.abort.signal);
    } catch {
      reply = null;
    }
    if (session !== s) return;
    if (reply && Ended(reply)) return EndSession(reply.body.message);
    if (!reply || reply.status !== 200) {
      await Failing(s);
      continue;
    }
    if (s.resuming) {
      s.resuming = false;
      ShowNote('');
    }
    Reached(s);
    TakePosts(s, reply.body);
    KeepSession(s);
  }
}

// The session is over: left, taken off the room, or its name taken while it was away.
function Ended(reply) {
  return reply.status === 401 || (reply.status === 409 && reply.body.error === 'taken-meanwhile');
}

function MarkFailing(s) {
  if (!s.failingSince) s.failingSince = new Date();
  UpdateChatStatus();
}

async function Failing(s) {
  MarkFailing(s);
  await Sleep(s.retryMs);
  s.retryMs = Math.min(s.retryMs * 2, kRetryMaxMs);
}

function Reached(s) {
  s.retryMs = kRetryFirstMs;
  if (s.failingSince) {
    s.failingSince = null;
    UpdateChatStatus();
  }
  SendOutbox(s);  // what waited for the connection goes out now
}

function TakePosts(s, reply) {
  // A restarted history numbers its posts from the start again; the server sent them from there.
  if (String(reply.epoch) !== s.epoch) {
    s.epoch = String(reply.epoch);
    s.after = 0;
  }
  let newest = null;
  let count = 0;
  for (const post of Array.isArray(reply.posts) ? reply.posts : []) {
    const seq = Number(post.seq);
    if (!(seq > s.after)) continue;  // shown already
    s.after = seq;
    const text = String(post.text);
    if (text === '' || text.startsWith('#')) continue;  // notes are not posts, as on the desktop
    AppendLine(text, post.time === undefined ? undefined : post.time, true);
    if (!text.startsWith(`${s.name}:>>`)) {
      newest = text;
      count++;
    }
  }
  ShowMembers(reply.members);
  if (newest !== null) Notify(newest, count);
}

// ---- Sending ----

// The characters Windows-1251 holds, as the browser's own decoder of it gives them: the
// server stores every other one as "?".
const kWindows1251 = (() => {
  const bytes = new Uint8Array(256);
  for (let i = 0; i < 256; i++) bytes[i] = i;
  return new Set(new TextDecoder('windows-1251').decode(bytes));
})();

function Unsendable(text) {
  return [...new Set([...text].filter((c) => !kWindows1251.has(c)))];
}

function BtnWriteClick() {
  const field = $('EtText');
  if (!session || field.value === '') return;
  // Text is never changed unseen: what would arrive as "?" is said first, and a second
  // «Написать» on the same text sends it so.
  const lost = Unsendable(field.value);
  if (lost.length > 0 && field.dataset.warned !== field.value) {
    field.dataset.warned = field.value;
    return ShowNote(`Знаки ${lost.join(' ')} придут как «?». Нажмите «Написать» ещё раз, ` +
                    'чтобы отправить так, или исправьте текст.');
  }
  delete field.dataset.warned;
  session.outbox.push({id: session.nextId++, text: field.value});
  KeepSession(session);
  field.value = '';
  ShowNote('');
  SendOutbox(session);
}

// Sends what waits, oldest first. The posts come back through the poll, like everybody's.
async function SendOutbox(s) {
  if (s.sending || s.failingSince) return;
  s.sending = true;
  try {
    while (session === s && s.outbox.length > 0) {
      let reply;
      try {
        reply = await Api('/api/post', {token: s.token, text: s.outbox[0].text, id: s.outbox[0].id});
      } catch {
        reply = null;
      }
      if (session !== s) return;
      if (reply && Ended(reply)) return EndSession(reply.body.message);
      // Kept for the poll to send once it gets through again.
      if (!reply || reply.status >= 500) return MarkFailing(s);
      const refused = s.outbox.shift().text;
      KeepSession(s);
      if (reply.status !== 200) {
        ShowNote(reply.body.message || '');
        // A message the server cannot take (too long) goes back into an empty field to be
        // shortened, never lost or cut.
        const field = $('EtText');
        if (reply.status === 413 && field.value === '') field.value = refused;
      }
    }
  } finally {
    s.sending = false;
    if (session === s) UpdateChatStatus();
  }
}

async function BtnKickClick() {
  const s = session;
  const name = $('EdKick').value;
  if (!s || !s.moderator || name === '') return;
  $('EdKick').value = '';
  $('KickStatus').textContent = '';
  let reply;
  try {
    reply = await Api('/api/kick', {token: s.token, name});
  } catch {
    $('KickStatus').textContent = UnreachableText();
    return;
  }
  if (session !== s) return;
  if (Ended(reply)) return EndSession(reply.body.message);
  // What came of it either way, beside the box: the name taken off, or why not.
  $('KickStatus').textContent = reply.body.message || '';
}

function BtnLeaveClick() {
  const s = session;
  if (!s) return;
  EndSession('');
  // Unanswered, the server frees the name of the silent session itself a minute later.
  Api('/api/leave', {token: s.token}).catch(() => {});
}

// ---- Attention while the tab is hidden ----

function Notify(text, count) {
  if (!document.hidden) return;
  unread += count;
  document.title = `(${unread}) ${kTitle}`;
  try {
    if (!('Notification' in window) || Notification.permission !== 'granted') return;
    const note = new Notification(kTitle, {body: text, tag: 'zorim', icon: '/icon.svg'});
    note.addEventListener('click', () => {
      window.focus();
      note.close();
    });
  } catch {
    // Some phones show notifications only through a service worker: the title still counts.
  }
}

function ClearUnread() {
  unread = 0;
  document.title = kTitle;
}

// ---- Wiring ----

function OnEnter(id, action) {
  $(id).addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    action();
  });
}

function Start() {
  $('GroupBox1').addEventListener('submit', (event) => event.preventDefault());
  $('BtnEnter').addEventListener('click', BtnEnterClick);
  for (const id of ['EtName', 'EdPasswd', 'CBNameChat']) OnEnter(id, BtnEnterClick);
  $('BtnWrite').addEventListener('click', BtnWriteClick);
  OnEnter('EtText', BtnWriteClick);
  $('BtnKick').addEventListener('click', BtnKickClick);
  OnEnter('EdKick', BtnKickClick);
  $('BtnLeave').addEventListener('click', BtnLeaveClick);
  $('BtnNames').addEventListener('click', BtnNamesClick);

  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) ClearUnread();
  });
  // The page going away may be a closed tab or a reload, which it cannot tell apart: the
  // server is told it goes (a beacon still goes out while the page goes away), and frees the
  // name in a few seconds unless the page, reloaded, asks again. The session stays kept.
  window.addEventListener('pagehide', () => {
    if (!session) return;
    KeepSession(session);
    navigator.sendBeacon('/api/leave', JSON.stringify({token: session.token, going: true}));
    session.abort.abort();
    session = null;
  });
  // Back from the browser's page cache: the session goes on where it stood.
  window.addEventListener('pageshow', (event) => {
    if (event.persisted && !session) Resume();
  });

  $('EtName').value = Recall(kStoredName);
  Resume();
}

// The session this tab had goes on, or the login is shown.
function Resume() {
  const saved = RecallSession();
  if (saved) return EnterChat(saved, true);
  ShowLogin('');
  LoadRooms();
}

Start();
