#!/usr/bin/python3
"""SMTP server for the tests (aiosmtpd), on 127.0.0.1 only.

Plain SMTP with AUTH LOGIN allowed without TLS, or implicit TLS (--tls) with a
certificate of a throwaway test CA made here by openssl (--cert-dir holds
ca.pem, which the client under test is to trust). Prints "port <n>" once it
listens (port 0: the system picks one). Every event goes as one JSON line to
the --record file: the commands received, the decoded credentials and the
message (envelope and the raw content, Base64). Scripted replies:
--reply STEP=REPLY with STEP one of EHLO, AUTH, MAIL, RCPT:<address>, DATA.
Ends when its standard input closes or on SIGTERM.
"""

import argparse
import asyncio
import base64
import json
import os
import signal
import ssl
import subprocess
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certificates(cert_dir):
    """A test CA and a server certificate for 127.0.0.1 and localhost."""
    os.makedirs(cert_dir, exist_ok=True)
    ca_key = os.path.join(cert_dir, "ca.key")
    ca_pem = os.path.join(cert_dir, "ca.pem")
    key = os.path.join(cert_dir, "server.key")
    csr = os.path.join(cert_dir, "server.csr")
    pem = os.path.join(cert_dir, "server.pem")
    ext = os.path.join(cert_dir, "server.ext")

    def run(*args):
        subprocess.run(["openssl", *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Velmara test CA", "-keyout", ca_key, "-out", ca_pem)
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
        "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem)
    return pem, key


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, **record):
        self._file.write(json.dumps(record, ensure_ascii=False) + "\n")
        self._file.flush()


class Handler:
    def __init__(self, recorder, replies):
        self._recorder = recorder
        self._replies = replies

    def _scripted(self, step):
        return self._replies.get(step)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self._recorder.write(event="command", line="EHLO " + hostname)
        session.host_name = hostname
        reply = self._scripted("EHLO")
        return [reply] if reply else responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self._recorder.write(event="command", line="MAIL FROM:<%s>" % address)
        reply = self._scripted("MAIL")
        if reply:
            return reply
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self._recorder.write(event="command", line="RCPT TO:<%s>" % address)
        reply = self._scripted("RCPT:" + address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self._recorder.write(event="command", line="DATA")
        reply = self._scripted("DATA")
        if reply:
            return reply
        self._recorder.write(event="message",
                             mail_from=envelope.mail_from,
                             rcpt_tos=envelope.rcpt_tos,
                             content=base64.b64encode(envelope.original_content).decode())
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self._recorder.write(event="command", line="QUIT")
        return "221 Bye"


class Authenticator:
    def __init__(self, recorder, user, password, replies):
        self._recorder = recorder
        self._user = user
        self._password = password
        self._replies = replies

    def __call__(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace") \
            if isinstance(auth_data, LoginPassword) else ""
        password = auth_data.password.decode("utf-8", "replace") \
            if isinstance(auth_data, LoginPassword) else ""
        self._recorder.write(event="auth", mechanism=mechanism,
                             login=login, password=password)
        ok = (login == self._user and password == self._password
              and "AUTH" not in self._replies)
        return AuthResult(success=ok, handled=False)


def main():
    # aiosmtpd 1.4 warns of its own use of Session.login_data
    warnings.simplefilter("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True)
    parser.add_argument("--user", default="robot@example.org")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert-dir")
    parser.add_argument("--reply", action="append", default=[])
    args = parser.parse_args()

    replies = {}
    for item in args.reply:
        step, _, reply = item.partition("=")
        replies[step] = reply

    context = None
    if args.tls:
        pem, key = make_certificates(args.cert_dir)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(pem, key)

    recorder = Recorder(args.record)
    handler = Handler(recorder, replies)
    authenticator = Authenticator(recorder, args.user, args.password, replies)

    def factory():
        return SMTP(handler, authenticator=authenticator, auth_require_tls=False,
                    decode_data=False, hostname="smtp.test")

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=args.port, ssl=context))
    port = server.sockets[0].getsockname()[1]
    print("port %d" % port, flush=True)

    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.add_reader(sys.stdin.fileno(),
                    lambda: sys.stdin.buffer.read1(4096) or stop.done() or stop.set_result(None))
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
