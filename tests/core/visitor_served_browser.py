"""Drives headless Chromium as a phone (390x844, a mobile viewport) through its DevTools protocol
(tests/support/devtools_pipe.py) over the real server's modern listing of /share/, and prints
what it found, one tab-separated line each, for the test to judge:

  width N, scroll N          the layout viewport's width and the document's
  row STAGE NAME SIZE        each entry's row in order: its name and its size cell
  search STAGE QUERY         the page's query once a column heading was tapped
  visible TEXT               the rows the filter box leaves once "note" is typed
  fetched CODING LENGTH      what fetching /share/app.js brought: its Content-Encoding and the
                             length of the text Chromium decoded (as Chromium asks, then in
                             gzip alone)
  zip STATUS LENGTH DECLARED the zip link's answer: its status, the bytes that came and its
                             Content-Length
  uploaded PATH              the page's path once the upload form came back to the folder

Usage: visitor_served_browser.py CHROMIUM BASE_URL SCREENSHOT UPLOAD_FILE... -- [chromium flags]"""

import base64
import os
import sys

separator = sys.argv.index('--')
chromium, base, screenshot_path = sys.argv[1], sys.argv[2], sys.argv[3]
uploads, flags = sys.argv[4:separator], sys.argv[separator + 1:]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from devtools_pipe import Browser  # noqa: E402 (found through the path above)
from devtools_page import Page, say  # noqa: E402

browser = Browser(chromium, flags)
call = browser.call


tab = Page(browser)
wait_for_load, evaluate, open_page, tap = tab.wait_for_load, tab.evaluate, tab.open_page, tab.tap


def rows(stage):
    for name, size in evaluate('''[...document.querySelectorAll('#list tbody tr.e')]
            .map(r => [r.cells[0].textContent, r.cells[1].textContent])'''):
        say('row', stage, name, size)


browser.open_tab()
call('Page.enable')
call('Emulation.setDeviceMetricsOverride',
     {'width': 390, 'height': 844, 'deviceScaleFactor': 2, 'mobile': True})

open_page(base + '/share/')
say('width', evaluate('document.documentElement.clientWidth'))
say('scroll', evaluate('document.documentElement.scrollWidth'))
rows('first')
picture = call('Page.captureScreenshot', {'format': 'png'})
with open(screenshot_path, 'wb') as out:
    out.write(base64.b64decode(picture['data']))

tap('th.s a')
wait_for_load()
say('search', 'size', evaluate('location.search'))
rows('size')

tap('#filter')
call('Input.insertText', {'text': 'note'})
for text in evaluate('''[...document.querySelectorAll('#list tbody tr.e')]
        .filter(r => !r.hidden && r.getClientRects().length > 0).map(r => r.cells[0].textContent)'''):
    say('visible', text)

FETCH_SCRIPT = '''fetch('/share/app.js', {cache: 'no-store'}).then(r => r.text().then(t =>
        [r.headers.get('content-encoding') || 'none', t.length]))'''
say('fetched', *evaluate(FETCH_SCRIPT))
# The same script asked for in gzip alone, the header set through DevTools as a proxy would.
call('Network.enable')
call('Network.setExtraHTTPHeaders', {'headers': {'Accept-Encoding': 'gzip'}})
say('fetched', *evaluate(FETCH_SCRIPT))
call('Network.setExtraHTTPHeaders', {'headers': {}})
say('zip', *evaluate('''fetch('/share/?zip').then(r => r.arrayBuffer().then(b =>
        [r.status, b.byteLength, r.headers.get('content-length')]))'''))

open_page(base + '/share/')
evaluate("document.querySelectorAll('details').forEach(d => d.open = true)")
found = call('Runtime.evaluate', {'expression': "document.querySelector("
                                  "'#up input[type=file]:not([webkitdirectory])')"})
call('DOM.setFileInputFiles', {'files': uploads, 'objectId': found['result']['objectId']})
tap('#up button')
wait_for_load()
say('uploaded', evaluate('location.pathname'))

sys.stdout.flush()
browser.close()
