#!/usr/bin/env python3
"""Desktop notifications from the real client, received by a recording
org.freedesktop.Notifications server on a private session bus. The server
holds its answers until the test releases them, so a reply that reaches the
page first shows that the client did not wait for the server.

    notify_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)

import json  # noqa: E402
import os  # noqa: E402

from desktop_bus import ClientTestCase, NotificationServer, main_window  # noqa: E402
from harness import run_tests, window_icons  # noqa: E402
from standin import ScriptError  # noqa: E402


class NotificationsInTheClient(ClientTestCase):
    tmp_prefix = "dovra-notify-e2e-"

    @classmethod
    def start_peers(cls):
        cls.server = NotificationServer(cls.bus)
        cls.closers.append(cls.server.close)

    def test_1_page_notifications_reach_no_server(self):
        self.assertEqual(self.web.eval("""
            for (let i = 0; i < 1500 && Notification.permission !== 'granted'; i++)
              await new Promise((r) => setTimeout(r, 100));
            return Notification.permission;"""), "granted")
        made = self.web.eval("""
            const n = new Notification('x', { body: 'from the page' });
            return [n.title, n.body, typeof n.close];""")
        self.assertEqual(made, ["x", "from the page", "function"])
        with self.assertRaises(ScriptError) as refused:
            self.web.eval("return await Notification.requestPermission();")
        self.assertIn("plugin:notification|request_permission not allowed by ACL", str(refused.exception))
        # The client's own notification, asked for after the page's: the first to arrive.
        self.assertIsNone(self.web.eval("return await bridge.invoke('show_notification', {title: 'after', body: ''});"))
        self.assertEqual(self.server.next()["summary"], "after")
        self.server.release()
        self.server.hold()

    def test_2_show_notification_replies_before_the_server_answers(self):
        title = "Anruf \u2013 M\u00fcller <b>&amp;</b>"
        body = "Zeile 1\nZeile 2 \U0001F4DE  "
        args = json.dumps({"title": title, "body": body, "tag": "t"})
        self.assertIsNone(self.web.eval(f"return await bridge.invoke('show_notification', {args});"))
        got = self.server.next()
        # The server has not answered yet: every Notify is held until release().
        self.assertFalse(self.server.released)
        self.assertEqual(got["summary"], title)
        self.assertEqual(got["body"], body)
        self.assertEqual(got["app_name"], "dovra.derez")
        self.assertEqual(got["hints"].get("desktop-entry"), "derez.dovra.app")
        self.server.release()

        # The application's icon goes along as pixels: the one its windows show.
        width, height, stride, alpha, bits, channels, data = got["hints"]["image-data"]
        self.assertEqual((stride, alpha, bits, channels), (width * 4, True, 8, 4))
        data = bytes(data)
        self.assertEqual(len(data), stride * height)
        argb = [data[i + 3] << 24 | data[i] << 16 | data[i + 1] << 8 | data[i + 2] for i in range(0, len(data), 4)]
        self.assertEqual(window_icons(main_window(self.client.pid)), [(width, height, argb)])

    def test_3_empty_texts_are_sent_as_they_are(self):
        self.assertIsNone(self.web.eval("return await bridge.invoke('show_notification', {title: '', body: ''});"))
        got = self.server.next()
        self.assertEqual((got["summary"], got["body"]), ("", ""))

    def test_4_a_hung_server_and_a_looping_page_keep_the_thread_count_flat(self):
        def threads():
            return len(os.listdir(f"/proc/{self.client.pid}/task"))

        def notify(title):
            return f"bridge.invoke('show_notification', {{title: {json.dumps(title)}, body: ''}})"

        self.server.hold()
        while not self.server.received.empty():
            self.server.next(timeout=1)
        # The first one is held by the server, and whatever shows it with it.
        self.assertIsNone(self.web.eval(f"return await {notify('first')};"))
        self.assertEqual(self.server.next()["summary"], "first")
        before = threads()
        replies = self.web.eval(f"""
            const replies = [];
            for (let i = 0; i < 200; i++) replies.push(await {notify('looping')});
            return replies;""")
        self.assertEqual(replies, [None] * 200)
        self.assertLessEqual(threads(), before + 2)

        # Once the server answers again, what the page asks for next still shows.
        self.server.release()
        self.assertIsNone(self.web.eval(f"return await {notify('after')};"))
        summaries = []
        while "after" not in summaries:
            summaries.append(self.server.next()["summary"])
        # Not all 200: a page's flood does not pile up while the server hangs.
        self.assertLess(len(summaries), 50, summaries)


if __name__ == "__main__":
    run_tests()
