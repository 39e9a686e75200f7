#!/usr/bin/python3
"""browser_test.py: the web page in a real browser against a real zorimserv.

Usage: /usr/bin/python3 browser_test.py ZORIMSERV ZORIMADM

Makes a room in a temporary folder, starts the server there, drives headless Chromium and
plays the desktop side with raw lines on port 6991, in three rounds: at http://127.0.0.1:6992/;
over HTTPS from zorimserv itself, at https://zorim.test:6992/; and through nginx with the
example configuration of packaging/nginx/ (TLS on a free local port, zorimserv behind it over
plain HTTP). zorim.test is 127.0.0.1 for the browser alone; the certificate is made by the
openssl command line for the run, and the browser is told its key. Prints one line per
case; exits 0 when all pass, 1 otherwise.
"""

import base64
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

HOST = "127.0.0.1"
CHAT_PORT = 6991
WEB_PORT = 6992
URL = f"http://{HOST}:{WEB_PORT}/"  # the round's address of the page
# A name of the server's (zorimserv --web-host) that the browser alone resolves, to
# 127.0.0.1: a page at http:// under a name is not a secure context, as at a LAN address.
TEST_NAME = "zorim.test"
NGINX_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "..", "..", "..", "packaging", "nginx", "zorim.conf")
ROOM = "Office"
OTHER_ROOM = "Kitchen"  # a second room, so that choosing Office is a real choice
USER = "webuser"
DESK = "desk"
MODERATOR_PASSWORD = "m0der8tr"
TIME_PREFIX = re.compile(r"^\d\d:\d\d ")

# Runs in every page before the page's own script. Windows-1251 has no right-to-left override,
# so no post can carry one to the page: the test marks posts instead, and the page's fetch
# swaps the mark for U+202E as poll replies arrive. Notifications the page raises are written
# down for the test to read.
RLO_MARK = "[RLO]"
PAGE_SETUP_SCRIPT = r"""
(() => {
  window.notified = [];
  if (window.Notification) {
    window.Notification = class extends window.Notification {
      constructor(title, options) {
        super(title, options);
        window.notified.push(options && options.body);
      }
    };
  }
  const realFetch = window.fetch;
  window.fetch = async function (input, init) {
    const response = await realFetch.apply(this, arguments);
    const url = String(input instanceof Request ? input.url : input);
    if (!url.endsWith('/api/poll') || !response.ok) return response;
    const body = (await response.text()).split('[RLO]').join('\\u202e');
    return new Response(body, {status: response.status, headers: response.headers});
  };
})();
"""


class Failure(Exception):
    pass


# ---- The desktop side: one line per connection, Windows-1251, CR LF ----

def ask(line, timeout=5.0):
    with socket.create_connection((HOST, CHAT_PORT), timeout=timeout) as conn:
        conn.sendall(line.encode("cp1251") + b"\r\n")
        reply = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return reply
            reply += chunk


def desk_join(name):
    """The first reply line: b"Y", b"YP" or b"N"."""
    return ask(f"+{ROOM}.nms+{ROOM}.dlg+{name}++").split(b"\r\n")[0]


def desk_post(name, text):
    ask(f"{ROOM}.nms+{ROOM}.dlg+{name}:>> {text}")


def desk_leave(name):
    ask(f"-{ROOM}.nms+{ROOM}.dlg+{name}+")


def last_message():
    return ask(f"?{ROOM}.nms+{ROOM}.dlg+").rstrip(b"\r\n")


# ---- Waiting, always bounded ----

def wait_for(what, check, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"{what}: not within {timeout} s")
        time.sleep(step)


def port_answers(port):
    try:
        with socket.create_connection((HOST, port), timeout=0.5):
            return True
    except OSError:
        return False


# ---- The page ----

