#!/usr/bin/python3
"""Real web servers on loopback for the fetch tests: Debian's nginx and lighttpd, each with a
configuration of this script's own, answering with their own redirects.

    web_servers.py start FOLDER TLS_FOLDER   writes the configurations into FOLDER, starts the
                                             servers in the background and returns once they
                                             listen
    web_servers.py stop FOLDER               ends them

TLS_FOLDER is tls_servers.py's: its trusted certificate serves https here, and its picture.bmp is
the picture. FOLDER then holds servers.txt, one "NAME PORT" line a server, all on 127.0.0.1:

    picture        nginx over http: /IOSM.bmp is the picture
    picture-https  nginx over https, with the trusted certificate: the same
    nginx          nginx's own redirects ("return"): /301, /302, /303, /307 and /308 to the
                   picture's server, /to-https to picture-https; each with nginx's page for people
                   as its body, on a connection kept open
    lighttpd       lighttpd's url.redirect: /moved (301) and /found (302) to the picture's server,
                   /to-https to picture-https

The servers end by themselves after ten minutes, should nobody stop them.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

# Stopped as the TLS servers are: through the pid file in their folder.
from tls_servers import stop

LIFETIME_SECONDS = 600
CODES = (301, 302, 303, 307, 308)


def program(name):
    """A server's program: on the PATH, else where Debian installs it (/usr/sbin, which a user's
    PATH may lack)."""
    return shutil.which(name) or os.path.join("/usr/sbin", name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_conf(folder, tls_folder, ports):
    picture = "http://127.0.0.1:%d/IOSM.bmp" % ports["picture"]
    secure = "https://127.0.0.1:%d/IOSM.bmp" % ports["picture-https"]
    certificate = os.path.join(tls_folder, "trusted.pem")
    www = os.path.join(folder, "www")
    temp = os.path.join(folder, "nginx-temp")
    redirects = "".join("        location = /%d { return %d %s; }\n" % (code, code, picture) for code in CODES)
    return f"""# One process, as whoever starts it, every file in the test's folder.
daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    keepalive_timeout 60s;
    types {{ image/bmp bmp; }}
    server {{
        listen 127.0.0.1:{ports["picture"]};
        root {www};
    }}
    server {{
        listen 127.0.0.1:{ports["picture-https"]} ssl;
        ssl_certificate {certificate};
        ssl_certificate_key {certificate};
        root {www};
    }}
    server {{
        listen 127.0.0.1:{ports["nginx"]};
{redirects}        location = /to-https {{ return 301 {secure}; }}
    }}
}}
"""


def lighttpd_conf(folder, ports):
    picture = "http://127.0.0.1:%d/IOSM.bmp" % ports["picture"]
    secure = "https://127.0.0.1:%d/IOSM.bmp" % ports["picture-https"]
    return f"""server.modules = ("mod_redirect")
server.bind = "127.0.0.1"
server.port = {ports["lighttpd"]}
server.document-root = "{folder}/www"
server.pid-file = "{folder}/lighttpd.pid"
server.errorlog = "{folder}/lighttpd-error.log"
url.redirect = (
    "^/moved$" => "{picture}",
    "^/found$" => "{picture}",
    "^/to-https$" => "{secure}",
)
$HTTP["url"] == "/found" {{
    url.redirect-code = 302
}}
"""


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def redirect_has_a_body(port):
    """Whether nginx's redirect comes with a body, which is what the tests are about."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /301 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            data = s.recv(4096)
            if not data:
                break
            answer += data
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.startswith(b"HTTP/1.1 301") and len(body) > 0


def start_servers(folder, tls_folder):
    """Starts both servers on free ports; the processes and the ports once they listen."""
    ports = {name: free_port() for name in ("picture", "picture-https", "nginx", "lighttpd")}
    with open(os.path.join(folder, "nginx.conf"), "w") as out:
        out.write(nginx_conf(folder, tls_folder, ports))
    with open(os.path.join(folder, "lighttpd.conf"), "w") as out:
        out.write(lighttpd_conf(folder, ports))
    log = open(os.path.join(folder, "servers.log"), "ab")
    processes = [
        subprocess.Popen([program("nginx"), "-p", folder, "-e", os.path.join(folder, "nginx-error.log"),
                          "-c", os.path.join(folder, "nginx.conf")], stdout=log, stderr=log),
        subprocess.Popen([program("lighttpd"), "-D", "-f", os.path.join(folder, "lighttpd.conf")], stdout=log, stderr=log),
    ]
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and all(p.poll() is None for p in processes):
        if all(listening(port) for port in ports.values()):
            return processes, ports
        time.sleep(0.05)
    for p in processes:
        p.kill()
        p.wait()
    return None, None


def start(folder, tls_folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "www"))
    os.makedirs(os.path.join(folder, "nginx-temp"))
    shutil.copy(os.path.join(tls_folder, "picture.bmp"), os.path.join(folder, "www", "IOSM.bmp"))
    ready_read, ready_write = os.pipe()
    if os.fork():
        os.close(ready_write)
        said = os.read(ready_read, 4096).decode()
        if said != "ready":
            sys.exit(said or "the web servers' watcher ended")
        return
    # The watcher: starts the servers, ends them when told or after their lifetime.
    os.close(ready_read)
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    # Another test may take a port between its choice and the servers' start: then other ports.
    for _ in range(5):
        processes, ports = start_servers(folder, tls_folder)
        if processes:
            break
    else:
        os.write(ready_write, ("nginx or lighttpd did not start: see %s/servers.log" % folder).encode())
        os._exit(1)

    def end(*_):
        for p in processes:
            p.terminate()
        for p in processes:
            p.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    if not redirect_has_a_body(ports["nginx"]):
        os.write(ready_write, b"nginx's redirect came without a body")
        end()
    with open(os.path.join(folder, "pid"), "w") as out:
        out.write(str(os.getpid()))
    with open(os.path.join(folder, "servers.txt"), "w") as out:
        for name, port in ports.items():
            out.write("%s %d\n" % (name, port))
    os.write(ready_write, b"ready")
    os.close(ready_write)
    time.sleep(LIFETIME_SECONDS)
    end()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "start":
        start(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "stop":
        stop(sys.argv[2])
    else:
        sys.exit("usage: web_servers.py start FOLDER TLS_FOLDER | stop FOLDER")
