#!/usr/bin/python3
"""Loopback https servers for the fetch tests, with a certificate authority made for the run.

    tls_servers.py start FOLDER   makes the authority and the certificates, starts the servers in
                                  the background and returns once they listen
    tls_servers.py stop FOLDER    ends them

FOLDER then holds ca.pem (the authority, for the test to trust), picture.bmp (what every server
answers with) and servers.txt, one "NAME PORT" line a server, all on 127.0.0.1:

    trusted         a certificate of the authority for 127.0.0.1, ::1 and localhost
    chained         one of an intermediate authority that the authority signed, sent with it
    no-intermediate the same certificate sent alone, without the intermediate
    expired         the authority's certificate, expired yesterday
    wrong-name      the authority's certificate for another host
    untrusted       a certificate that signs itself
    unknown-issuer  a certificate of an authority in no store, sent alone
    broad-wildcard  the authority's certificate for *.localhost, a label right under a top name
    wildcard        the authority's certificate for *.pic.localhost
    sha1            the authority's certificate signed with SHA-1
    rsa1024         the authority's certificate for an RSA key of 1024 bits
    rsa2048         the same for one of 2048 bits
    tls1.0          the trusted certificate, over TLS 1.0 only
    close-notify    the trusted certificate; the body's end is the connection's, after a TLS
                    close_notify
    cut             the same, but the connection ends without a close_notify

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
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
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


def certificate(subject, issuer=None, names=(), days=30, authority=False, key=None, digest=None):
    """A certificate for `subject` signed by `issuer` (a certificate and its key), or by itself."""
    key = key or ec.generate_private_key(ec.SECP256R1())
    issuer_cert, issuer_key = issuer or (None, key)
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now - datetime.timedelta(days=2), now - datetime.timedelta(days=1)) if days < 0 else \
                 (now - datetime.timedelta(days=1), now + datetime.timedelta(days=days))
    issuer_name = issuer_cert.subject if issuer_cert else \
        x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(issuer_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                              critical=False))
    if authority:
        builder = builder.add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False),
                                        critical=True)
    else:
        alternatives = [x509.IPAddress(ipaddress.ip_address(n)) if n[0].isdigit() or ":" in n else x509.DNSName(n)
                        for n in names]
        builder = (builder.add_extension(x509.SubjectAlternativeName(alternatives), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # SHA-1 is deprecated: that is what the sha1 server is for
        cert = builder.sign(issuer_key, digest or hashes.SHA256())
    return cert, key


def write_pem(path, chain, key):
    """The server's certificate, then the authorities it sends with it, then its key."""
    with open(path, "wb") as out:
        for cert in chain:
            out.write(cert.public_bytes(serialization.Encoding.PEM))
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


def make_certificates(folder):
    ca = certificate("homothety test authority", authority=True)
    with open(os.path.join(folder, "ca.pem"), "wb") as out:
        out.write(ca[0].public_bytes(serialization.Encoding.PEM))
    intermediate = certificate("homothety test intermediate", ca, authority=True)
    unknown = certificate("homothety unknown authority", authority=True)
    here = ["127.0.0.1", "::1", "localhost"]
    rsa1024 = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    rsa2048 = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    chained = certificate("127.0.0.1", intermediate, here)
    made = {
        "trusted": [certificate("127.0.0.1", ca, here)],
        "chained": [chained, intermediate],
        "no-intermediate": [chained],
        "expired": [certificate("127.0.0.1", ca, here, days=-1)],
        "wrong-name": [certificate("other.invalid", ca, ["other.invalid"])],
        "untrusted": [certificate("127.0.0.1", None, here)],
        "unknown-issuer": [certificate("127.0.0.1", unknown, here)],
        "broad-wildcard": [certificate("*.localhost", ca, ["*.localhost"])],
        "wildcard": [certificate("*.pic.localhost", ca, ["*.pic.localhost"])],
        "sha1": [certificate("127.0.0.1", ca, here, digest=hashes.SHA1())],
        "rsa1024": [certificate("127.0.0.1", ca, here, key=rsa1024)],
        "rsa2048": [certificate("127.0.0.1", ca, here, key=rsa2048)],
    }
    paths = {}
    for name, chain in made.items():
        paths[name] = os.path.join(folder, name + ".pem")
        write_pem(paths[name], [cert for cert, _ in chain], chain[0][1])
    for name in ("tls1.0", "close-notify", "cut"):
        paths[name] = paths["trusted"]
    return paths


def context(pem, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if name in ("tls1.0", "sha1", "rsa1024"):
        # OpenSSL's default security level refuses TLS 1.0, SHA-1 and short keys outright, also
        # to the server that would offer them.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(pem)
    if name == "tls1.0":
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def answer(connection, ctx, name, body):
    try:
        connection.settimeout(10)
        tls = ctx.wrap_socket(connection, server_side=True)
        request = b""
        while b"\r\n\r\n" not in request:
            data = tls.recv(4096)
            if not data:
                return
            request += data
        if name in ("close-notify", "cut"):
            # No length: the body ends where the connection does.
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nConnection: close\r\n\r\n" + body)
            if name == "close-notify":
                # Sends the close_notify without waiting for the client's, as web servers do.
                tls.setblocking(False)
                try:
                    tls.unwrap()
                except ssl.SSLWantReadError:
                    pass
            else:
                # The TCP connection ends under the TLS one, which the client is not told of.
                socket.socket.shutdown(tls, socket.SHUT_RDWR)
        else:
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nConnection: close\r\n"
                        b"Content-Length: %d\r\n\r\n" % len(body) + body)
    except (OSError, ssl.SSLError):
        pass  # a client that refuses the certificate or the protocol ends the handshake
    finally:
        connection.close()


def serve(listener, ctx, name, body):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection, ctx, name, body), daemon=True).start()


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
        threading.Thread(target=serve, args=(listener, context(paths[name], name), name, body), daemon=True).start()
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