class Page:
    def __init__(self, driver):
        self.d = driver

    def el(self, element_id):
        return self.d.find_element(By.ID, element_id)

    def shown(self, element_id):
        return self.el(element_id).is_displayed()

    def rendered_lines(self, element_id):
        """The element's text as the user sees it, one entry per line."""
        return [line for line in self.d.execute_script(
            "return document.getElementById(arguments[0]).innerText;", element_id).split("\n")
            if line.strip()]

    def log_lines(self):
        return self.rendered_lines("MemChat")

    def posts(self):
        """The log's lines as (time, sender, text): the sender None for a line without one."""
        return self.d.execute_script("""
          return [...document.querySelectorAll('#MemChat .line')].map((line) => {
            const part = (name) => {
              const e = line.querySelector('.' + name);
              return e ? e.textContent : null;
            };
            return [part('time'), part('sender'), part('text')];
          });""")

    def lines_with(self, text):
        """The log's lines that end with TEXT, each as "TIME NAME:>> TEXT" (the post as its
        sender wrote it, which the page shows with the name apart)."""
        lines = [f"{time} {body if sender is None else f'{sender}:>> {body}'}"
                 for time, sender, body in self.posts()]
        return [line for line in lines if line.endswith(text)]

    def members(self):
        return self.rendered_lines("LbWho")

    def rooms(self):
        return self.d.execute_script(
            "return [...document.getElementById('CBNameChat').options].map(o => o.text);")

    def open_and_try_log_in(self, name):
        self.d.get(URL)
        wait_for("the room list filled from the server", lambda: ROOM in self.rooms(), 5)
        Select(self.el("CBNameChat")).select_by_visible_text(ROOM)
        self.el("EtName").clear()
        self.el("EtName").send_keys(name)
        self.el("BtnEnter").click()

    def open_and_log_in(self, name):
        self.open_and_try_log_in(name)
        self.wait_in_room(f"the room screen after logging in as {name}")

    def wait_in_room(self, what):
        try:
            wait_for(what, lambda: self.shown("MemChat") and not self.shown("BtnEnter"), 5)
        except Failure as failure:
            raise Failure(f"{failure}; Status says {self.el('Status').text!r}") from None

    def expect_in_room(self):
        if not self.shown("MemChat"):
            raise Failure("the page is not in the room (an earlier case failed)")

    def expect_shown_once(self, text):
        found = self.lines_with(text)
        if len(found) != 1:
            raise Failure(f"{text!r} is in the log {len(found)} times: {found}")
        if not TIME_PREFIX.match(found[0]):
            raise Failure(f"the line has no HH:mm time before it: {found[0]!r}")

    def reads_left_to_right(self, element_id, text):
        """Whether TEXT, found in one text node inside the element, is laid out left to right
        (its first character left of its last); None when it is not there."""
        return self.d.execute_script(r"""
          const [id, text] = arguments;
          const walker = document.createTreeWalker(document.getElementById(id), NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const at = node.data.indexOf(text);
            if (at < 0) continue;
            const x = (i) => {
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              return range.getBoundingClientRect().left;
            };
            return x(at) < x(at + text.length - 1);
          }
          return null;
        """, element_id, text)

    def no_alert(self):
        try:
            alert = self.d.switch_to.alert
        except NoAlertPresentException:
            return
        message = alert.text
        alert.dismiss()
        raise Failure(f"a script ran from a post: alert({message!r})")


def nonce():
    return uuid.uuid4().hex[:8]


# ---- Cases ----

def case_login(page):
    """Logging in from the page: the room list comes from the server, Enter logs in."""
    page.d.get(URL)
    rooms = wait_for("the room list filled from GET /api/rooms", lambda: page.rooms(), 5)
    if ROOM not in rooms or OTHER_ROOM not in rooms:
        raise Failure(f"the room list is {rooms}, wanted {ROOM} and {OTHER_ROOM} in it")
    Select(page.el("CBNameChat")).select_by_visible_text(ROOM)
    page.el("EtName").clear()
    page.el("EtName").send_keys(USER + Keys.ENTER)
    page.wait_in_room("the room screen after Enter in the name field")
    info = page.el("RoomInfo").text
    if ROOM not in info or USER not in info:
        raise Failure(f"RoomInfo says {info!r}, wanted the room and the name")
    lines = page.log_lines()
    if not lines or not lines[0].endswith(f"— комната «{ROOM}» —"):
        raise Failure(f"the log does not start with the room line: {lines}")
    if USER not in page.members():
        raise Failure(f"LbWho lists {page.members()}, not {USER}")
    if page.shown("BtnKick") or page.shown("EdKick"):
        raise Failure("a member without the password is offered Выкинуть")
    reply = desk_join(USER)
    if reply != b"N":
        raise Failure(f"a desktop join of {USER} got {reply!r}: the page's join was not made")


def case_sender_apart_from_text(page):
    """A post shows its sender's name apart from its text, styled; the user's own name in
    a style of its own; a line not in the desktop's shape shows whole."""
    page.expect_in_room()
    text = f"a: b:>> c {nonce()}"
    desk_post(DESK, text)
    wait_for("the post in MemChat", lambda: page.lines_with(f"{DESK}:>> {text}"), 2)
    odd = f"no sender here {nonce()}"
    ask(f"{ROOM}.nms+{ROOM}.dlg+{odd}")
    wait_for("the line without a sender", lambda: page.lines_with(odd), 2)
    page.el("EtText").send_keys(f"mine {nonce()}" + Keys.ENTER)
    wait_for("the user's own post", lambda: [p for p in page.posts() if p[1] == USER], 3)
    styles = page.d.execute_script("""
      const lines = [...document.querySelectorAll('#MemChat .line')];
      const style = (line) => {
        const sender = line.querySelector('.sender');
        const text = line.querySelector('.text');
        return sender && [getComputedStyle(sender).fontWeight, getComputedStyle(sender).color,
                          getComputedStyle(text).fontWeight, line.textContent];
      };
      const last = (test) => lines.filter(test).pop();
      return {
        other: style(last((l) => l.textContent.includes(arguments[0]))),
        own: style(last((l) => l.classList.contains('own'))),
        odd: last((l) => l.textContent.includes(arguments[1])).querySelector('.sender'),
      };""", text, odd)
    other, own = styles["other"], styles["own"]
    if not other or int(other[0]) < 600 or int(other[2]) >= 600:
        raise Failure(f"the sender is not set apart from the text in bold: {other}")
    if f"{DESK}: {text}" not in other[3]:
        raise Failure(f"the post reads {other[3]!r}, wanted the name, a colon and the text")
    if not own or own[1] == other[1]:
        raise Failure(f"the user's own name is not in a colour of its own: {own} {other}")
    if styles["odd"] is not None:
        raise Failure("a line not in the shape NAME:>> TEXT got a sender")


