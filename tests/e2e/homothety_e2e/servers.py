"""The picture server on loopback that the program fetches from."""
import http.server
import threading

from .common import PICTURE_PATH


class PictureServer:
    """Serves one picture at the program's fixed path on 127.0.0.1 and counts the requests. A
    stalling server sends the headers and half the body, then waits until released."""

    def __init__(self, body, stall=False):
        server = self
        self.body = body
        self.requests = 0
        self.released = threading.Event()
        if not stall:
            self.released.set()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests += 1
                if self.path != PICTURE_PATH or server.body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/bmp")
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                half = len(server.body) // 2
                self.wfile.write(server.body[:half])
                self.wfile.flush()
                server.released.wait(timeout=120)
                self.wfile.write(server.body[half:])

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()
