"""A scripted HTTP server for tarvo's query tests.

    python3 range-server.py ROOT PORT_FILE LOG_FILE LIFETIME

Serves the files under ROOT on 127.0.0.1 (a free port, written with the
process id to PORT_FILE) and stops by itself after LIFETIME seconds. The
first component of a request's path chooses how Range requests are answered
(the rest is the file's path under ROOT); requests without a Range header
always get the whole file (200):

  multi     206 multipart/byteranges, as asked (single range: 206 with
            Content-Range)
  first     206 with one Content-Range holding only the first range asked
  merged    206 with one Content-Range spanning every range asked
  reversed  206 multipart with neighbouring ranges merged, the parts in
            reverse order, lower-case part headers, a quoted boundary and
            a preamble
  refuse    416 for several ranges; single ranges as multi
  whole     200 with the whole file
  truncate  a range reply that announces its full length but is cut off
            half way
  shifted   206 with the first range asked, moved by one byte (and said so
            in its Content-Range)
  garbled   a multipart body that breaks the syntax (several ranges), 206
            without Content-Range (one range)
  broken    500
  first10   206 multipart with at most the first 10 ranges asked (as
            lighttpd answers)
  stall     accepts the request and sends nothing
  stallrange
            whole files as multi, but sends nothing to a Range request
  stallbody sends the headers and half the body of every reply, then
            nothing more
  always503 503 to every request
  once503-T, once429-T, oncereset-T
            the first request for each path and Range header (per token T)
            gets a 503 (Retry-After: 0), a 429 (Retry-After: 1) or a reset
            connection; the requests after it are answered as multi
  oncecut-T the first request for each path gets its reply cut off half
            way; the requests after it are answered as multi
  drip      announces the whole reply, then sends it one byte every 0.2
            seconds
  endless   200 without a length to every request, whose body of zeros
            never ends
  endlessrange
            whole files as multi, but the endless body to a Range request
  bomb      files ending in .gz as a gzip bomb: their content followed by
            a member that inflates to 256 MiB of zeros; others as multi
  encodedbomb
            200 with Content-Encoding: gzip to every request, a body of
            about 256 kB that inflates to 256 MiB of zeros
  chunked   200 with a chunked body of zeros that never ends (HTTP/1.1)
  headers   200 whose header lines never end
  lying304  as multi, but a request with If-None-Match naming the file's
            ETag gets 304 with a Content-Length one more than the file's
  redirftp  302 to the same path under ftp://
  redirloop 302 to the request's own path

Every reply carries an ETag (from the file's content) and a Last-Modified
date; a request whose If-Range names neither gets the whole file (200).
Every request is logged as one line: path, Range header (or -),
Accept-Encoding header (or -), status.
"""

import email.utils
import hashlib
import http.server
import os
import re
import socket
import struct
import sys
import threading
import time
import zlib

root, port_file, log_file, lifetime = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
log_lock = threading.Lock()
seen_lock = threading.Lock()
seen = set()


def first_time(key):
    with seen_lock:
        if key in seen:
            return False
        seen.add(key)
        return True


bomb_lock = threading.Lock()
bomb_member = []


def zeros_member():
    """A gzip member that inflates to 256 MiB of zeros, made once."""
    with bomb_lock:
        if not bomb_member:
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            chunk = bytes(1 << 20)
            bomb_member.append(b"".join(z.compress(chunk) for _ in range(256)) + z.flush())
        return bomb_member[0]


def parse_ranges(header, size):
    m = re.fullmatch(r"bytes=(\d+-\d*(,\d+-\d*)*)", header.strip())
    if not m:
        return None
    ranges = []
    for part in m.group(1).split(","):
        a, b = part.split("-")
        a, b = int(a), int(b) if b else size - 1
        if a > b or a >= size:
            return None
        ranges.append((a, min(b, size - 1)))
    return ranges


