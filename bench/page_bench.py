#!/usr/bin/python3
"""The page's row of the benchmark: a document of 100 MB (the guide's
document over and over) listed in the page ruxdoc.html in headless
Chromium, against build/ruxdoc listing it into /dev/null, in paired
rounds of the same run. The page's time is its own, from the start of
the listing's worker to the end of the listing in the page (the file
read, the text listed and filed for the view), as the page measures it;
ruxdoc's is the process's, from start to exit.

  bench/page_bench.py --page build/page/ruxdoc.html --ruxdoc build/ruxdoc \\
                      --guide build/examples/RUX.D0C [--rounds 7] [--chromium PATH]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "page"))
import page_test  # noqa: E402

SIZE = 100 * 1000 * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--ruxdoc", required=True)
    ap.add_argument("--guide", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--chromium", default="")
    args = ap.parse_args()
    chromium = page_test.find_chromium(args.chromium)
    if chromium is None:
        page_test.skip("no Chromium (package chromium)")

    with tempfile.TemporaryDirectory(prefix="ruxdoc-page-bench-") as work:
        with open(args.guide, "rb") as f:
            body = f.read().split(b"\x00")[0]
        big = os.path.join(work, "big.d0c")
        with open(big, "wb") as f:
            f.write((body * (SIZE // len(body) + 1))[:SIZE])
        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)
        page = page_test.Page(args.page, chromium, downloads)
        rux, web, cat = [], [], []
        try:
            expect = None
            for _ in range(args.rounds):
                with open(os.devnull, "wb") as null:
                    t = time.perf_counter()
                    subprocess.run(["cat", big], stdout=null, check=True)
                    cat.append(time.perf_counter() - t)
                    t = time.perf_counter()
                    subprocess.run([args.ruxdoc, "F=" + big], stdout=null, stdin=subprocess.DEVNULL, check=True)
                    rux.append(time.perf_counter() - t)
                page.js("window.ruxdoc.remove_all()")
                page.el("files").send_keys(big)
                page.wait_idle()
                doc = page.doc()
                if doc["state"] != "end":
                    raise SystemExit("the page's listing ended as %r" % doc)
                if expect is None:
                    expect = len(subprocess.run([args.ruxdoc, "F=" + big], stdout=subprocess.PIPE,
                                                stdin=subprocess.DEVNULL, check=True).stdout)
                if doc["length"] != expect:
                    raise SystemExit("the page listed %d bytes, ruxdoc %d" % (doc["length"], expect))
                web.append(doc["time_ms"] / 1000)
        finally:
            page.close()

    def ms(values):
        return "%7.1f ms (min %.1f, max %.1f)" % (1000 * statistics.median(values), 1000 * min(values),
                                                   1000 * max(values))

    print("100 MB document, %d paired rounds, medians:" % args.rounds)
    print("  cat into /dev/null        %s" % ms(cat))
    print("  ruxdoc into /dev/null     %s" % ms(rux))
    print("  the page in Chromium      %s" % ms(web))
    print("  page / ruxdoc             %.1f x" % (statistics.median(web) / statistics.median(rux)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