def case_desktop_post_shows(page):
    """A post made over 6991 shows in MemChat within a second, once, with its time."""
    page.expect_in_room()
    if desk_join(DESK) != b"Y":
        raise Failure(f"the desktop could not join as {DESK}")
    first = f"hello {nonce()}"
    desk_post(DESK, first)
    wait_for("the desktop's post in MemChat", lambda: page.lines_with(f"{DESK}:>> {first}"), 1.0)
    wait_for(f"{DESK} in LbWho", lambda: DESK in page.members(), 2)
    second = f"and again {nonce()}"
    desk_post(DESK, second)
    wait_for("the second post in MemChat", lambda: page.lines_with(f"{DESK}:>> {second}"), 1.0)
    page.expect_shown_once(f"{DESK}:>> {first}")
    page.expect_shown_once(f"{DESK}:>> {second}")


def case_page_post_reads_back(page):
    """A post from the page (EtText + Enter) is the room's last message, in Windows-1251."""
    page.expect_in_room()
    text = f"привет {nonce()}"
    page.el("EtText").send_keys(text + Keys.ENTER)
    wanted = f"{USER}:>> {text}".encode("cp1251")
    got = []

    def stored():
        got[:] = [last_message()]
        return got[0] == wanted
    try:
        wait_for("the page's post as the room's last message", stored, 3)
    except Failure as failure:
        raise Failure(f"{failure}; last message {got[0]!r}, wanted {wanted!r}") from None
    if page.el("EtText").get_attribute("value") != "":
        raise Failure("EtText still holds the text after sending")
    wait_for("the page's own post back through the poll",
             lambda: page.lines_with(f"{USER}:>> {text}"), 2)
    marker = f"after {nonce()}"
    desk_post(DESK, marker)
    wait_for("a later post", lambda: page.lines_with(marker), 2)
    page.expect_shown_once(f"{USER}:>> {text}")


def case_too_long_message_kept(page):
    """A message longer than a post is refused with its length, and stays in EtText."""
    page.expect_in_room()
    before = last_message()
    text = "x" * 17000
    page.d.execute_script("document.getElementById('EtText').value = arguments[0];", text)
    page.el("BtnWrite").click()
    wait_for("the text back in EtText after the refusal",
             lambda: page.el("EtText").get_attribute("value") == text, 3)
    if "17000" not in page.el("ChatNote").text:
        raise Failure("the refusal does not say the message's length")
    if last_message() != before:
        raise Failure("a message too long changed the room")
    page.el("EtText").clear()


def case_unsendable_characters_said_first(page):
    """Characters Windows-1251 lacks are named before sending; a second click sends anyway."""
    page.expect_in_room()
    before = last_message()
    text = f"обед {nonce()[:4]} \U0001F600 日"
    page.d.execute_script("document.getElementById('EtText').value = arguments[0];", text)
    page.el("BtnWrite").click()
    wait_for("the note naming what would arrive as ?",
             lambda: "\U0001F600" in page.el("ChatNote").text and "日" in page.el("ChatNote").text, 3)
    if page.el("EtText").get_attribute("value") != text:
        raise Failure("the text left the field before the user agreed")
    if last_message() != before:
        raise Failure("the text was sent before the user agreed")
    page.el("BtnWrite").click()
    wanted = f"{USER}:>> {text.replace(chr(0x1F600), '?').replace('日', '?')}".encode("cp1251")
    wait_for("the text sent on the second click, with ? for what Windows-1251 lacks",
             lambda: last_message() == wanted, 3)


def case_hostile_posts_stay_text(page):
    """Markup and a right-to-left override in posts and names are shown as text."""
    page.expect_in_room()
    tag = nonce()
    markup = f"<img src=x onerror=alert(1)> {tag}"
    desk_post(DESK, markup)
    wait_for("the markup post in MemChat", lambda: page.lines_with(tag), 2)
    page.no_alert()
    images = page.d.execute_script("return document.getElementsByTagName('img').length;")
    if images:
        raise Failure(f"{images} <img> element(s) in the document after the markup post")
    page.expect_shown_once(f"{DESK}:>> {markup}")
    # The sender's name, shown apart, is text as well.
    named = "<b onmouseover=alert(2)>boss</b>"
    said = f"from a tag {nonce()}"
    desk_post(named, said)
    wait_for("the post of a name with markup", lambda: page.lines_with(said), 2)
    page.no_alert()
    shown = [post for post in page.posts() if post[2] == said]
    if len(shown) != 1 or shown[0][1] != named:
        raise Failure(f"the name with markup is not shown as its text: {shown}")
    if page.d.execute_script("return document.querySelectorAll('#MemChat b').length;"):
        raise Failure("a <b> element in the log after a post from a name with markup")

    # A name joined after the one with the override: the override must not reach it.
    mallory, trail = f"{RLO_MARK}mallory", f"trail{nonce()[:4]}"
    for name in (mallory, trail):
        if desk_join(name) != b"Y":
            raise Failure(f"the desktop could not join as {name}")
    try:
        turned = f"{RLO_MARK}exe.txt {nonce()}"
        desk_post(DESK, turned)
        shown_turned = f"{DESK}:>> {turned.replace(RLO_MARK, chr(0x202E))}"
        wait_for("the post with U+202E in MemChat", lambda: page.lines_with(shown_turned), 2)
        page.no_alert()
        wait_for("the name with U+202E in LbWho",
                 lambda: {chr(0x202E) + "mallory", trail} <= set(page.members()), 2)
        if page.reads_left_to_right("LbWho", trail) is not True:
            raise Failure(f"the name {trail!r} in LbWho is laid out right to left "
                          f"(the override in the name before it reached it)")
    finally:
        desk_leave(mallory)
        desk_leave(trail)


