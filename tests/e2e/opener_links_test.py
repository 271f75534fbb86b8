#!/usr/bin/env python3
"""Link clicks in the real client's web view: clicks that would open a new
window, and Ctrl- or Shift-clicks, on http, https, mailto and tel links are
cancelled (the opener's own command is refused, so nothing opens); all other
clicks are left to the page.

    opener_links_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)


from desktop_bus import ClientTestCase  # noqa: E402
from harness import run_tests  # noqa: E402

# Each case: link attributes, click options, whether the click is cancelled.
# A page listener that runs after the client's script reads defaultPrevented
# and then cancels every click itself, so no case navigates.
CASES_SCRIPT = r"""
const origin = location.origin;
const cases = [
  ['blank http', {href: origin + '/opened-1', target: '_blank'}, {}, true],
  ['blank upper case', {href: origin + '/opened-2', target: '_BLANK'}, {}, true],
  ['ctrl https', {href: 'https://example.invalid/x'}, {ctrlKey: true}, true],
  ['shift mailto', {href: 'mailto:agent@example.invalid'}, {shiftKey: true}, true],
  ['blank tel', {href: 'tel:+4930123', target: '_blank'}, {}, true],
  ['child of link', {href: origin + '/opened-3', target: '_blank', child: true}, {}, true],
  ['base target', {href: origin + '/opened-4', base: '_blank'}, {}, true],
  ['plain link', {href: origin + '/opened-5'}, {}, false],
  ['own target wins over base', {href: origin + '/opened-6', target: '_self', base: '_blank'}, {}, false],
  ['blank ftp', {href: 'ftp://example.invalid/f', target: '_blank'}, {}, false],
  ['blank data', {href: 'data:text/plain,x', target: '_blank'}, {}, false],
  ['middle button', {href: origin + '/opened-7', target: '_blank'}, {button: 1}, false],
  ['alt held', {href: origin + '/opened-8', target: '_blank'}, {altKey: true}, false],
  ['meta held', {href: origin + '/opened-9'}, {ctrlKey: true, metaKey: true}, false],
  ['no href', {target: '_blank'}, {}, false],
];
const results = {};
let seen = null;
const after = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
window.addEventListener('click', after);
try {
  for (const [name, attrs, options, _expected] of cases) {
    let base = null;
    if (attrs.base) {
      base = document.createElement('base');
      base.setAttribute('target', attrs.base);
      document.head.appendChild(base);
    }
    const a = document.createElement('a');
    if (attrs.href) a.setAttribute('href', attrs.href);
    if (attrs.target) a.setAttribute('target', attrs.target);
    const inner = document.createElement('span');
    inner.textContent = name;
    a.appendChild(inner);
    document.body.appendChild(a);
    seen = null;
    const target = attrs.child ? inner : a;
    target.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, composed: true}, options)));
    results[name] = seen;
    a.remove();
    if (base) base.remove();
  }
} finally {
  window.removeEventListener('click', after);
}
return {results, expected: Object.fromEntries(cases.map((c) => [c[0], c[3]])), href: location.href};
"""


class LinkClicks(ClientTestCase):
    tmp_prefix = "dovra-opener-e2e-"

    def test_new_window_and_modified_clicks_are_cancelled(self):
        before = self.web.eval("return location.href")
        self.web.reset()
        outcome = self.web.eval(CASES_SCRIPT)
        self.assertEqual(outcome["results"], outcome["expected"])
        # A bridge call after the clicks reaches the client after whatever they
        # asked of it (new windows, navigations), and is answered after that was decided.
        self.assertTrue(self.value_of("plugin:app|version"))
        self.assertEqual(self.web.eval("return location.href"), before)
        self.assertFalse([p for p in self.web.paths() if p.startswith("/opened-")])
        self.assertIsNone(self.client.proc.poll())


if __name__ == "__main__":
    run_tests()
