#!/usr/bin/env python3
"""Plays the Wendrel memory server's MCP-over-HTTP form on 127.0.0.1 for tests.

Usage: fake_memory_server.py ANSWERS.json LOG.jsonl
ANSWERS maps a tool name to the result to give: {"result": ...} as the tool's
structuredContent, {"text": "..."} as its first content text, {"error": ...} as a
JSON-RPC error, or {"status": 500}. Each request is appended to LOG as one JSON line
(method, session header, authorization, params). Prints "port N" once listening.
"""
import http.server
import json
import sys

ANSWERS, LOG = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        message = json.loads(self.rfile.read(length) or b"{}")
        with open(LOG, "a") as log:
            log.write(json.dumps({"method": message.get("method"), "id": message.get("id"),
                                  "session": self.headers.get("Mcp-Session-Id"),
                                  "auth": self.headers.get("Authorization"),
                                  "params": message.get("params")}) + "\n")
        method = message.get("method")
        if method == "initialize":
            self.reply(200, json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": {}}),
                       [("Mcp-Session-Id", "session-1")])
            return
        if method != "tools/call":
            self.reply(202, "")
            return
        with open(ANSWERS) as f:
            answers = json.load(f)
        answer = answers.get(message["params"]["name"], {"status": 500})
        if "status" in answer:
            self.reply(answer["status"], "{}")
        elif "error" in answer:
            self.reply(200, json.dumps({"jsonrpc": "2.0", "id": message["id"], "error": answer["error"]}))
        elif "text" in answer:
            result = {"content": [{"type": "text", "text": answer["text"]}]}
            self.reply(200, json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result}))
        else:
            result = {"structuredContent": answer["result"]}
            self.reply(200, json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result}))


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