def case_hidden_tab_counts_posts(page):
    """While the tab is hidden, posts of others count in the title and raise notifications;
    the user's own do not. The count goes when the tab is seen again."""
    page.expect_in_room()
    d = page.d
    d.minimize_window()
    try:
        wait_for("document.hidden after minimizing", lambda: d.execute_script(
            "return document.hidden;"), 2)
        own, first, second = (f"{word} {nonce()}" for word in ("own", "first", "second"))
        desk_post(USER, own)
        desk_post(DESK, first)
        desk_post(DESK, second)
        wait_for("the posts in MemChat", lambda: page.lines_with(f"{DESK}:>> {second}"), 2)
        if d.title != "(2) ZORIM":
            raise Failure(f"the title is {d.title!r}, wanted '(2) ZORIM' (two posts of others)")
        notified = d.execute_script("return window.notified;")
        if f"{DESK}:>> {second}" not in notified:
            raise Failure(f"no notification for the newest post; notified: {notified}")
        if any(own in (body or "") for body in notified):
            raise Failure(f"the user's own post raised a notification: {notified}")
    finally:
        d.set_window_rect(0, 0, 1200, 900)
    wait_for("the title without a count once the tab is seen", lambda: d.title == "ZORIM", 2)


def case_leave_frees_name(page):
    """Выйти returns to the login screen and the server frees the name."""
    page.expect_in_room()
    page.el("BtnLeave").click()
    wait_for("the login screen after Выйти",
             lambda: page.shown("BtnEnter") and not page.shown("MemChat"), 3)
    wait_for(f"a desktop join of {USER} accepted after Выйти",
             lambda: desk_join(USER).startswith(b"Y"), 3, step=0.2)
    desk_leave(USER)


def case_remembers_name_and_room(page):
    """A new visit offers the name and room of the last login."""
    page.d.get(URL)
    wait_for("the room list", lambda: ROOM in page.rooms(), 5)
    name = page.el("EtName").get_attribute("value")
    room = Select(page.el("CBNameChat")).first_selected_option.text
    if (name, room) != (USER, ROOM):
        raise Failure(f"the page offers {name!r} in {room!r}, wanted {USER!r} in {ROOM!r}")


def case_taken_name_refused(page):
    """A name a desktop holds is refused, and Status says so."""
    taken = f"taken{nonce()[:4]}"
    if desk_join(taken) != b"Y":
        raise Failure(f"the desktop could not join as {taken}")
    try:
        page.open_and_try_log_in(taken)
        status = wait_for("a message in Status", lambda: page.el("Status").text, 3)
        if taken not in status or "занят" not in status:
            raise Failure(f"Status says {status!r}, wanted the name and that it is taken")
        if page.shown("MemChat"):
            raise Failure("the page entered the room with a taken name")
    finally:
        desk_leave(taken)


def case_closing_tab_leaves(page):
    """Closing a tab that is in the room frees its name within a few seconds."""
    d = page.d
    first = d.current_window_handle
    name = f"tab{nonce()[:4]}"
    d.switch_to.new_window("window")
    try:
        Page(d).open_and_log_in(name)
        if desk_join(name) != b"N":
            raise Failure(f"the second tab's name {name} was not held by the server")
    finally:
        d.close()
        d.switch_to.window(first)
    # A closed tab cannot be told from a reload: the name is freed a few seconds later.
    wait_for(f"a desktop join of {name} accepted after the tab closed",
             lambda: desk_join(name).startswith(b"Y"), 10, step=0.2)
    desk_leave(name)


def case_reload_resumes(page):
    """A reload goes on in the room under the same name, with no login."""
    page.expect_in_room()
    page.d.refresh()
    page.wait_in_room("the room screen again after a reload")
    time.sleep(6)  # past the few seconds a page that went away keeps its name
    if desk_join(USER) != b"N":
        raise Failure(f"{USER}'s name was freed by the reload")
    text = f"after reload {nonce()}"
    desk_post(DESK, text)
    wait_for("a desktop's post shown after the reload",
             lambda: page.lines_with(f"{DESK}:>> {text}"), 5)
    page.expect_shown_once(f"{DESK}:>> {text}")


