#!/usr/bin/python3
"""Lists the C and C++ functions of the tree whose body runs over a number of lines.

    scripts/function-lengths.py [--limit 150] [FOLDER...]   # the program folders by default
    scripts/function-lengths.py --self-test

A function is a brace block that follows a parameter list (not an if, for, while, switch or
catch); blocks inside it (lambdas, local classes) count as its own lines. Comments, string
and character literals are left out before the braces are matched. Exits 1 when a function
is over the limit (each printed as "path:line: name, N lines"), 0 otherwise.
"""
import os
import re
import sys

FOLDERS = ["wxJIVUpdater", "command-line", "platform", "Oxbrel", "print-server-query", "outside"]
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
CONTROL = re.compile(r"\b(if|for|while|switch|catch)\s*\([^;{}]*\)\s*$")
AFTER_PARAMETERS = re.compile(
    r"\)\s*(const)?\s*(noexcept)?\s*(override)?\s*(final)?\s*(->\s*[\w:<>,\s*&]+)?\s*(:[^;{}]*)?$")
IDENTIFIER = re.compile(r"[~\w:]+$")


def without_comments_and_literals(text):
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(blank, text)


def function_name(head):
    """The name before the parameter list that ends the text (an initialiser list passed over)."""
    end = len(head)
    while True:
        close = head.rfind(")", 0, end)
        if close < 0:
            return "?"
        depth = 0
        opening = close
        while opening >= 0:
            depth += {")": 1, "(": -1}.get(head[opening], 0)
            if depth == 0:
                break
            opening -= 1
        before = head[:opening].rstrip()
        match = IDENTIFIER.search(before)
        if not match:
            return "?"
        rest = before[:match.start()].rstrip()
        if rest.endswith(",") or (rest.endswith(":") and not rest.endswith("::")):
            end = len(rest) - 1  # a member's initialiser: the parameter list is before it
            continue
        return match.group(0)


def long_functions(text, limit):
    """(line, name, lines) of each function of the text over the limit."""
    text = without_comments_and_literals(text)
    found = []
    stack = []  # (line of "{", is a function, name)
    line = 1
    boundary = 0  # just past the last ";", "{" or "}": where the text before a brace starts
    for index, char in enumerate(text):
        if char == "\n":
            line += 1
        elif char == ";":
            boundary = index + 1
        elif char == "{":
            head = text[boundary:index]
            boundary = index + 1
            function = AFTER_PARAMETERS.search(head) is not None and CONTROL.search(head) is None
            name = function_name(head) if function else ""
            stack.append((line, function, name))
        elif char == "}" and stack:
            boundary = index + 1
            start, function, name = stack.pop()
            inside_function = any(entry[1] for entry in stack)
            if function and not inside_function and line - start + 1 > limit:
                found.append((start, name, line - start + 1))
    return found


def self_test():
    def body(lines):
        return "\n".join(["    x();"] * (lines - 2))
    cases = [
        ("151 lines", "void f()\n{\n" + body(151) + "\n}\n", ["f"]),
        ("150 lines", "void f()\n{\n" + body(150) + "\n}\n", []),
        ("a member with an initialiser list", "A::A() : m(1)\n{\n" + body(151) + "\n}\n", ["A::A"]),
        ("a lambda counts as its function's",
         "int g(int a) const\n{\n    auto l = [] {\n" + body(149) + "\n    };\n}\n", ["g"]),
        ("braces in texts and comments", "void f()\n{\n    s = \"}}}\"; // }\n" + body(151) + "\n}\n", ["f"]),
        ("a long if block is its function's", "void f()\n{\n    if (a) {\n" + body(140) + "\n    }\n}\n", []),
        ("a long class is no function", "class C {\n" + body(200) + "\n};\n", []),
    ]
    failed = 0
    for name, text, expected in cases:
        got = [found[1] for found in long_functions(text, 150)]
        if got != expected:
            print(f"self-test {name}: expected {expected}, got {got}")
            failed += 1
    print(f"{len(cases) - failed} of {len(cases)} self-test cases pass")
    return 1 if failed else 0


def main(arguments):
    if arguments[:1] == ["--self-test"]:
        return self_test()
    limit = 150
    if arguments[:1] == ["--limit"]:
        limit = int(arguments[1])
        arguments = arguments[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = arguments or [os.path.join(root, folder) for folder in FOLDERS]
    over = 0
    for folder in folders:
        for directory, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                path = os.path.join(directory, file)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for line, name, lines in long_functions(text, limit):
                    print(f"{os.path.relpath(path, root)}:{line}: {name}, {lines} lines")
                    over += 1
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