def multipart(data, ranges, size, boundary, lower=False, preamble=b""):
    name_type, name_range = ("content-type", "content-range") if lower else ("Content-Type", "Content-Range")
    body = preamble
    for a, b in ranges:
        body += b"--" + boundary + b"\r\n"
        body += ("%s: text/plain\r\n%s: bytes %d-%d/%d\r\n\r\n" % (name_type, name_range, a, b, size)).encode()
        body += data[a:b + 1] + b"\r\n"
    return body + b"--" + boundary + b"--\r\n"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass

    def log(self, status):
        # Logged before replying, so the log is complete once the client has its reply.
        with log_lock, open(log_file, "a") as f:
            f.write("%s %s %s %d\n" % (self.path, self.headers.get("Range", "-").replace(" ", ""),
                                       self.headers.get("Accept-Encoding", "-").replace(" ", ""), status))

    def reply(self, status, body, headers=(), cut=False):
        self.log(status)
        self.send_response(status)
        for k, v in list(headers) + self.validators:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.stall_body:
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            return self.stall()
        self.wfile.write(body[:len(body) // 2] if cut else body)
        self.wfile.flush()

    def stall(self):
        self.close_connection = True
        time.sleep(30)

    def endless(self):
        self.log(200)
        self.close_connection = True
        self.send_response(200)
        for k, v in self.validators:
            self.send_header(k, v)
        self.end_headers()
        chunk = bytes(65536)
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def chunked(self):
        self.log(200)
        self.close_connection = True
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
        head += "".join("%s: %s\r\n" % kv for kv in self.validators) + "\r\n"
        chunk = b"10000\r\n" + bytes(65536) + b"\r\n"
        try:
            self.wfile.write(head.encode())
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def endless_headers(self):
        self.log(200)
        self.close_connection = True
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            i = 0
            while True:
                self.wfile.write(b"".join(b"X-Filler-%d: %d\r\n" % (j, j) for j in range(i, i + 1000)))
                i += 1000
        except OSError:
            pass

    def drip(self, data):
        self.log(200)
        self.close_connection = True
        self.send_response(200)
        for k, v in self.validators:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        except OSError:
            pass

    def reset(self):
        self.log(0)
        self.close_connection = True
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def do_GET(self):
        self.validators = []
        self.stall_body = False
        pieces = self.path.split("/", 2)
        if len(pieces) < 3:
            return self.reply(404, b"")
        mode, rel = pieces[1], pieces[2]
        path = os.path.realpath(os.path.join(root, rel))
        if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
            return self.reply(404, b"not found\n")
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)
        etag = '"%s"' % hashlib.md5(data).hexdigest()[:16]
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        self.validators = [("ETag", etag), ("Last-Modified", modified)]
        header = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        once = mode.split("-", 1)[0] if mode.startswith("once") else None
        # A reply cut off is so once per file, so that its continuation is
        # answered; the other failures once per request.
        if once and first_time((mode, self.path) if once == "oncecut" else (mode, self.path, header)):
            if once == "once503":
                return self.reply(503, b"busy\n", [("Retry-After", "0")])
            if once == "once429":
                return self.reply(429, b"slow down\n", [("Retry-After", "1")])
            if once == "oncereset":
                return self.reset()
            if once == "oncecut":
                if header is None:
                    return self.reply(200, data, cut=True)
                mode = "truncate"
        elif once:
            mode = "multi"
        if mode == "redirftp":
            return self.reply(302, b"", [("Location", "ftp://127.0.0.1:1/" + rel)])
        if mode == "redirloop":
            return self.reply(302, b"", [("Location", self.path)])
        if mode == "endless" or (mode == "endlessrange" and header is not None):
            return self.endless()
        if mode == "drip":
            return self.drip(data)
        if mode == "chunked":
            return self.chunked()
        if mode == "headers":
            return self.endless_headers()
        if mode == "encodedbomb":
            return self.reply(200, zeros_member(), [("Content-Encoding", "gzip")])
        if mode == "lying304":
            if self.headers.get("If-None-Match") == etag:
                self.log(304)
                self.send_response(304)
                for k, v in self.validators:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(size + 1))
                self.end_headers()
                return
            mode = "multi"
        if mode == "bomb":
            if rel.endswith(".gz"):
                data = data + zeros_member()
                size = len(data)
                self.validators = [("ETag", '"%s"' % hashlib.md5(data).hexdigest()[:16]), ("Last-Modified", modified)]
            mode = "multi"
        if mode == "stall" or (mode == "stallrange" and header is not None):
            self.log(0)
            return self.stall()
        self.stall_body = mode == "stallbody"
        if mode == "always503":
            return self.reply(503, b"busy\n")
        if if_range is not None and if_range not in (etag, modified):
            header = None
        if header is None or mode == "whole":
            return self.reply(200, data, [("Content-Type", "text/plain")])
        if mode == "broken":
            return self.reply(500, b"internal error\n")
        ranges = parse_ranges(header, size)
        if ranges is None:
            return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
        if mode == "refuse" and len(ranges) > 1:
            return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
        if mode == "garbled":
            if len(ranges) == 1:
                a, b = ranges[0]
                return self.reply(206, data[a:b + 1])
            body = multipart(data, ranges, size, b"0123456789").replace(b"--0123456789\r\n", b"--0123456789X\r\n", 1)
            return self.reply(206, body, [("Content-Type", "multipart/byteranges; boundary=0123456789")])
        if mode == "first10":
            ranges = ranges[:10]
        if mode == "merged":
            ranges = [(min(a for a, _ in ranges), max(b for _, b in ranges))]
        if mode == "shifted":
            a, b = ranges[0]
            ranges = [(a + 1, min(b + 1, size - 1))]
        if mode in ("first", "merged", "shifted") or len(ranges) == 1:
            a, b = ranges[0]
            return self.reply(206, data[a:b + 1], [("Content-Range", "bytes %d-%d/%d" % (a, b, size))],
                              cut=(mode == "truncate"))
        if mode == "reversed":
            joined, i = [], 0
            while i < len(ranges):
                if i + 1 < len(ranges) and ranges[i + 1][0] - ranges[i][1] < 200:
                    joined.append((ranges[i][0], ranges[i + 1][1]))
                    i += 2
                else:
                    joined.append(ranges[i])
                    i += 1
            ranges = list(reversed(joined))
            body = multipart(data, ranges, size, b"tarvo-test", lower=True, preamble=b"a preamble line\r\n")
            return self.reply(206, body, [("Content-Type", 'multipart/byteranges; boundary="tarvo-test"')])
        body = multipart(data, ranges, size, b"0123456789")
        return self.reply(206, body, [("Content-Type", "multipart/byteranges; boundary=0123456789")],
                          cut=(mode == "truncate"))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
timer = threading.Timer(lifetime, server.shutdown)
timer.daemon = True
timer.start()
with open(port_file + ".tmp", "w") as f:
    f.write("%d %d\n" % (server.server_address[1], os.getpid()))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