def case_restart_resumes(page):
    """The server killed and started again: the page goes on, and what was typed meanwhile is
    posted once."""
    page.expect_in_room()
    text = f"typed while down {nonce()}"
    SERVER.kill()
    page.el("EtText").send_keys(text + Keys.ENTER)
    wait_for("the page saying the server is away", lambda: page.el("ChatStatus").text, 5)
    SERVER.start()
    wait_for("the message typed during the outage stored",
             lambda: last_message() == f"{USER}:>> {text}".encode("cp1251"), 10)
    wait_for("the message shown", lambda: page.lines_with(f"{USER}:>> {text}"), 5)
    page.expect_shown_once(f"{USER}:>> {text}")
    if desk_join(USER) != b"N":
        raise Failure(f"{USER}'s name is not held after the restart")
    if page.shown("BtnEnter"):
        raise Failure("the page went back to the login after the restart")


def case_moderator_kicks(page):
    """The moderator password brings Выкинуть, and it frees the name it is given."""
    victim = f"victim{nonce()[:4]}"
    page.d.get(URL)
    wait_for("the room list", lambda: ROOM in page.rooms(), 5)
    Select(page.el("CBNameChat")).select_by_visible_text(ROOM)
    page.el("EtName").clear()
    page.el("EtName").send_keys(f"boss{nonce()[:4]}")
    page.el("EdPasswd").send_keys(MODERATOR_PASSWORD + Keys.ENTER)
    page.wait_in_room("the room screen for the moderator")
    try:
        if not (page.shown("EdKick") and page.shown("BtnKick")):
            raise Failure("the moderator is not offered EdKick and Выкинуть")
        if desk_join(victim) != b"Y":
            raise Failure(f"the desktop could not join as {victim}")
        page.el("EdKick").send_keys(victim)
        page.el("BtnKick").click()
        wait_for("the kick's result beside the box",
                 lambda: f"«{victim}» удалён из комнаты" in page.el("KickStatus").text, 3)
        wait_for(f"a desktop join of {victim} accepted after Выкинуть",
                 lambda: desk_join(victim).startswith(b"Y"), 3, step=0.2)
        desk_leave(victim)
        page.el("EdKick").send_keys(victim + Keys.ENTER)
        wait_for("a kick of a name not in the room said so",
                 lambda: f"«{victim}» нет в этой комнате" in page.el("KickStatus").text, 3)
    finally:
        if page.shown("BtnLeave"):
            page.el("BtnLeave").click()


def case_earlier_posts(page):
    """Entering a room shows its last 50 posts once, with the times they were written, above
    the line where the user came in; «Показать раньше» goes back to the start; a reload shows
    them once again."""
    for i in range(1, 61):
        ask(f"{OTHER_ROOM}.nms+{OTHER_ROOM}.dlg+{DESK}:>> early {i}")
    name = f"early{nonce()[:4]}"
    page.d.get(URL)
    wait_for("the room list", lambda: OTHER_ROOM in page.rooms(), 5)
    Select(page.el("CBNameChat")).select_by_visible_text(OTHER_ROOM)
    page.el("EtName").clear()
    page.el("EtName").send_keys(name + Keys.ENTER)
    page.wait_in_room(f"the room screen of {OTHER_ROOM}")

    def earlier():
        return page.d.execute_script(
            "return [...document.querySelectorAll('#MemChat .line.earlier')]"
            ".map(e => e.querySelector('.sender').textContent + ':>> ' +"
            " e.querySelector('.text').textContent);")

    def expect_earlier(first, what):
        wanted = [f"{DESK}:>> early {i}" for i in range(first, 61)]
        wait_for(what, lambda: earlier() == wanted, 5)

    try:
        expect_earlier(11, "the last 50 posts above the line where the user came in")
        order = page.log_lines()
        came_in = [i for i, line in enumerate(order) if line.endswith("— вы вошли —")]
        last = [i for i, line in enumerate(order) if line.endswith("early 60")]
        if len(came_in) != 1 or len(last) != 1 or last[0] > came_in[0]:
            raise Failure(f"the earlier posts are not once above «— вы вошли —»: {order[-5:]}")
        if not TIME_PREFIX.match(page.lines_with("early 60")[0]):
            raise Failure(f"an earlier post without its time: {page.lines_with('early 60')}")
        page.el("BtnEarlier").click()
        expect_earlier(1, "all 60 after «Показать раньше»")
        wait_for("«Показать раньше» gone at the start", lambda: not page.shown("BtnEarlier"), 3)
        page.d.refresh()
        page.wait_in_room("the room screen after a reload")
        expect_earlier(11, "the last 50 once again after a reload")
    finally:
        if page.shown("BtnLeave"):
            page.el("BtnLeave").click()


RECTS_SCRIPT = """
  const rects = {};
  for (const id of arguments[0]) {
    const e = document.getElementById(id);
    const r = e && e.getBoundingClientRect();
    rects[id] = r && r.height > 0 ? {top: r.top, bottom: r.bottom, left: r.left, right: r.right}
                                  : null;
  }
  rects.viewport = {bottom: window.innerHeight, right: window.innerWidth};
  return rects;
"""


def rects(page, *ids):
    """Where the elements are on the screen; None for one not shown."""
    found = page.d.execute_script(RECTS_SCRIPT, list(ids))
    missing = [i for i in ids if not found[i]]
    if missing:
        raise Failure(f"not shown: {missing}")
    return found


def above(r, upper, lower):
    return r[upper]["bottom"] <= r[lower]["top"] + 1


