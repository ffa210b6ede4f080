#!/usr/bin/python3
"""Loopback https servers for the fetch tests, with a certificate authority made for the run.

    tls_servers.py start FOLDER   makes the authority and the certificates, starts the servers in
                                  the background and returns once they listen
    tls_servers.py stop FOLDER    ends them

FOLDER then holds ca.pem (the authority, for the test to trust), picture.bmp (what every server
answers with) and servers.txt, one "NAME PORT" line a server, all on 127.0.0.1:

    trusted    a certificate of the authority for 127.0.0.1, ::1 and localhost
    expired    the same, expired yesterday
    wrong-name the authority's certificate for another host
    untrusted  a certificate that signs itself
    tls1.0     the trusted certificate, over TLS 1.0 only

The servers end by themselves after ten minutes, should nobody stop them.
"""
import datetime
import ipaddress
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID

LIFETIME_SECONDS = 600


def picture():
    """A 3 x 3 24-bit BMP with a different colour in every pixel."""
    rows = b"".join(bytes((x * 80, y * 80, 255 - x * 40 - y * 40) * 1)
                    for y in range(3) for x in range(3))
    padded = b"".join(rows[r * 9:(r + 1) * 9] + b"\0\0\0" for r in range(3))
    info = struct.pack("<IiiHHIIiiII", 40, 3, 3, 1, 24, 0, len(padded), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(padded), 0, 0, 14 + len(info))
    return head + info + padded


def certificate(subject, issuer, issuer_key, names, days, authority=False):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now - datetime.timedelta(days=2), now - datetime.timedelta(days=1)) if days < 0 else \
                 (now - datetime.timedelta(days=1), now + datetime.timedelta(days=days))
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer or subject)]))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True))
    if authority:
        builder = builder.add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False),
                                        critical=True)
    else:
        alternatives = [x509.IPAddress(ipaddress.ip_address(n)) if n[0].isdigit() or ":" in n else x509.DNSName(n)
                        for n in names]
        builder = (builder.add_extension(x509.SubjectAlternativeName(alternatives), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    cert = builder.sign(issuer_key or key, hashes.SHA256())
    return cert, key


def write_pem(path, cert, key=None):
    with open(path, "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
        if key:
            out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))


def make_certificates(folder):
    ca, ca_key = certificate("homothety test authority", None, None, [], 30, authority=True)
    write_pem(os.path.join(folder, "ca.pem"), ca)
    here = ["127.0.0.1", "::1", "localhost"]
    made = {
        "trusted": certificate("127.0.0.1", "homothety test authority", ca_key, here, 30),
        "expired": certificate("127.0.0.1", "homothety test authority", ca_key, here, -1),
        "wrong-name": certificate("other.invalid", "homothety test authority", ca_key, ["other.invalid"], 30),
        "untrusted": certificate("127.0.0.1", None, None, here, 30),
    }
    paths = {}
    for name, (cert, key) in made.items():
        paths[name] = os.path.join(folder, name + ".pem")
        write_pem(paths[name], cert, key)
    paths["tls1.0"] = paths["trusted"]
    return paths


def context(pem, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem)
    if name == "tls1.0":
        # OpenSSL's default security level refuses TLS 1.0 outright.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def answer(connection, ctx, body):
    try:
        connection.settimeout(10)
        with ctx.wrap_socket(connection, server_side=True) as tls:
            request = b""
            while b"\r\n\r\n" not in request:
                data = tls.recv(4096)
                if not data:
                    return
                request += data
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nConnection: close\r\n"
                        b"Content-Length: %d\r\n\r\n" % len(body) + body)
    except (OSError, ssl.SSLError):
        pass  # a client that refuses the certificate or the protocol ends the handshake
    finally:
        connection.close()


def serve(listener, ctx, body):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection, ctx, body), daemon=True).start()


def start(folder):
    os.makedirs(folder, exist_ok=True)
    paths = make_certificates(folder)
    body = picture()
    with open(os.path.join(folder, "picture.bmp"), "wb") as out:
        out.write(body)
    listeners = {}
    for name in paths:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listeners[name] = listener
    ready_read, ready_write = os.pipe()
    if os.fork():
        os.close(ready_write)
        os.read(ready_read, 1)  # the servers run
        return
    os.setsid()
    os.close(ready_read)
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    for name, listener in listeners.items():
        threading.Thread(target=serve, args=(listener, context(paths[name], name), body), daemon=True).start()
    with open(os.path.join(folder, "pid"), "w") as out:
        out.write(str(os.getpid()))
    with open(os.path.join(folder, "servers.txt"), "w") as out:
        for name, listener in listeners.items():
            out.write("%s %d\n" % (name, listener.getsockname()[1]))
    os.write(ready_write, b"1")
    time.sleep(LIFETIME_SECONDS)
    os._exit(0)


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as pid:
            os.kill(int(pid.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: tls_servers.py start|stop FOLDER")
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])
