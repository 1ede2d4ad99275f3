"""The steps the visitor's browser drivers take on a page through the DevTools protocol
(devtools_pipe.Browser): evaluate a script, open an address and wait for its load, tap an
element as a finger would; and the tab-separated lines the drivers print for their tests."""

import json
import sys


class Page:
    def __init__(self, browser):
        self.browser = browser

    def wait_for_load(self):
        self.browser.wait_for('Page.loadEventFired')

    def evaluate(self, expression):
        """The script's value (a promise awaited); a script that throws ends the driver."""
        result = self.browser.call('Runtime.evaluate', {'expression': expression,
                                                        'returnByValue': True,
                                                        'awaitPromise': True})
        if 'exceptionDetails' in result:
            sys.exit('page script failed: %s' % result['exceptionDetails'])
        return result['result'].get('value')

    def open_page(self, url):
        self.browser.events.clear()
        self.browser.call('Page.navigate', {'url': url})
        self.wait_for_load()

    def tap(self, selector):
        """A press and a release at the middle of the element, as a finger's tap lands."""
        box = self.evaluate('(() => { const r = document.querySelector(%s)'
                            '.getBoundingClientRect(); return [r.x + r.width / 2, '
                            'r.y + r.height / 2]; })()' % json.dumps(selector))
        for kind in ('mousePressed', 'mouseReleased'):
            self.browser.call('Input.dispatchMouseEvent', {'type': kind, 'x': box[0],
                                                           'y': box[1], 'button': 'left',
                                                           'clickCount': 1})


def say(*fields):
    print('\t'.join(str(field) for field in fields))
