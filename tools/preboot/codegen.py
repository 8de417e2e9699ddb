"""What the generators of C++ files share."""

import sys

from preboot import Error


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so that nothing is rebuilt for it."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def bytes_function(name, data):
    """The definition of `Bytes name()`."""
    rows = (",".join(map(str, data[at : at + 32])) for at in range(0, len(data), 32))
    body = ",\n".join(rows)
    return f"Bytes {name}() {{\nstatic constexpr UINT8 Data[] = {{\n{body}}};\nreturn Data;\n}}\n"


def run(main):
    try:
        main(*sys.argv[1:])
    except Error as error:
        sys.exit(f"error: {error}")
