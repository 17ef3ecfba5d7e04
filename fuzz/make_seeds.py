#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: valid forms as the unit tests use them, and a few
broken ones (cut short, doubled, lengths that lie). Run from anywhere; files are overwritten.
Inputs a fuzz run found are added to the same folders by hand, under names that say what they hold."""
import json
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(folder, name, data):
    path = os.path.join(ROOT, folder, "corpus", name.split("/")[0])
    os.makedirs(path, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(path, name.split("/")[1]), "wb") as f:
        f.write(data)


def broken_forms(folder, target, text):
    write(folder, f"{target}/cut_short", text[: len(text) // 2])
    write(folder, f"{target}/doubled", text + text)


# ---- strict record reader ----
session = ('{"id":"s1","group_id":"g1","session_name":"web \\"prod\\"/1\\t\\u0001\u4e2d","type":6,'
           '"icon":"linux","order":-3,"temp":false,"created_at":"2025-03-17T08:05:09.123456789Z",'
           '"updated_at":"2025-03-18T00:00:00.500Z"}')
session_min = '{"id":"s1","session_name":"x","type":0,"created_at":"2025-03-17T08:05:09.123456789Z"}'
session_array = '["s1",null,"x",0,null,null,null,"2025-03-17T08:05:09Z",null]'
ssh = {"sessionName": "web", "groupName": "G", "proxyType": {"type": "jumpHost", "jumpHostId": "s1"},
       "ip": "10.0.0.5", "port": 22, "x11": False, "agentForward": False, "monitorEnabled": True,
       "initShellEnabled": False, "authType": 0, "type": 0,
       "forwards": [{"type": "local", "port": 8080, "ratio": 0.5}]}
ssh_socks = dict(ssh, proxyType={"type": "socket", "host": "h", "port": 1080,
                                 "auth": {"username": "u", "password": "p"}})
hop = {"channelId": "c2", "sessionId": "s2", "ip": "10.0.0.2", "port": 22, "username": "u",
       "proxyType": {"type": "direct"}}
chain = {"type": "jumpHost", "channelId": "c1", "sessionId": "s1", "ip": "10.0.0.1", "port": 22,
         "proxyType": dict({"type": "jumpHost"}, **hop)}
connect = {"channelId": "1b4e28ba-2fa1-4d2a-883f-0016d3cca427", "ttySize": {"cols": 80, "rows": 24, "width": 0,
           "height": 0}, "sessionId": "s1", "username": "root", "pwd": "x", "proxyType": chain}
deep = '{"proxyType":' * 140 + "null" + "}" * 140
for target in ("json_text", "json_value"):
    d = "src/service/fuzz"
    write(d, f"{target}/session.json", session)
    write(d, f"{target}/session_minimal.json", session_min)
    write(d, f"{target}/session_array.json", session_array)
    write(d, f"{target}/session_list.json", "[" + session + "," + session_min + "," + session_array + "]")
    write(d, f"{target}/ssh_jump_host.json", json.dumps(ssh))
    write(d, f"{target}/ssh_socks5.json", json.dumps(ssh_socks))
    write(d, f"{target}/ssh_array.json", json.dumps(["web", "G", ["jumpHost", "s1"], None, None, "h", 22, None,
                                                     None, None, None, None, None, None, None, False, False, None,
                                                     None, None, True, False, 0, 0, None, None, None]))
    write(d, f"{target}/connect_chain.json", json.dumps(connect))
    write(d, f"{target}/duplicate_key.json", '{"id":"a","id":"b","session_name":"x","type":0}')
    write(d, f"{target}/deep_nesting.json", deep)
    write(d, f"{target}/big_numbers.json",
          '{"id":"s","session_name":"x","type":70000,"order":1e400,"created_at":18446744073709551616}')
    broken_forms(d, target, session)

# ---- date-times ----
d = "src/utils/time/fuzz"
for i, text in enumerate(["2025-03-17T08:15:30Z", "2025-03-17T08:15:30.123456789Z", "2016-12-31T23:59:60.500Z",
                          "2025-03-17 08:15:30 utc", "2025-03-17T16:15:30+0800", "2025-03-17T02:45:30-05:30",
                          "2025-03-17T08:15:30", "2025-03-17 08:05", "9999-12-31T23:59:59.999999999Z",
                          "0000-01-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-03-17T08:15:30+24:00",
                          "2025-03-17T08:15:30.1234567890123Z", "2025-03-17T08:15"]):
    write(d, f"datetime/text_{i:02d}", text)
write(d, "datetime/julian_epoch", struct.pack("<d", 2440587.5))
write(d, "datetime/julian_huge", struct.pack("<d", 1e300))
write(d, "datetime/integer_max", struct.pack("<q", 2**63 - 1))
write(d, "datetime/integer_min", struct.pack("<q", -2**63))

# ---- Base64 / AES tokens and the UTF-8 stream ----
d = "src/utils/fuzz"
write(d, "aes_token/token", "MTIzNDU2Nzg5MGFiY2RlZg5Wc7YQX0TbA3fSh6y7XpA=")
write(d, "aes_token/padding_two", "YWI=")
write(d, "aes_token/spare_bits", "YWJ=")
write(d, "aes_token/not_base64", "abc$")
write(d, "aes_token/blocks", "A" * 64)
write(d, "utf8_stream/mixed", b"\x00\x03\x01\x02abc \xe4\xb8\xad\xf0\x9f\x98\x80 \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80")
write(d, "utf8_stream/cut_tail", b"\x00hi \xe4\xb8")
write(d, "utf8_stream/one_byte_reads", b"\x01\x00\xe4\xb8\xad\xf0\x9f\x98\x80\xe2\x82")

# ---- proxies ----
d = "src/core/proxy/fuzz"
# shape byte, end flag, split plan, then the proxy's bytes
write(d, "socks5/no_auth_ipv4", b"\x00\x01\x00" + b"\x05\x00" + b"\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38" + b"SSH-2.0")
write(d, "socks5/password_domain", b"\x01\x01\x02\x01\x03" + b"\x05\x02" + b"\x01\x00" +
      b"\x05\x00\x00\x03\x07example\x01\xbb")
write(d, "socks5/ipv6_split", b"\x04\x01\x01\x00" + b"\x05\x00" + b"\x05\x00\x00\x04" + b"\x00" * 16 + b"\x00\x16")
write(d, "socks5/refused", b"\x00\x01\x00\x05\x00\x05\x05\x00\x01")
write(d, "socks5/no_method", b"\x00\x01\x00\x05\xff")
write(d, "socks5/bad_type", b"\x00\x01\x00\x05\x00\x05\x00\x00\x09\x00")
write(d, "socks5/cut_short", b"\x00\x01\x00\x05\x00\x05\x00\x00\x03\xff")
# split plan, then what a SOCKS5 client sends to a dynamic forward
write(d, "socks5_server/ipv4_connect", b"\x00" + b"\x05\x01\x00" + b"\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90")
write(d, "socks5_server/only_method_02", b"\x02\x01\x00" + b"\x05\x01\x02" + b"\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50")
write(d, "socks5_server/no_methods", b"\x00" + b"\x05\x00" + b"\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50")
write(d, "socks5_server/domain", b"\x01\x00" + b"\x05\x01\x00" + b"\x05\x01\x00\x03\x09localhost\x00\x50")
write(d, "socks5_server/ipv6", b"\x03\x03\x05\x07" + b"\x05\x01\x00" + b"\x05\x01\x00\x04" + b"\x00" * 15 + b"\x01\x01\x00")
write(d, "socks5_server/data_after_request", b"\x00" + b"\x05\x01\x00" + b"\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50GET / HTTP/1.0\r\n")
write(d, "socks5_server/bind", b"\x00" + b"\x05\x01\x00" + b"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50")
write(d, "socks5_server/udp_associate", b"\x00" + b"\x05\x01\x00" + b"\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50")
write(d, "socks5_server/address_type_5", b"\x00" + b"\x05\x01\x00" + b"\x05\x01\x00\x05\x01\x02\x03\x04\x00\x50")
write(d, "socks5_server/version_4", b"\x00" + b"\x04\x01\x00\x50\x7f\x00\x00\x01\x00")
write(d, "socks5_server/empty_domain", b"\x00" + b"\x05\x01\x00" + b"\x05\x01\x00\x03\x00\x00\x50")
write(d, "socks5_server/longest", b"\x00" + b"\x05\xff" + b"\x02" * 255 + b"\x05\x01\x00\x03\xff" + b"a" * 255 + b"\x00\x01")
write(d, "socks5_server/cut_short", b"\x00" + b"\x05\x01\x00\x05\x01\x00\x03\xff")
ok_reply = b"HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nSSH-2.0-x\r\n"
write(d, "http_connect/ok", b"\x00\x01\x00" + ok_reply)
write(d, "http_connect/ok_split", b"\x01\x01\x03\x01\x05\x00" + ok_reply)
write(d, "http_connect/refused", b"\x00\x01\x00HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")
write(d, "http_connect/bare_200", b"\x00\x01\x00HTTP/1.0 200\r\n\r\n")
write(d, "http_connect/not_http", b"\x00\x01\x00SSH-2.0-OpenSSH\r\n")
write(d, "http_connect/long_header", b"\x00\x01\x00HTTP/1.1 200 OK\r\nX: " + b"a" * 9000 + b"\r\n\r\n")
write(d, "http_connect/bad_utf8", b"\x00\x01\x00HTTP/1.1 502 \xe4\xb8\xff\r\n\r\n")

# ---- Telnet ----
d = "src/core/telnet/fuzz"
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
size = b"\x00\x50\x00\x18"
write(d, "telnet/negotiation", size + b"\x00" + bytes([IAC, DO, 24, IAC, DO, 31, IAC, WILL, 1, IAC, WILL, 3,
                                                         IAC, DONT, 5, IAC, WONT, 1]) + b"login: ")
write(d, "telnet/terminal_type", size + b"\x02\x01\x03" + bytes([IAC, SB, 24, 1, IAC, SE]) + b"ok" +
      bytes([IAC, IAC]) + b"x")
write(d, "telnet/unterminated_sb", size + b"\x00" + bytes([IAC, SB, 24]) + b"A" * 5000)
write(d, "telnet/iac_in_sb", size + b"\x01\x01" + bytes([IAC, SB, 31, IAC, IAC, 0, IAC, 7, IAC, SE]))
write(d, "telnet/lone_iac", size + b"\x00text" + bytes([IAC]))

# ---- exec output ----
d = "src/core/ssh/fuzz"
write(d, "exec_output/text", b"\x00total 8\n-rw-r--r-- 1 root root 0 a.txt\n")
write(d, "exec_output/split_char", b"\x02\x03\x01\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80")
write(d, "exec_output/invalid", b"\x00\xff\xfe\xc0\x80\xed\xa0\x80\"\\\x00\x07\x1b[0m")

# ---- SFTP ----
def frame(t, body):
    return struct.pack(">I", len(body) + 1) + bytes([t]) + body


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def attrs(mode=None, size=None):
    flags, body = 0, b""
    if size is not None:
        flags |= 1
        body += struct.pack(">Q", size)
    if mode is not None:
        flags |= 4
        body += struct.pack(">I", mode)
    return struct.pack(">I", flags) + body


def status(i, code, msg=""):
    return frame(101, struct.pack(">II", i, code) + s(msg) + s(""))


version = frame(2, struct.pack(">I", 3) + s("limits@openssh.com") + s("1") + s("fsync@openssh.com") + s("1"))
limits = frame(201, struct.pack(">I", 1) + struct.pack(">QQQQ", 262144, 261120, 261120, 64))
handle = lambda i, h: frame(102, struct.pack(">I", i) + s(h))
names = frame(104, struct.pack(">II", 3, 2) + s("a.txt") + s("-rw-r--r-- a.txt") + attrs(0o100644, 5) +
              s("sub") + s("drwxr-xr-x sub") + attrs(0o40755))
all_attrs = frame(105, struct.pack(">I", 5) + struct.pack(">I", 0x8000000F) + struct.pack(">Q", 9) +
                  struct.pack(">IIIII", 1000, 1000, 0o100600, 1, 2) + struct.pack(">I", 1) + s("x@y") + s("z"))
data = frame(103, struct.pack(">I", 9) + s("hello"))
lying_name = frame(104, struct.pack(">II", 3, 0xFFFFFFFF) + s("a"))
lying_string = frame(103, struct.pack(">I", 9) + struct.pack(">I", 0xFFFFFF00) + b"ab")
huge_frame = struct.pack(">I", 0xFFFFFFF0) + b"\x66"
d = "src/core/ssh/sftp/fuzz"
stream = version + limits + names + status(4, 1, "End of file") + all_attrs + data + status(10, 0, "Success")
write(d, "sftp_codec/replies", b"\x00\x00" + stream)
write(d, "sftp_codec/replies_split", b"\x00\x03\x01\x07\x02" + stream)
write(d, "sftp_codec/lying_lengths", b"\x00\x00" + lying_name + lying_string)
write(d, "sftp_codec/huge_frame", b"\x00\x00" + huge_frame)
write(d, "sftp_codec/small_limit", b"\x01\x00" + names)
write(d, "sftp_codec/empty_frame", b"\x00\x00" + b"\x00\x00\x00\x00")


def chunk(b, patch_id=True, split=False):
    return bytes([(1 if patch_id else 0) | (2 if split else 0)]) + struct.pack(">H", len(b)) + b


# A well-behaved server: version (with limits), limits, then each request of the fuzz target in turn.
session_script = (chunk(version, False) + chunk(limits) +
                  chunk(handle(0, "dir")) + chunk(names) + chunk(status(0, 1, "End of file")) + chunk(status(0, 0)) +
                  chunk(all_attrs) + chunk(all_attrs, split=True) +
                  chunk(handle(0, "file")) + chunk(data) + chunk(status(0, 1)) + chunk(all_attrs) +
                  chunk(status(0, 0)) + chunk(status(0, 0)) +
                  chunk(handle(0, "other")) + chunk(status(0, 0)) +
                  chunk(status(0, 0)) + chunk(status(0, 0)) + chunk(status(0, 0)) + chunk(status(0, 0)))
write(d, "sftp_session/well_behaved", session_script)
write(d, "sftp_session/plain_version", chunk(frame(2, struct.pack(">I", 3)), False) + chunk(status(0, 2, "No such file")))
write(d, "sftp_session/wrong_ids", chunk(version, False) + chunk(limits) + chunk(handle(77, "dir"), False) +
      chunk(status(0, 4, "Failure")))
write(d, "sftp_session/wrong_type", chunk(frame(2, struct.pack(">I", 3)), False) + chunk(data) + chunk(names))
write(d, "sftp_session/too_much_data", chunk(frame(2, struct.pack(">I", 3)), False) + chunk(status(0, 2)) +
      chunk(all_attrs) + chunk(all_attrs) + chunk(handle(0, "f")) +
      chunk(frame(103, struct.pack(">I", 0) + s("x" * 2000))))
write(d, "sftp_session/lying_frame", chunk(version, False) + chunk(huge_frame))
write(d, "sftp_session/cut_short", session_script[: len(session_script) // 2])

# ---- channel token ----
d = "src/tty/shell_manager/fuzz"
for name, text in {"hyphenated": "1b4e28ba-2fa1-4d2a-883f-0016d3cca427",
                   "simple": "1B4E28BA2FA14D2A883F0016D3CCA427",
                   "braced": "{1b4e28ba-2fa1-4d2a-883f-0016d3cca427}",
                   "urn": "urn:uuid:1b4e28ba-2fa1-4d2a-883f-0016d3cca427",
                   "hex64": "1b4e28ba2fa14d2a883f0016d3cca427" * 2,
                   "hex64_bad": "1b4e28ba2fa14d2a883f0016d3cca427" + "1b4e28ba2fa14d2g883f0016d3cca427",
                   "spaced": "\u3000 1b4e28ba-2fa1-4d2a-883f-0016d3cca427\n",
                   "short": "abc"}.items():
    write(d, f"channel_token/{name}", text)

# ---- dispatcher arguments ----
d = "src/plugin/fuzz"
calls = {
    "text_and_port": ("text_and_port", '{"ip":"h","port":22}'),
    "port_too_big": ("text_and_port", '{"ip":"h","port":70000}'),
    "numbers": ("numbers", '{"a":-128,"b":32767,"c":-1,"d":null,"e":18446744073709551615}'),
    "flags": ("flags", '{"x":true}'),
    "lists": ("lists", '{"paths":["/a","/b"],"more":null,"data":[0,255,7]}'),
    "json_value": ("json_value", '{"value":{"a":[1,2.5,"x",null,{"b":false}]}}'),
    "tokens": ("tokens", '{"channelId":"1b4e28ba-2fa1-4d2a-883f-0016d3cca427","other":"bad"}'),
    "test_connect": ("test_connect", json.dumps({"initDto": {"proxyType": chain, "ip": "h", "port": 22,
                                                             "authType": 0, "ttySize": [80, 24, 0, 0]}})),
    "ssh_session_add": ("ssh_session_add", json.dumps({"sshSessionDto": ssh})),
    "sessions": ("sessions", '{"list":[' + session + "," + session_array + "]}"),
    "proxy": ("proxy", json.dumps({"proxyType": chain})),
    "managed": ("managed", '{"x":"y"}'),
    "no_args": ("no_args", "[1,2,3]"),
    "ordered_write": ("ordered_write", '{"channelId":"1b4e28ba2fa14d2a883f0016d3cca427","data":"ls\\r"}'),
    "unknown": ("nope", "{}"),
    "not_json": ("text_and_port", '{"ip":'),
    "duplicate_key": ("text_and_port", '{"ip":"a","ip":"b","port":1}'),
}
for name, (command, payload) in calls.items():
    write(d, f"dispatch_args/{name}", b"\x00" + command.encode() + b"\n" + payload.encode())
write(d, "dispatch_args/raw_bytes", b"\x01text_and_port\n\x00\x01\x02")