def phone(page, on):
    if on:
        page.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 760, "deviceScaleFactor": 2,
                                "mobile": True})
    else:
        page.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_room_layout(page, width):
    r = rects(page, "RoomInfo", "BtnLeave", "GBKick", "LbKick", "EdKick", "BtnKick", "MemChat",
              "EtText", "BtnWrite")
    if not (above(r, "GBKick", "MemChat") and above(r, "MemChat", "EtText")):
        raise Failure(f"at {width}: not the kick box, the log, then the message field: {r}")
    if r["viewport"]["bottom"] - r["EtText"]["bottom"] > 40:
        raise Failure(f"at {width}: the message field is not at the bottom: {r}")
    if r["MemChat"]["bottom"] - r["MemChat"]["top"] < 200:
        raise Failure(f"at {width}: the log is squeezed: {r}")
    if r["BtnWrite"]["right"] > r["viewport"]["right"] or r["BtnKick"]["right"] > r["viewport"]["right"]:
        raise Failure(f"at {width}: a button goes past the screen's edge: {r}")
    label = page.el("LbKick").text
    if label != "Выкинуть из комнаты:":
        raise Failure(f"at {width}: the kick box is labelled {label!r}")


def case_layout(page):
    """The login: a heading and a word on the page, then name, room and the moderator's
    password, and who makes rooms instead of «Создать новый». The room, at a phone's width
    and a desktop's: the moderator's box, labelled, above the log, and the message field
    at the bottom under it; on the phone the names behind a button."""
    phone(page, True)
    try:
        page.d.get(URL)
        wait_for("the room list", lambda: ROOM in page.rooms(), 5)
        r = rects(page, "LbTitle", "LbAbout", "LbName", "EtName", "LbChatName", "CBNameChat",
                  "LbPasswd", "EdPasswd", "BtnEnter", "LbRooms")
        order = ["LbTitle", "LbAbout", "LbName", "EtName", "LbChatName", "CBNameChat",
                 "LbPasswd", "EdPasswd", "BtnEnter", "LbRooms"]
        wrong = [(a, b) for a, b in zip(order, order[1:]) if not above(r, a, b)]
        if wrong:
            raise Failure(f"the login's controls are out of order at a phone's width: {wrong}")
        if page.d.find_elements(By.ID, "BtnCreate"):
            raise Failure("the login still offers «Создать новый»")
        if "zorimadm" not in page.el("LbRooms").text:
            raise Failure(f"the login does not say who makes rooms: {page.el('LbRooms').text!r}")
        Select(page.el("CBNameChat")).select_by_visible_text(ROOM)
        page.el("EtName").clear()
        page.el("EtName").send_keys(f"mod{nonce()[:4]}")
        page.el("EdPasswd").send_keys(MODERATOR_PASSWORD + Keys.ENTER)
        page.wait_in_room("the room screen on a phone")
        for _ in range(30):
            desk_post(DESK, f"filler {nonce()}")
        check_room_layout(page, "a phone's width")
        if page.shown("LbWho") or not page.shown("BtnNames"):
            raise Failure("on a phone the names are not behind their button")
        page.el("BtnNames").click()
        if not page.shown("LbWho"):
            raise Failure("«Имена» does not show the names")
    finally:
        phone(page, False)
    try:
        check_room_layout(page, "a desktop's width")
        r = rects(page, "GBNames", "MemChat")
        if r["GBNames"]["right"] > r["MemChat"]["left"]:
            raise Failure(f"on a desktop the names are not beside the log: {r}")
    finally:
        page.el("BtnLeave").click()


def query_notification_permission(page):
    return page.d.execute_async_script("""
      const done = arguments[arguments.length - 1];
      navigator.permissions.query({name: 'notifications'})
          .then((status) => done(status.state), (error) => done(String(error)));""")


def request_notification_permission(page):
    return page.d.execute_async_script("""
      const done = arguments[arguments.length - 1];
      Notification.requestPermission().then(done, (error) => done(String(error)));""")


def case_secure_context_and_notifications(page):
    """Over HTTPS under a name the page is a secure context: the notification permission can
    be asked for, and once the user grants it the page may notify."""
    page.d.get(URL)
    wait_for("the room list", lambda: ROOM in page.rooms(), 5)
    if page.d.execute_script("return window.isSecureContext;") is not True:
        raise Failure(f"{URL} is not a secure context")
    state = query_notification_permission(page)
    if state != "prompt":
        raise Failure(f"the notification permission is {state!r}, wanted 'prompt' (to be asked)")
    page.d.execute_cdp_cmd("Browser.grantPermissions",
                           {"origin": URL.rstrip("/"), "permissions": ["notifications"]})
    answer = request_notification_permission(page)
    if answer != "granted":
        raise Failure(f"asking for notifications gave {answer!r} after the user granted them")


def case_plain_http_under_a_name_is_insecure(page):
    """At http:// under a name (as at a LAN address) the page works but is no secure context,
    and the browser refuses notifications without asking: what HTTPS is for."""
    url = f"http://{TEST_NAME}:{WEB_PORT}/"
    page.d.get(url)
    wait_for(f"the room list at {url}", lambda: ROOM in page.rooms(), 5)
    if page.d.execute_script("return window.isSecureContext;") is not False:
        raise Failure(f"{url} is a secure context")
    answer = request_notification_permission(page)
    if answer != "denied":
        raise Failure(f"asking for notifications at {url} gave {answer!r}, wanted 'denied'")


