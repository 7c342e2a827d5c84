"""The page's production build served on loopback, the way the window host serves its embedded
copy: a path that names no file gets the page document."""

import http.server
import os
import threading


class StaticSite:
    def __init__(self, root):
        root = os.path.realpath(root)

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def send_head(self):
                path = os.path.realpath(self.translate_path(self.path))
                if not os.path.isfile(path) or not path.startswith(root + os.sep):
                    self.path = "/index.html"
                return super().send_head()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
