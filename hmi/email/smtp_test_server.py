#!/usr/bin/python3
"""A mail server for the e-mail tests and the demo (aiosmtpd on 127.0.0.1).

Each message received is summarised as JSON in OUT/mail-N.json (envelope, headers, body, attachments with
their bytes in hex, the AUTH mechanism used); the port is written to OUT/port when the server listens.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys
import time



def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", required=True, help="folder for the port file and the received mails")
    p.add_argument("--port", type=int, default=0, help="port (0: any free one)")
    p.add_argument("--cert", help="PEM certificate: STARTTLS is offered")
    p.add_argument("--key", help="PEM key of the certificate")
    p.add_argument("--user", help="log-in accepted (with --password); AUTH is offered")
    p.add_argument("--password", default="")
    p.add_argument("--plain-only", action="store_true", help="offer AUTH PLAIN only")
    p.add_argument("--seconds", type=float, default=120, help="stop after this many seconds")
    p.add_argument("--discard", action="store_true", help="only count the mails (OUT/count), for benchmarks")
    a = p.parse_args()
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult
    import logging
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    os.makedirs(a.out, exist_ok=True)
    state = {"count": 0, "mech": None}

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = a.user is not None and auth_data.login == a.user.encode() and auth_data.password == a.password.encode()
        state["mech"] = mechanism
        if ok:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False, message="535 5.7.8 Authentication credentials invalid")

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if a.discard:
                state["count"] += 1
                with open(os.path.join(a.out, "count"), "w") as f:
                    f.write(str(state["count"]))
                return "250 OK"
            msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
            parts = []
            body = ""
            for part in msg.walk():
                if part.is_multipart():
                    continue
                if part.get_filename():
                    parts.append({"name": part.get_filename(), "hex": part.get_payload(decode=True).hex()})
                else:
                    body += part.get_payload(decode=True).decode("utf-8", "replace")
            state["count"] += 1
            summary = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "auth": state["mech"], "tls": session.ssl is not None,
                       "headers": {k: str(v) for k, v in msg.items()}, "body": body, "attachments": parts,
                       "raw": envelope.original_content.decode("latin-1")}
            tmp = os.path.join(a.out, "mail-%d.tmp" % state["count"])
            with open(tmp, "w") as f:
                json.dump(summary, f)
            os.rename(tmp, os.path.join(a.out, "mail-%d.json" % state["count"]))
            return "250 OK"

    kw = {}
    if a.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
        kw["tls_context"] = ctx
    if a.user is not None:
        kw["authenticator"] = authenticator
        kw["auth_require_tls"] = False
        if a.plain_only:
            kw["auth_exclude_mechanism"] = ["LOGIN"]
    port = a.port
    if port == 0:
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
    c = Controller(Handler(), hostname="127.0.0.1", port=port, data_size_limit=64 * 1024 * 1024, **kw)
    c.start()
    with open(os.path.join(a.out, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(a.out, "port.tmp"), os.path.join(a.out, "port"))
    try:
        time.sleep(a.seconds)
    except KeyboardInterrupt:
        pass
    c.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