CASES = [
    case_login,
    case_desktop_post_shows,
    case_page_post_reads_back,
    case_sender_apart_from_text,
    case_too_long_message_kept,
    case_unsendable_characters_said_first,
    case_hostile_posts_stay_text,
    case_hidden_tab_counts_posts,
    case_reload_resumes,
    case_restart_resumes,
    case_leave_frees_name,
    case_remembers_name_and_room,
    case_taken_name_refused,
    case_closing_tab_leaves,
    case_moderator_kicks,
    case_earlier_posts,
    case_layout,
    case_plain_http_under_a_name_is_insecure,
]

def case_http_address_goes_to_https(page):
    """An http:// address of the HTTPS port brings the browser to the page over HTTPS."""
    page.d.get(URL.replace("https://", "http://"))
    wait_for("the page over HTTPS", lambda: page.d.current_url == URL, 5)
    wait_for("the room list", lambda: ROOM in page.rooms(), 5)


# Over HTTPS, from zorimserv itself and through nginx: the page's main road.
SECURE_CASES = [
    case_secure_context_and_notifications,
    case_login,
    case_desktop_post_shows,
    case_page_post_reads_back,
    case_leave_frees_name,
    case_moderator_kicks,
]


# ---- Setting up ----

class Server:
    """The zorimserv of the test, which a case may kill (SIGKILL) and start again."""

    def __init__(self, serv, work):
        self.serv, self.work, self.proc, self.args = serv, work, None, []

    def start(self, args=None):
        if args is not None:
            self.args = args
        self.proc = launch_server(self.serv, self.work, self.args)

    def stop(self):
        stop_server(self.proc)
        wait_for("ports 6991 and 6992 closed",
                 lambda: not port_answers(CHAT_PORT) and not port_answers(WEB_PORT), 5)

    def kill(self):
        self.proc.kill()
        self.proc.wait(5)
        wait_for("ports 6991 and 6992 closed",
                 lambda: not port_answers(CHAT_PORT) and not port_answers(WEB_PORT), 5)


SERVER = None


