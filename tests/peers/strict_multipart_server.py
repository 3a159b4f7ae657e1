"""An independent strict reader of multipart uploads: Python's email package.

Usage: strict_multipart_server.py
Prints the listening port on the first line, then serves until killed. A POST whose
Content-Type does not read cleanly under RFC 2045 (email.policy.strict: an unquoted parameter
value holding a tspecial such as "/" or "=" is a defect), or whose body is no multipart whole,
gets 400 with the reason; a good one gets 200 and its parts as JSON: name, filename, content
type and the data in base64, in order.
"""
import base64
import email.parser
import email.policy
import http.server
import json


def parts_of(content_type, body):
    header = email.policy.strict.header_factory("content-type", content_type)
    if header.defects:
        raise ValueError("Content-Type: %s" % "; ".join(str(d) for d in header.defects))
    if header.content_type != "multipart/form-data" or "boundary" not in header.params:
        raise ValueError("not multipart/form-data with a boundary")
    message = email.parser.BytesParser(policy=email.policy.strict).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if message.defects:
        raise ValueError("body: %s" % "; ".join(str(d) for d in message.defects))
    out = []
    for part in message.iter_parts():
        if part.get_content_disposition() != "form-data":
            raise ValueError("a part that is no form-data")
        out.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "type": part.get_content_type() if part.get("content-type") else None,
            "data": base64.b64encode(part.get_payload(decode=True)).decode(),
        })
    if not out:
        raise ValueError("no parts")
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            answer, status = json.dumps(parts_of(self.headers.get("Content-Type", ""), body)), 200
        except Exception as e:  # every refusal is the test's answer
            answer, status = str(e), 400
        data = answer.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
