"""Drives headless Chromium as a phone (390x844, a mobile viewport) through its DevTools
protocol (tests/support/devtools_pipe.py) over the listing pages of a server, and prints what
it measured, one tab-separated line each, for the test to judge:

  width PAGE N, scroll PAGE N      the layout viewport's width and the document's
  font PAGE N, smallest PAGE N     the names' font size, the smallest text's
  link PAGE N, control PAGE N      the lowest link box, the lowest form control box
  colours PAGE BG FG LINK          the page's colours (the browser's rgb() texts)
  contrast PAGE TEXT LINK          contrast ratios of the text and the links on the background
  row PAGE TEXT HREF               each entry's row, in order: its link's text and address
  fetched HREF BODY                what following each file's link brought back
  heading PAGE TEXT HREF           each column heading's link
  search PAGE QUERY                the page's query once a heading was tapped
  visible PAGE TEXT                the rows left visible by the filter box
  filter PAGE hidden|shown         whether the filter box shows
  form PAGE ACTION                 the upload form's address
  uploaded HOW SEARCH              the page's query once an upload (the form sent by the script,
                                   files dropped onto the page, the form posted without
                                   JavaScript) came back to the listing; the server keeps what
                                   arrived

Usage: visitor_browser.py CHROMIUM BASE_URL SCREENSHOT_DIR UPLOAD_DIR [chromium flags...]
(the files of UPLOAD_DIR are the ones uploaded)"""

import base64
import json
import os
import sys

chromium, base, shots, outgoing, flags = (sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4],
                                          sys.argv[5:])
# No compiled copy of the shared module is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from devtools_pipe import Browser  # noqa: E402 (found through the path above)
from devtools_page import Page, say  # noqa: E402

uploads = sorted(os.path.join(outgoing, name) for name in os.listdir(outgoing))
browser = Browser(chromium, flags)
call = browser.call


tab = Page(browser)
wait_for_load, evaluate, open_page, tap = tab.wait_for_load, tab.evaluate, tab.open_page, tab.tap


# What the page shows, measured in it: boxes in CSS pixels of the layout viewport.
MEASURE = r'''(() => {
  const shown = e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const px = v => parseFloat(v);
  const texts = [...document.querySelectorAll('body *')].filter(e => shown(e) &&
      [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim() !== ''));
  const heights = sel => [...document.querySelectorAll(sel)].filter(shown)
      .map(e => e.getBoundingClientRect().height);
  const rgb = c => c.match(/[\d.]+/g).slice(0, 3).map(Number);
  const lum = c => { const v = rgb(c).map(x => { x /= 255;
      return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
      return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
      return ((x + 0.05) / (y + 0.05)).toFixed(2); };
  const body = getComputedStyle(document.body);
  const link = document.querySelector('td.n a');
  const linkColour = link ? getComputedStyle(link).color : body.color;
  return {
    width: document.documentElement.clientWidth,
    scroll: document.documentElement.scrollWidth,
    font: link ? px(getComputedStyle(link).fontSize) : px(body.fontSize),
    smallest: Math.min(...texts.map(e => px(getComputedStyle(e).fontSize))),
    link: Math.min(...heights('a')),
    control: Math.min(Infinity, ...heights('input:not([type=file]), button, summary'),
        ...[...document.querySelectorAll('input[type=file]')].filter(shown).map(e =>
            e.getBoundingClientRect().height)),
    colours: [body.backgroundColor, body.color, linkColour],
    contrast: [ratio(body.backgroundColor, body.color), ratio(body.backgroundColor, linkColour)],
    rows: [...document.querySelectorAll('#list tbody tr.e td.n a')].map(a => [a.textContent, a.href]),
    headings: [...document.querySelectorAll('th a')].map(a => [a.textContent, a.href]),
    filter: document.getElementById('filter').hidden ? 'hidden' : 'shown',
    form: document.getElementById('up') ? document.getElementById('up').action : '',
  };
})()'''


def screenshot(name):
    """Writes the picture whole under its name: each test of the suite runs a driver of its own,
    at once, and a reader must never find one half written."""
    picture = call('Page.captureScreenshot', {'format': 'png'})
    path = '%s/%s.png' % (shots, name)
    with open('%s.%d' % (path, os.getpid()), 'wb') as out:
        out.write(base64.b64decode(picture['data']))
    os.replace('%s.%d' % (path, os.getpid()), path)


