#!/usr/bin/python3
"""web_screenshot.py: the README's pictures of the web page, in headless Chromium.

Usage: /usr/bin/python3 scripts/web_screenshot.py URL ROOM NAME LAST OUT_DESKTOP OUT_PHONE [PASSWORD]

Logs into ROOM as NAME at URL (as the moderator with PASSWORD), waits for what others post
there up to the line LAST (scripts/screenshot posts it over port 6991), writes a line of its
own, and saves the page at a desktop's size and at a phone's (a phone's screen as the page
sees it, 390 by 760).
"""

import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    url, room, name, last, out_desktop, out_phone = sys.argv[1:7]
    password = sys.argv[7] if len(sys.argv) > 7 else ""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="zorim-shot-")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--disable-background-networking", "--hide-scrollbars",
                "--window-size=900,620", f"--user-data-dir={profile}"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        wait = WebDriverWait(driver, 10)
        driver.get(url)
        wait.until(lambda d: any(o.text == room for o in
                                 Select(d.find_element(By.ID, "CBNameChat")).options))
        Select(driver.find_element(By.ID, "CBNameChat")).select_by_visible_text(room)
        driver.find_element(By.ID, "EtName").send_keys(name)
        driver.find_element(By.ID, "EdPasswd").send_keys(password + Keys.ENTER)
        wait.until(lambda d: d.find_element(By.ID, "FChat").is_displayed())
        print("logged in", flush=True)
        # The other side posts now; its last line is LAST.
        WebDriverWait(driver, 20).until(
            lambda d: last in d.find_element(By.ID, "MemChat").text)
        driver.find_element(By.ID, "EtText").send_keys("Иду, займите мне место" + Keys.ENTER)
        time.sleep(1.0)
        driver.save_screenshot(out_desktop)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 760, "deviceScaleFactor": 1,
                                "mobile": True})
        time.sleep(0.5)
        driver.save_screenshot(out_phone)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
