"""Headless Chromium driven through its DevTools protocol on a pipe: the browser reads commands
on descriptor 3 and writes on 4, each message ending in a zero byte. What the tests that drive
a browser share: starting it, one tab, a command and its answer, waiting for an event."""

import json
import subprocess
import sys


class Browser:
    def __init__(self, chromium, flags, errors='chromium.err'):
        """Starts the browser with its flags, its error output in the file errors."""
        self.process = subprocess.Popen(
            ['/bin/sh', '-c',
             'exec "$0" "$@" 3<&0 4>&1 0</dev/null 1>/dev/null 2>' + errors,
             chromium, *flags, '--remote-debugging-pipe'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.unread = b''
        self.events = []
        self.last_id = 0
        self.session = None

    def receive(self):
        while b'\0' not in self.unread:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                sys.exit('the browser closed its pipe')
            self.unread += chunk
        message, _, self.unread = self.unread.partition(b'\0')
        return json.loads(message)

    def call(self, method, params=None, in_tab=True):
        """Sends a command (to the tab once open_tab has opened one) and returns its result;
        the events that come meanwhile are kept. A command the browser refuses ends the
        script."""
        self.last_id += 1
        message = {'id': self.last_id, 'method': method, 'params': params or {}}
        if in_tab and self.session:
            message['sessionId'] = self.session
        self.process.stdin.write(json.dumps(message).encode() + b'\0')
        self.process.stdin.flush()
        while True:
            answer = self.receive()
            if answer.get('id') == self.last_id:
                if 'error' in answer:
                    sys.exit('%s: %s' % (method, answer['error']))
                return answer['result']
            self.events.append(answer.get('method'))

    def wait_for(self, event):
        """Waits until the event has come (it may have already), then forgets the events so
        far, so that the next wait is for a new one."""
        while event not in self.events:
            self.events.append(self.receive().get('method'))
        self.events.clear()

    def open_tab(self):
        """Opens a blank tab that the later commands go to."""
        target = self.call('Target.createTarget', {'url': 'about:blank'}, in_tab=False)
        self.session = self.call('Target.attachToTarget',
                                 {'targetId': target['targetId'], 'flatten': True},
                                 in_tab=False)['sessionId']

    def close(self):
        self.process.stdin.close()
        self.process.wait()
