#!/usr/bin/python3
"""The page ruxdoc.html in headless Chromium, driven by Selenium, against
the POSIX lister: for a table of documents and words and for random ones,
the text the page saves equals ruxdoc's standard output byte for byte
(with LF, and with CR LF when asked), and the text it shows equals that
output read as code page 437; Stop ends a listing of 100 MB at once; an
empty and an unreadable document each end as they should; the page asks
for nothing over the network; and the screenshot docs/ruxdoc-html.png
still shows what the page shows.

The screenshot is "up to date" when the page, listing the guide in the
same window, shows the text the screenshot was taken of: the lines in
its view and all its other text, kept in the PNG itself (a tEXt chunk, written
with the screenshot by --write-screenshot, the build's page_screenshot
target). Pixels are not compared: they depend on the fonts installed.

  page_test.py --page ruxdoc.html --ruxdoc build/ruxdoc --guide RUX.D0C --work DIR
               [--screenshot docs/ruxdoc-html.png | --write-screenshot docs/ruxdoc-html.png]
               [--chromium PATH] [--random N]

Exit status 77 (skipped) where Chromium, chromedriver or Selenium is
missing, with the reason.
"""
import argparse
import base64
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
WINDOW = (1280, 960)  # the screenshot's window
BIG_SIZE = 100 * 1000 * 1000


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def find_chromium(given):
    if given:
        return given if os.access(given, os.X_OK) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Page:
    """The page in a headless Chromium of its own, with a new profile."""

    def __init__(self, page, chromium, downloads):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError:
            skip("no Selenium for %s (package python3-selenium)" % sys.executable)
        driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        if not os.access(driver, os.X_OK):
            skip("no chromedriver (package chromium-driver)")
        self.profile = tempfile.mkdtemp(prefix="ruxdoc-page-profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + self.profile, "--window-size=%d,%d" % WINDOW):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
        self.d = webdriver.Chrome(service=Service(driver), options=options)
        self.d.set_script_timeout(120)
        self.downloads = downloads
        self.d.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        self.url = "file://" + os.path.abspath(page)
        self.d.get_log("performance")  # the browser's own start, before the page
        self.d.get(self.url)
        self.js("return window.ruxdoc.ready()")

    def close(self):
        self.d.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def el(self, id_):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.ID, id_)

    def type_field(self, id_, value):
        """Types into a field as a person does, and leaves it (the page
        lists again when a field has changed)."""
        from selenium.webdriver.common.keys import Keys
        field = self.el(id_)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(value + Keys.TAB)

    def choose(self, paths, margin="", page=""):
        self.js("window.ruxdoc.remove_all()")
        self.type_field("margin", margin)
        self.type_field("page", page)
        self.el("files").send_keys("\n".join(paths))

    def wait_idle(self, timeout=120):
        end = time.monotonic() + timeout
        while not self.js("return window.ruxdoc.idle()"):
            if time.monotonic() > end:
                raise AssertionError("the page is still listing after %d s" % timeout)
            time.sleep(0.02)

    def doc(self, i=0):
        return self.js("const d = window.ruxdoc.docs[arguments[0]];"
                       "return {state: d.state, length: d.length, lines: d.lines, taken: d.taken, size: d.size,"
                       "name: d.name, status: d.status, time_ms: d.time_ms}", i)

    def saved(self, i=0, end="lf"):
        b64 = self.js("const b = window.ruxdoc.saved(arguments[0], arguments[1]); let s = '';"
                      "for (let i = 0; i < b.length; i += 8192)"
                      "  s += String.fromCharCode.apply(null, b.subarray(i, i + 8192));"
                      "return btoa(s);", i, end)
        return base64.b64decode(b64)

    def shown(self, i=0):
        return self.js("return window.ruxdoc.shown(arguments[0])", i)

    def status(self):
        return self.el("status").text

    def eventually(self, test, timeout=10):
        """True once test() is, within `timeout` seconds: the page draws
        its state at the next frame."""
        end = time.monotonic() + timeout
        while not test():
            if time.monotonic() > end:
                return False
            time.sleep(0.02)
        return True

    def view_lines(self):
        """The lines the view shows now, as the DOM holds them, and the
        first one's number."""
        first = int(self.js("return document.getElementById('lines').dataset.first || '0'"))
        text = self.js("return document.getElementById('lines').textContent")
        return first, text.split("\n")

    def save_download(self, end):
        """Saves the chosen document by the page's button, with the line
        ends `end`, and returns the file's name and bytes."""
        from selenium.webdriver.support.ui import Select
        Select(self.el("line-end")).select_by_value(end)
        return self.save_download_by("save")

    def save_download_by(self, button):
        """Presses the button `button`, and returns the name and the bytes
        of the file it downloads."""
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.el(button).click()
        deadline = time.monotonic() + 30
        while True:
            names = [n for n in os.listdir(self.downloads) if not n.endswith(".crdownload")]
            if names:
                time.sleep(0.05)
                with open(os.path.join(self.downloads, names[0]), "rb") as f:
                    return names[0], f.read()
            if time.monotonic() > deadline:
                raise AssertionError("no download after Save as text")
            time.sleep(0.02)

    def requests(self):
        """Every URL the browser asked for, from its performance log."""
        urls = []
        for entry in self.d.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls


def ruxdoc_output(ruxdoc, path, words):
    r = subprocess.run([ruxdoc] + words, cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    return r.stdout, r.returncode


def words_of(name, margin, page):
    w = ["F=" + name]
    if margin != "":
        w.append("M=" + margin)
    if page != "":
        w.append("P=" + page)
    return w


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        if not ok:
            self.count += 1
            print("FAILED: " + what)
        return ok


def random_document(rng):
    """Literals, letter pairs, runs and line feeds, now and then an end
    marker: bytes of every class."""
    n = rng.choice([0, 1, 5, 40, 300, 3000])
    out = bytearray()
    for _ in range(n):
        r = rng.random()
        if r < 0.45:
            out.append(rng.randrange(0x20, 0x7F))
        elif r < 0.85:
            out.append(rng.randrange(0x7F, 0x100))
        elif r < 0.97:
            out.append(rng.choice([0x07, 0x08, 0x0A, 0x0A, 0x0A]))
        elif r < 0.995:
            out.append(rng.randrange(0x01, 0x20))
        else:
            out.append(0x00)
    return bytes(out)


def png_text_chunks(data):
    chunks, at = {}, 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"tEXt":
            key, _, value = body.partition(b"\0")
            chunks[key.decode("latin-1")] = value.decode("latin-1")
        at += 12 + length
    return chunks


def png_with_text(data, key, value):
    body = key.encode("latin-1") + b"\0" + value.encode("latin-1")
    chunk = struct.pack(">I", len(body)) + b"tEXt" + body + struct.pack(">I", zlib.crc32(b"tEXt" + body))
    iend = data.rindex(b"IEND") - 4
    return data[:iend] + chunk + data[iend:]


def screen_record(page):
    """What the page shows of the guide: the window, the view's lines and
    all the page's text (its labels, the status line...), as JSON (ASCII,
    for the PNG's tEXt chunk)."""
    first, lines = page.view_lines()
    size = page.d.get_window_size()
    return json.dumps({"window": [size["width"], size["height"]], "first_line": first, "lines": lines,
                       "text": page.js("return document.body.innerText")}, ensure_ascii=True, indent=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--ruxdoc", required=True)
    ap.add_argument("--guide", required=True)
    ap.add_argument("--guide-text")
    ap.add_argument("--ruxpack")
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshot")
    ap.add_argument("--write-screenshot")
    ap.add_argument("--chromium", default="")
    ap.add_argument("--random", type=int, default=300)
    ap.add_argument("--seed", type=int, default=20261231)
    args = ap.parse_args()
    args.ruxdoc = os.path.abspath(args.ruxdoc)
    # The packer and the guide's text beside the lister, by default.
    args.ruxpack = os.path.abspath(args.ruxpack or os.path.join(os.path.dirname(args.ruxdoc), "ruxpack"))
    args.guide_text = args.guide_text or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                      "docs", "guide.txt")

    chromium = find_chromium(args.chromium)
    if chromium is None:
        skip("no Chromium (package chromium)" if not args.chromium else args.chromium + " cannot be run")
    for path in (args.page, args.ruxdoc, args.guide, args.ruxpack, args.guide_text):
        if not os.path.isfile(path):
            print("page_test: %s is missing" % path)
            return 1

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    docs_dir = os.path.join(work, "docs")
    downloads = os.path.join(work, "downloads")
    os.makedirs(docs_dir)
    os.makedirs(downloads)
    with open(args.guide, "rb") as f:
        guide = f.read()

    def put(name, data):
        path = os.path.join(docs_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    guide_path = put("RUX.D0C", guide)
    page = Page(args.page, chromium, downloads)
    fail = Failures()
    try:
        if args.write_screenshot:
            page.choose([guide_path])
            page.wait_idle()
            page.el("view").click()
            record = screen_record(page)
            png = png_with_text(page.d.get_screenshot_as_png(), "ruxdoc-shown", record)
            with open(args.write_screenshot, "wb") as f:
                f.write(png)
            print("wrote %s" % args.write_screenshot)
            return 0

        # -- a table of documents and words, saved by the page's button ---
        table = [
            ("RUX.D0C", guide, "", ""),
            ("RUX.D0C", guide, "4", ""),
            ("RUX.D0C", guide, "", "2"),
            ("RUX.D0C", guide, "2", "3"),
            ("RUX.D0C", guide, "-3", "0"),
            ("RUX.D0C", guide, "+4", "-5"),
            ("RUX.D0C", guide, "12abc", "500"),
            ("marker.d0c", b"ab\x0acd\xf9\x00never listed", "3", ""),
            ("codes.d0c", b"\x0d\x1a\x07\x09\x0b\x0c\x7f\x80\x1f\xff\x01\x02\x03\x04\x05\x06", "", ""),
            ("no-marker.d0c", b"plain literals, no end marker\x0a", "1", ""),
            ("empty.d0c", b"", "", ""),
            ("empty-margin.d0c", b"", "5", ""),
        ]
        for name, data, margin, first in table:
            path = put(name, data)
            want, _ = ruxdoc_output(args.ruxdoc, path, words_of(name, margin, first))
            page.choose([path], margin, first)
            page.wait_idle()
            what = "%s M=%r P=%r" % (name, margin, first)
            for end, expect in (("lf", want), ("crlf", crlf(want))):
                saved_name, got = page.save_download(end)
                fail.check(got == expect, "%s saved with %s: %d bytes, not ruxdoc's %d" %
                           (what, end, len(got), len(expect)))
            fail.check(saved_name == os.path.splitext(name)[0] + ".txt", "%s saved as %s" % (what, saved_name))
            fail.check(page.shown() == want.decode("cp437"), what + ": the shown text is not ruxdoc's in CP437")
            state = page.doc()["state"]
            expect_state = "marker" if b"\x00" in data else "end"
            fail.check(state == expect_state, "%s ended as %s, not %s" % (what, state, expect_state))
            head = "%s · %s byte" % (name, "{:,}".format(len(data)))
            fail.check(page.eventually(lambda: page.status().startswith(head)),
                       "%s: the status shows no name and size: %r" % (what, page.status()))

        # Every byte as code page 437 shows it (the text holds bytes from
        # 80 on only in a name, which comes from UTF-8).
        every = bytes(range(256))
        fail.check(page.js("return window.ruxdoc.decode(arguments[0])", list(every)) == every.decode("cp437"),
                   "the bytes 00-FF are not shown as code page 437 shows them")

        # The view shows the guide's lines as ruxdoc lists them.
        want, _ = ruxdoc_output(args.ruxdoc, guide_path, words_of("RUX.D0C", "", ""))
        page.choose([guide_path])
        page.wait_idle()
        first, lines = page.view_lines()
        expect = want.decode("cp437").split("\n")[first:first + len(lines)]
        fail.check(lines == expect and len(lines) > 10, "the view's lines are not the guide's")
        # Search: found and marked in the view, and Next moves on.
        page.el("find").send_keys("ruxdoc\n")
        count = want.decode("cp437").lower().count("ruxdoc")
        found = page.el("found").text
        fail.check(found == "1 of %d" % count, "search for ruxdoc says %r, not 1 of %d" % (found, count))
        marks = page.js("return [...document.querySelectorAll('#lines mark')].map(m => m.textContent)")
        fail.check(len(marks) > 0 and all(m.lower() == "ruxdoc" for m in marks), "marks: %r" % marks)
        page.el("next").click()
        fail.check(page.el("found").text.startswith("2 of "), "Next: %r" % page.el("found").text)

        # -- random documents and words -----------------------------------
        rng = random.Random(args.seed)
        margins = ["", "0", "3", "-3", "+4", "12abc", "abc", " 7", "\t2", "80", "-"]
        pages = ["", "0", "1", "2", "3", "-5", "497", "500", "x", "+2"]
        for n in range(args.random):
            name = "case%03d.d0c" % n
            data = random_document(rng)
            margin, first = rng.choice(margins), rng.choice(pages)
            path = put(name, data)
            want, _ = ruxdoc_output(args.ruxdoc, path, words_of(name, margin, first))
            page.js("window.ruxdoc.remove_all();"
                    "document.getElementById('margin').value = arguments[0];"
                    "document.getElementById('page').value = arguments[1];", margin, first)
            page.el("files").send_keys(path)
            page.wait_idle()
            what = "random %s (%s) M=%r P=%r" % (name, data.hex()[:60], margin, first)
            if not fail.check(page.saved() == want, what + ": the saved text is not ruxdoc's"):
                break
            fail.check(page.saved(0, "crlf") == crlf(want), what + ": the text saved with CR LF")
            fail.check(page.shown() == want.decode("cp437"), what + ": the shown text")

        # -- the packer: documents made in the page, as ruxpack makes them --
        texts = [
            ("guide.txt", open(args.guide_text, "rb").read(), "8", False),
            ("tabs.txt", b"a\tb\n\tc\r\nlast line, no line feed", "4", False),
            ("pages.txt", b"one\x0ctwo\n\x0c\x0cthree\n", "8", True),
            ("control.txt", b"line one\nab\tc\x01d\n", "8", False),
            ("tab-refused.txt", b"a\tb\n", "0", False),
            ("form-feed-refused.txt", b"a\x0cb\n", "8", False),
            ("lone-cr.txt", b"a\rb\n", "8", False),
            ("utf8.txt", "caf\u00e9 na\u00efve \u20ac\n".encode(), "8", False),
            ("bad-width.txt", b"a\n", "x", False),
            ("empty.txt", b"", "8", False),
        ]
        rng_text = random.Random(args.seed + 1)
        for n in range(40):
            chars = [rng_text.choice(b"etaoin shrdlu\n  \t.-_") for _ in range(rng_text.choice([1, 50, 500]))]
            texts.append(("random%02d.txt" % n, bytes(chars), rng_text.choice(["8", "1", "3"]),
                          rng_text.random() < 0.2))
        for name, text, width, form_feeds in texts:
            path = put(name, text)
            doc_name = os.path.splitext(name)[0] + ".d0c"
            words = ["-t", width] + (["-f"] if form_feeds else []) + ["-o", doc_name, name]
            doc_path = os.path.join(docs_dir, doc_name)
            if os.path.exists(doc_path):
                os.remove(doc_path)
            r = subprocess.run([args.ruxpack] + words, cwd=docs_dir, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            want_doc = open(doc_path, "rb").read() if r.returncode == 0 else None
            page.js("document.getElementById('tab-width').value = arguments[0];"
                    "document.getElementById('form-feeds').checked = arguments[1];", width, form_feeds)
            page.el("text-file").send_keys(path)
            page.eventually(lambda: not page.js("return window.ruxdoc.making()") and
                            page.el("made").get_attribute("data-status") is not None, 60)
            what = "packing %s (-t %s%s)" % (name, width, " -f" if form_feeds else "")
            status = int(page.el("made").get_attribute("data-status"))
            notes = page.js("return document.getElementById('made-notes').textContent")
            fail.check(status == r.returncode, "%s: status %d, ruxpack's %d" % (what, status, r.returncode))
            fail.check(notes == r.stderr.decode().strip(), "%s: the page says %r, ruxpack %r" %
                       (what, notes, r.stderr.decode()))
            made = page.js("return window.ruxdoc.made()")
            got = bytes(made["bytes"]) if made else None
            fail.check(got == want_doc, "%s: the document is not ruxpack's" % what)
            if want_doc is not None and name in ("guide.txt", "tabs.txt"):
                saved_name, saved = page.save_download_by("save-doc")
                fail.check(saved == want_doc and saved_name == doc_name, "%s: saved %s" % (what, saved_name))
            page.js("document.getElementById('made').removeAttribute('data-status')")
        # The guide made in the page lists as the guide.
        page.js("window.ruxdoc.remove_all();"
                "for (const id of ['margin', 'page']) document.getElementById(id).value = '';")
        page.el("text-file").send_keys(os.path.join(docs_dir, "guide.txt"))
        page.eventually(lambda: page.js("const m = window.ruxdoc.made();"
                                        "return !window.ruxdoc.making() && m !== null && m.name === 'guide.d0c'"), 60)
        page.el("list-doc").click()
        page.wait_idle()
        fail.check(page.saved(0) == open(args.guide_text, "rb").read(), "the guide made and listed in the page")

        # -- 100 MB: progress, and Stop -----------------------------------
        body = guide.split(b"\x00")[0]
        big = os.path.join(docs_dir, "big.d0c")
        with open(big, "wb") as f:
            f.write((body * (BIG_SIZE // len(body) + 1))[:BIG_SIZE])
        # Once the first text has come, the progress shown is looked at
        # and Stop pressed, in the page's own time: the listing takes a
        # few tenths of a second, a round trip of the driver as long.
        page.choose([big])
        seen = page.d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const look = () => {
              const d = window.ruxdoc.docs[0];
              if (!d || d.state !== "listing" || d.length === 0) return void setTimeout(look, 1);
              requestAnimationFrame(() => {
                const p = document.getElementById("progress");
                const seen = { state: d.state, taken: d.taken, hidden: p.hidden, value: p.value };
                document.getElementById("stop").click();
                done(seen);
              });
            };
            look();""")
        fail.check(seen["state"] == "listing" and seen["taken"] < BIG_SIZE,
                   "100 MB: not listing when the text came: %r" % seen)
        fail.check(seen["hidden"] is False and 0 < seen["value"] < 1, "100 MB: the progress shown: %r" % seen)
        stopped = page.doc()
        time.sleep(0.3)
        later = page.doc()
        fail.check(stopped["state"] == "stopped" and page.js("return window.ruxdoc.idle()"),
                   "Stop: the listing goes on: %r" % stopped)
        fail.check(later["length"] == stopped["length"], "Stop: text came after it")
        fail.check(page.eventually(lambda: "stopped" in page.status()), "Stop: the status says %r" % page.status())
        # What was listed before Stop is the start of ruxdoc's text.
        full, _ = ruxdoc_output(args.ruxdoc, big, ["F=big.d0c"])
        tail = page.js("const d = window.ruxdoc.docs[0]; const b = d.bytes.subarray(Math.max(0, d.length - 4096),"
                       " d.length); return btoa(String.fromCharCode.apply(null, b));")
        n = stopped["length"]
        fail.check(0 < n < len(full) and base64.b64decode(tail) == full[max(0, n - 4096):n],
                   "Stop: the %d bytes listed are not the start of ruxdoc's %d" % (n, len(full)))
        # Escape stops a listing too, pressed as soon as it has begun.
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        page.choose([big])
        ActionChains(page.d).send_keys(Keys.ESCAPE).perform()
        fail.check(page.doc()["state"] == "stopped", "Escape: the listing goes on: %r" % page.doc())

        # -- an unreadable document: gone before its turn came --------------
        # Its name, outside ASCII, comes back in ruxdoc's message, shown
        # as code page 437 shows its bytes.
        gone_name = "gone-Größe «ñ» €.d0c"
        gone = put(gone_name, b"ab\x0acd")
        page.choose([big, gone], "2", "")
        os.remove(gone)
        page.wait_idle()
        state = page.doc(1)
        want, status = ruxdoc_output(args.ruxdoc, gone, words_of(gone_name, "2", ""))
        fail.check(status == 3, "ruxdoc lists a missing document with status %d" % status)
        fail.check(state["state"] == "unreadable" and state["status"] == 3,
                   "a document gone: %r, not unreadable" % state)
        fail.check(page.saved(1) == want, "a document gone: the text is not ruxdoc's %r" % want)
        fail.check(page.shown(1) == want.decode("cp437"), "a document gone: the text shown %r" % page.shown(1))
        page.js("document.querySelectorAll('#doclist .doc')[1].click()")
        fail.check(page.eventually(lambda: gone_name in page.status() and "cannot be read" in page.status()),
                   "a document gone: the status says %r" % page.status())
        # The whole 100 MB before it, as ruxdoc lists it.
        full, _ = ruxdoc_output(args.ruxdoc, big, ["F=big.d0c", "M=2"])
        tail = page.js("const d = window.ruxdoc.docs[0]; const b = d.bytes.subarray(d.length - 65536, d.length);"
                       "return btoa(String.fromCharCode.apply(null, b));")
        fail.check(page.doc(0)["state"] == "end" and page.doc(0)["length"] == len(full) and
                   base64.b64decode(tail) == full[-65536:] and page.doc(0)["lines"] == full.count(b"\n") + 1,
                   "100 MB: listed %r, not ruxdoc's %d bytes" % (page.doc(0), len(full)))

        # An empty document: the end, at once, and nothing listed.
        empty = put("nothing.d0c", b"")
        page.choose([empty])
        page.wait_idle()
        fail.check(page.doc()["state"] == "end" and page.doc()["length"] == 0 and
                   page.eventually(lambda: "nothing.d0c · 0 bytes · listed to the end of the document" in page.status()),
                   "an empty document: %r, %r" % (page.doc(), page.status()))

        # -- the screenshot -----------------------------------------------
        if args.screenshot:
            # A fresh page, as the screenshot was taken of.
            page.d.set_window_size(*WINDOW)
            page.d.get(page.url)
            page.js("return window.ruxdoc.ready()")
            page.choose([guide_path])
            page.wait_idle()
            page.el("view").click()
            now = screen_record(page)
            with open(args.screenshot, "rb") as f:
                kept = png_text_chunks(f.read()).get("ruxdoc-shown")
            fail.check(kept == now, "%s is not up to date: the page shows something else now "
                       "(cmake --build build --target page_screenshot makes it anew)" % args.screenshot)

        # -- nothing over the network -------------------------------------
        asked = [u for u in page.requests() if not u.startswith(("file://", "blob:", "data:"))]
        fail.check(asked == [], "the page asked the network for %r" % asked)
        resources = page.js("return performance.getEntriesByType('resource').map(e => e.name)")
        fail.check(all(r.startswith(("file:", "blob:")) for r in resources), "resources: %r" % resources)
        errors = [e for e in page.d.get_log("browser") if e["level"] == "SEVERE"]
        fail.check(errors == [], "the page's console: %r" % errors)
    finally:
        page.close()

    print("%d failed" % fail.count if fail.count else "all passed")
    return 1 if fail.count else 0


if __name__ == "__main__":
    sys.exit(main())
