#!/usr/bin/env python3
"""The demo's notice server: the maker's feed, notice pages and client updates on 127.0.0.1.

  server.py --dir SITE [--port N]

Serves the files of SITE with their modification times as Last-Modified (the client compares
those with its caches and its own program file), and answers the form the notice window posts
when the user agrees to send the machine's data. "@ORIGIN@" in .xml and .html files becomes the
server's own address, so the files need not know the port.

It prints "READY port=N" when it listens, then one line for every request it receives:
  GET /tavrin.xml -> 200
  POST /notice/thanks <- serial=9QZXW04711&battery=14072300513 -> 200
and serves until it is ended.
"""

import argparse
import email.utils
import html
import http.server
import os
import sys
import urllib.parse

# The page the form post lands on; the feed names it as the notice's close page.
THANKS_PATH = "/notice/thanks"
TEXT_TYPES = {".xml": "application/rss+xml; charset=utf-8", ".html": "text/html; charset=utf-8"}


def say(line):
    print(line, flush=True)


def thanks_page(fields):
    rows = "".join(
        f"<tr><th>{html.escape(k)}</th><td>{html.escape(v)}</td></tr>" for k, v in fields)
    if not rows:
        rows = "<tr><td>Nothing was sent yet.</td></tr>"
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Thank you</title>
<style>
body {{ margin: 0; font-family: "Noto Sans", sans-serif; color: #1a1a1a; }}
main {{ position: absolute; left: 48px; top: 24px; width: 1100px; }}
h1 {{ font-size: 32px; color: #0040c0; margin: 0 0 16px 0; }}
p {{ font-size: 18px; line-height: 1.5; }}
th {{ text-align: left; padding: 4px 24px 4px 0; font-weight: normal; color: #555; }}
td {{ font-family: "Noto Sans Mono", monospace; font-size: 17px; padding: 4px 0; }}
</style></head>
<body><main>
<h1>Thank you</h1>
<p>Orvanta received the data of your battery pack. A service partner will contact you to
arrange the free inspection. You can close this notice with <b>Done</b>.</p>
<table>{rows}</table>
</main></body></html>
""".encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "OrvantaDemo/1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type, modified=None, head=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if modified is not None:
            self.send_header("Last-Modified", email.utils.formatdate(modified, usegmt=True))
        self.end_headers()
        if not head:
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client asks for a time stamp and hangs up after the headers

    def static(self, head):
        path = urllib.parse.urlsplit(self.path).path
        if path == THANKS_PATH:
            # The client first asks whether the server can be reached at all.
            self.answer(200, thanks_page([]), TEXT_TYPES[".html"], head=head)
            return 200
        name = os.path.normpath(urllib.parse.unquote(path)).lstrip("/")
        file = os.path.join(self.server.site, name)
        if name.startswith("..") or not os.path.isfile(file):
            self.answer(404, b"not found\n", "text/plain", head=head)
            return 404
        with open(file, "rb") as f:
            body = f.read()
        ext = os.path.splitext(name)[1]
        if ext in TEXT_TYPES:
            body = body.replace(b"@ORIGIN@", self.server.origin.encode("ascii"))
        self.answer(200, body, TEXT_TYPES.get(ext, "application/octet-stream"),
                    modified=os.stat(file).st_mtime, head=head)
        return 200

    def do_HEAD(self):
        say(f"HEAD {self.path} -> {self.static(head=True)}")

    def do_GET(self):
        say(f"GET {self.path} -> {self.static(head=False)}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 65536)) if length > 0 else b""
        # The notice window sends the form with a terminating zero byte.
        text = body.rstrip(b"\0").decode("latin-1")
        path = urllib.parse.urlsplit(self.path).path
        if path != THANKS_PATH:
            self.answer(404, b"not found\n", "text/plain")
            say(f"POST {self.path} <- {text} -> 404")
            return
        fields = urllib.parse.parse_qsl(text, keep_blank_values=True)
        self.answer(200, thanks_page(fields), TEXT_TYPES[".html"])
        say(f"POST {self.path} <- {text} -> 200")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.site = os.path.abspath(args.dir)
    server.origin = f"http://127.0.0.1:{server.server_address[1]}"
    say(f"READY port={server.server_address[1]}")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
