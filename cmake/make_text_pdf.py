#!/usr/bin/python3
# Writes a plain text file as a small PDF document (Helvetica, A4, as many pages as the
# text needs), so the program can ship a document in the format its link names.
#   make_text_pdf.py INPUT.txt OUTPUT.pdf
import sys

LINES_PER_PAGE = 60


def escape(line):
    return line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def main(source, target):
    with open(source, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f]
    pages = [lines[i:i + LINES_PER_PAGE] for i in range(0, max(len(lines), 1), LINES_PER_PAGE)]
    objects = []  # bodies; object n is objects[n - 1]
    objects.append("<< /Type /Catalog /Pages 2 0 R >>")
    objects.append(None)  # the page tree, once the pages are known
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    for page in pages:
        text = ["BT", "/F1 10 Tf", "12 TL", "50 800 Td"]
        for line in page:
            text.append("(%s) '" % escape(line.encode("cp1252", "replace").decode("latin-1")))
        text.append("ET")
        stream = "\n".join(text)
        objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(stream.encode("latin-1")), stream))
        content = len(objects)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        kids.append(len(objects))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    for offset in offsets:
        out += ("%010d 00000 n \n" % offset).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