def report(page, shot=None):
    """Measures the page with its folded parts (the upload form) opened; the screenshots show
    it as it comes, and opened."""
    if shot:
        screenshot(shot)
    evaluate("document.querySelectorAll('details').forEach(d => d.open = true)")
    if shot:
        screenshot(shot + '-opened')
    found = evaluate(MEASURE)
    for key in ('width', 'scroll', 'font', 'smallest', 'link', 'control', 'filter', 'form'):
        say(key, page, found[key])
    say('colours', page, *found['colours'])
    say('contrast', page, *found['contrast'])
    for text, href in found['rows']:
        say('row', page, text, href)
    for text, href in found['headings']:
        say('heading', page, text, href)


browser.open_tab()
call('Page.enable')
call('Emulation.setDeviceMetricsOverride',
     {'width': 390, 'height': 844, 'deviceScaleFactor': 2, 'mobile': True})

# A page without a viewport of its own, to show that the emulation lays pages out as a phone does.
open_page(base + '/plain')
say('width', 'plain', evaluate('document.documentElement.clientWidth'))

for scheme in ('light', 'dark'):
    call('Emulation.setEmulatedMedia',
         {'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
    open_page(base + '/box/')
    report(scheme, 'listing-' + scheme)
    open_page(base + '/box/docs/')
    report(scheme + '-sub', 'listing-' + scheme + '-sub')

call('Emulation.setEmulatedMedia', {'features': []})
open_page(base + '/box/')
for href, text in evaluate('''Promise.all([...document.querySelectorAll('tr.e:not(.d) td.n a')]
    .map(a => fetch(a.href).then(r => r.text()).then(t => [a.href, t])))'''):
    say('fetched', href, text)

# The sort links, tapped: size (largest first), size again (smallest first), date (newest first).
for tapped, page in (('th.s a', 'size'), ('th.s a', 'size-again'), ('th.t a', 'date')):
    tap(tapped)
    wait_for_load()
    say('search', page, evaluate('location.search'))
    report(page)

# The filter box, typed into.
open_page(base + '/box/')
tap('#filter')
for typed, page in (('FI', 'typed-fi'), ('le1', 'typed-file1'), ('zzz', 'typed-nothing')):
    call('Input.insertText', {'text': typed})
    for text in evaluate('''[...document.querySelectorAll('#list tbody tr.e')]
        .filter(r => !r.hidden && r.getClientRects().length > 0).map(r => r.cells[0].textContent)'''):
        say('visible', page, text)



def choose_files(selector, paths):
    """Puts the files into a file input, as the file chooser would."""
    found = call('Runtime.evaluate', {'expression': 'document.querySelector(%s)' %
                                      json.dumps(selector)})
    call('DOM.setFileInputFiles', {'files': paths, 'objectId': found['result']['objectId']})


FILES_INPUT = '#up input[type=file]:not([webkitdirectory])'

# Uploads: the form sent by its script (then the page reloads), files dropped onto the page.
open_page(base + '/box/?sort=size&order=desc')
evaluate("document.querySelector('details').open = true")
choose_files(FILES_INPUT, uploads)
tap('#up button')
wait_for_load()
say('uploaded', 'script', evaluate('location.search'))
for kind in ('dragEnter', 'dragOver', 'drop'):
    call('Input.dispatchDragEvent', {'type': kind, 'x': 195, 'y': 600, 'data': {
        'items': [], 'files': uploads[:1], 'dragOperationsMask': 1}})
wait_for_load()
say('uploaded', 'dropped', evaluate('location.search'))

# Without JavaScript: the list, the sort links and the form as they are.
call('Emulation.setScriptExecutionDisabled', {'value': True})
open_page(base + '/box/')
report('no-script', 'listing-no-script')
tap('th.s a')
wait_for_load()
say('search', 'no-script-size', evaluate('location.search'))
report('no-script-size')
evaluate("document.querySelector('details').open = true")
choose_files(FILES_INPUT, uploads[1:])
tap('#up button')
wait_for_load()
say('uploaded', 'no-script', evaluate('location.search'))

sys.stdout.flush()
browser.close()
