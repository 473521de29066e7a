"""Checks the C++ client's envelopes against the Python encoder of tools/ipcpeer.

Reads one JSON object per line from stdin:
  {"case": name, "request_hex": the client's request envelope, "reply_hex": the C++ server's reply,
   "expect": {"requests": [...], "replies": [...], "contexts": [...], "reply_status": 0}}
and answers one line:
  {"ok": true, "reply_hex": the Python encoding of the expected replies}  or  {"ok": false, "error": ...}

For each case it checks that the Python decoding of the client's request equals the expected fields, that
the Python encoding of those fields is byte-identical to the client's request, that the Python decoding of
the C++ reply equals the expected reply fields, and that the Python encoding of those fields is
byte-identical to the C++ reply. The C++ client then reads the Python reply.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "ipcpeer"))

import messages  # noqa: E402


def check(line: dict) -> dict:
    expect = line["expect"]
    request = bytes.fromhex(line["request_hex"])
    reply = bytes.fromhex(line["reply_hex"])
    requests = expect["requests"]
    replies = expect["replies"]
    contexts = expect.get("contexts") or [None] * len(replies)
    status = expect.get("reply_status", 0)

    decoded = messages.decode_request_envelope(request)
    if decoded != requests:
        return {"ok": False, "error": "request decodes to %s, expected %s" % (decoded, requests)}
    encoded = messages.encode_request_envelope(requests)
    if encoded != request:
        return {"ok": False, "error": "request encodes to %s, the client sent %s" % (encoded.hex(), request.hex())}

    codes = [r["code"] for r in requests]
    got = messages.decode_reply_envelope(reply, codes, contexts)
    if got["status"] != status or got["replies"] != replies:
        return {"ok": False, "error": "C++ reply decodes to %s, expected %s" % (got, replies)}
    ours = messages.encode_reply_envelope(replies, contexts, status=status)
    if ours != reply:
        return {"ok": False, "error": "reply encodes to %s, the C++ server wrote %s" % (ours.hex(), reply.hex())}
    return {"ok": True, "reply_hex": ours.hex()}


def main() -> int:
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        try:
            answer = check(json.loads(raw))
        except Exception as e:  # a decoding error is a failed case, not a dead checker
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