def start_server(serv, adm, work):
    for port in (CHAT_PORT, WEB_PORT):
        if port_answers(port):
            raise Failure(f"port {port} is held by another program; stop it and run again")
    subprocess.run([adm, "init", ROOM, OTHER_ROOM], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([adm, "passwd"], cwd=work, check=True, input=f"{MODERATOR_PASSWORD}\n".encode(),
                   stdout=subprocess.DEVNULL)
    server = Server(serv, work)
    server.start(["--web-host", TEST_NAME])
    return server


def launch_server(serv, work, args):
    with open(os.path.join(work, "server.err"), "ab") as err:
        server = subprocess.Popen([serv] + args, cwd=work, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=err)
    try:
        for port in (CHAT_PORT, WEB_PORT):
            def up():
                if server.poll() is not None:
                    raise Failure(f"zorimserv stopped with status {server.returncode}: "
                                  f"{read_text(os.path.join(work, 'server.err'))}")
                return port_answers(port)
            wait_for(f"zorimserv taking connections on port {port}", up, 10)
    except BaseException:
        stop_server(server)
        raise
    return server


def stop_server(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(5)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").strip()


# ---- HTTPS: the test's certificate, and nginx in front ----

def make_certificate(work):
    """A self-signed certificate for zorim.test and 127.0.0.1, and its key's fingerprint as
    Chromium takes it (the SHA-256 of its public key, in base64)."""
    cert, key = os.path.join(work, "web.crt"), os.path.join(work, "web.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-keyout", key,
                    "-out", cert, "-subj", f"/CN={TEST_NAME}", "-addext",
                    f"subjectAltName=DNS:{TEST_NAME},IP:{HOST}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                            capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                         check=True, capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return cert, key, base64.b64encode(digest).decode()


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def start_nginx(work, cert, key):
    """nginx with the example site of packaging/nginx/ as it ships, but for its addresses and
    files: TLS on a free local port, and plain HTTP on another. Gives (process, TLS port,
    HTTP port)."""
    with open(NGINX_CONFIG, encoding="utf-8") as f:
        site = f.read()
    timeout = re.search(r"^\s*proxy_read_timeout (\d+)s;", site, re.M)
    if "proxy_buffering off;" not in site or not timeout or int(timeout.group(1)) <= 25:
        raise Failure("the example holds no 'proxy_buffering off' and read timeout above 25 s")
    tls_port, http_port = free_port(), free_port()
    for old, new in ((r"listen 443 ssl;", f"listen {HOST}:{tls_port} ssl;"),
                     (r"listen 80;", f"listen {HOST}:{http_port};"),
                     (r"ssl_certificate     \S+;", f"ssl_certificate {cert};"),
                     (r"ssl_certificate_key \S+;", f"ssl_certificate_key {key};"),
                     (r"server_name chat\.office\.lan;", f"server_name {TEST_NAME};"),
                     (r"listen \[::\]:\d+( ssl)?;", "")):
        site, count = re.subn(old, new, site)
        if count == 0:
            raise Failure(f"the example configuration has no line {old!r} any more")
    folder = os.path.join(work, "nginx")
    os.makedirs(os.path.join(folder, "logs"))
    with open(os.path.join(folder, "zorim.conf"), "w", encoding="utf-8") as f:
        f.write(site)
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    group = subprocess.run(["id", "-gn"], capture_output=True, text=True).stdout.strip()
    with open(os.path.join(folder, "nginx.conf"), "w", encoding="utf-8") as f:
        f.write(f"""daemon off;
worker_processes 1;
user {user} {group};
pid {folder}/nginx.pid;
error_log {folder}/logs/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  include {folder}/zorim.conf;
}}
""")
    log = os.path.join(folder, "logs", "error.log")
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", folder + "/", "-e", log,
                             "-c", os.path.join(folder, "nginx.conf")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def up():
        if proc.poll() is not None:
            said = read_text(log)
            if "Address already in use" in said:
                raise Failure(f"port {tls_port} or {http_port} is held by another program; "
                              f"run again: {said}")
            raise Failure(f"nginx stopped with status {proc.returncode}: {said}")
        return port_answers(tls_port) and port_answers(http_port)
    try:
        wait_for("nginx taking connections", up, 10)
    except BaseException:
        stop_server(proc)
        raise
    return proc, tls_port, http_port


def check_redirect(http_port):
    """Plain HTTP to nginx is sent to the same page over HTTPS."""
    with socket.create_connection((HOST, http_port), timeout=5) as conn:
        conn.sendall(f"GET /x?y HTTP/1.1\r\nHost: {TEST_NAME}:{http_port}\r\n"
                     "Connection: close\r\n\r\n".encode())
        reply = b""
        while chunk := conn.recv(4096):
            reply += chunk
    head = reply.decode("latin-1").split("\r\n")
    if not head[0].startswith("HTTP/1.1 301") or f"Location: https://{TEST_NAME}/x?y" not in head:
        raise Failure(f"plain HTTP to nginx answered {head[:6]}")


def start_browser(work, spki):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--window-size=1200,900",
                f"--host-resolver-rules=MAP {TEST_NAME} {HOST}",
                # The test's certificate is taken as if a CA the browser trusts had signed it.
                f"--ignore-certificate-errors-spki-list={spki}",
                f"--user-data-dir={os.path.join(work, 'chromium')}"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(10)
    driver.set_script_timeout(10)
    driver.execute_cdp_cmd("Browser.grantPermissions",
                           {"origin": URL.rstrip("/"), "permissions": ["notifications"]})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PAGE_SETUP_SCRIPT})
    return driver


def run_cases(driver, cases, round_name):
    page = Page(driver)
    failed = 0
    for case in cases:
        label = f"{round_name} {case.__name__[len('case_'):]}"
        try:
            case(page)
            print(f"PASS {label}", flush=True)
        except (Failure, WebDriverException, OSError) as error:
            failed += 1
            message = str(error).strip().splitlines()[0] if str(error).strip() else repr(error)
            print(f"FAIL {label}: {message}", flush=True)
    return failed


def main():
    if len(sys.argv) != 3:
        print("usage: browser_test.py ZORIMSERV ZORIMADM", file=sys.stderr)
        return 2
    global SERVER, URL
    serv, adm = (os.path.abspath(p) for p in sys.argv[1:])
    work = tempfile.mkdtemp(prefix="zorim-browser-")
    driver = nginx = None
    plain_args = ["--web-host", TEST_NAME]
    try:
        cert, key, spki = make_certificate(work)
        SERVER = start_server(serv, adm, work)
        driver = start_browser(work, spki)
        failed = run_cases(driver, CASES, "http")
        total = len(CASES)
        desk_leave(DESK)  # each round's desktop joins afresh

        SERVER.stop()
        SERVER.start(plain_args + ["--web-cert", cert, "--web-key", key])
        URL = f"https://{TEST_NAME}:{WEB_PORT}/"
        failed += run_cases(driver, SECURE_CASES + [case_http_address_goes_to_https], "https")
        total += len(SECURE_CASES) + 1
        desk_leave(DESK)

        SERVER.stop()
        SERVER.start(plain_args)
        nginx, tls_port, http_port = start_nginx(work, cert, key)
        URL = f"https://{TEST_NAME}:{tls_port}/"
        failed += run_cases(driver, SECURE_CASES, "nginx")
        total += len(SECURE_CASES)
        try:
            check_redirect(http_port)
            print("PASS nginx redirect", flush=True)
        except (Failure, OSError) as error:
            failed += 1
            print(f"FAIL nginx redirect: {error}", flush=True)
        total += 1

        if SERVER.proc.poll() is not None:
            print(f"zorimserv stopped during the test: {read_text(os.path.join(work, 'server.err'))}")
            failed += 1
        print(f"{total - failed} of {total} cases passed")
        return 0 if failed == 0 else 1
    except (Failure, WebDriverException, OSError, subprocess.CalledProcessError) as error:
        print(f"FAIL setup: {error}")
        return 1
    finally:
        if driver is not None:
            driver.quit()
        if nginx is not None:
            stop_server(nginx)
        if SERVER is not None and SERVER.proc is not None:
            stop_server(SERVER.proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
