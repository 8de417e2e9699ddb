"""Compiles a folder of form sources into one HII form package of IFR opcodes.

The folder holds formset.txt and one .txt file per form; every text is a string name of the
string sources (tools/preboot/strings.py), which fixes its id. formset.txt reads:

    formset 4D2B0B66-3C1E-4115-B810-30EF8669EB08 MainTitle
    class 940591D7-BF74-4A56-AFAC-F7A02BEAE023
    varstore QZ_BootOptions setup 6            # kept: created from its defaults at first boot
    varstore PlatformSupport setup 39 volatile # written at every boot by its owner
    forms main.txt system_information.txt      # the first one opens the formset

A form file holds one form; statements nest by indentation under a condition:

    form 1 MainTitle
      subtitle BootSubtitle
      ref 2 SystemInformation help SystemInformationHelp
      text SystemBiosLabel SystemBiosValue
      action 0x1001 SystemDiagnostics help SystemDiagnosticsHelp
      checkbox QZ_BootOptions[2] FastBoot id 0x3002 callback default 1 help FastBootHelp
      numeric QZ_BootOptions[3] StartupDelay min 0 max 60 step 5 default 0 help StartupDelayHelp
      oneof QZ_SetupLanguage[0] SelectLanguage default 0 help SelectLanguageHelp
        option English 0
        option Deutsch 1
      string QZ_TAGS[0] AssetTag max 80 help AssetTagHelp
      date SystemDate help DateHelp
      time SystemTime help TimeHelp
      label 0x1000                   # where a driver adds statements of its own
      password QZ_TAGS[0] Secret max 32 help SecretHelp
      suppress PlatformSupport[17] == 0 or not SetupMemFlags[3] == 1
        ...

A condition term names a byte of a store; a hidden numeric question binds that byte, so that the
browser can test it. Options take "mfg N" for a manufacturing default unlike the standard one.
"""

import re
import struct
import uuid
from pathlib import Path

from preboot import Error, codegen, strings

# Vendor GUIDs that stores name by alias.
VENDORS = {
    "setup": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
    "factory": "20AB3EB1-3C8F-4A4C-B87E-372426066D97",
    "network": "6718CECF-D788-11E3-A200-78E7D1AF36D1",
}

PACKAGE_FORMS = 0x02

# Opcodes of the IFR.
FORM, SUBTITLE, TEXT, ONE_OF, CHECKBOX, NUMERIC, PASSWORD, ONE_OF_OPTION = 1, 2, 3, 5, 6, 7, 8, 9
SUPPRESS_IF, ACTION, FORM_SET, REF, EQ_ID_VAL, AND, OR, NOT = (
    0x0A,
    0x0C,
    0x0E,
    0x0F,
    0x12,
    0x15,
    0x16,
    0x17,
)
GRAY_OUT_IF, DATE, TIME, STRING, DISABLE_IF, VARSTORE, END = (
    0x19,
    0x1A,
    0x1B,
    0x1C,
    0x1E,
    0x24,
    0x29,
)
GUID_OP = 0x5F
# The firmware's form extensions; a label marks where a driver puts opcodes of its own.
FRAMEWORK_EXTENSION_GUID = "0F0B1735-87A0-4193-B266-538C38AF48CE"
EXTEND_LABEL = 0
STORAGE_TIME = 0x10
TRUE, DEFAULT, DEFAULTSTORE = 0x46, 0x5B, 0x5C

QUESTION_CALLBACK, QUESTION_READ_ONLY = 0x04, 0x01
DISPLAY_UINT_DEC, DISPLAY_UINT_HEX = 0x10, 0x20
CHECKBOX_DEFAULT, CHECKBOX_DEFAULT_MFG = 0x01, 0x02
OPTION_DEFAULT, OPTION_DEFAULT_MFG = 0x10, 0x20
TYPE_BY_SIZE = {1: 0, 2: 1, 4: 2, 8: 3}
TYPE_BOOLEAN = 4
STANDARD, MANUFACTURING = 0, 1
PACK_BY_SIZE = {1: "B", 2: "H", 4: "I", 8: "Q"}

# Questions that name no id of their own get one from here; the callback ids lie below.
FIRST_OWN_ID = 0xD000
HIDDEN_IDS = range(0xE000, 0xF000)

TERM = re.compile(r"(\w+)\[(\d+)\]")
# Outermost first, when a statement is under conditions of several kinds.
CONDITIONS = {"disable": DISABLE_IF, "suppress": SUPPRESS_IF, "grayout": GRAY_OUT_IF}


def op(code, body=b"", scope=False):
    length = 2 + len(body)
    if length > 0x7F:
        raise Error(f"opcode {code:#x} is {length} bytes long")
    return bytes([code, length | (0x80 if scope else 0)]) + body


def guid_bytes(text):
    try:
        return uuid.UUID(text).bytes_le
    except ValueError:
        raise Error(f"{text} is not a GUID") from None


class Line:
    def __init__(self, place, depth, words):
        self.place, self.depth, self.words = place, depth, words
        self.children = []

    def fail(self, message):
        raise Error(f"{self.place}: {message}")


def read_lines(path):
    """The lines of a source as a tree by indentation; # starts a comment."""
    root = Line(str(path), -1, [])
    stack = [root]
    for number, text in enumerate(path.read_text().splitlines(), 1):
        body = text.split("#", 1)[0].rstrip()
        if not body:
            continue
        depth = len(body) - len(body.lstrip(" "))
        line = Line(f"{path}:{number}", depth, body.split())
        while stack[-1].depth >= depth:
            stack.pop()
        stack[-1].children.append(line)
        stack.append(line)
    return root.children


def number(line, text):
    try:
        return int(text, 0)
    except ValueError:
        line.fail(f"{text} is not a number")


class Options:
    """The words after a statement's fixed ones: flags, and keys with a value."""

    FLAGS = {"callback", "readonly", "hex", "multiline"}

    def __init__(self, line, words):
        self.line, self.flags, self.values = line, set(), {}
        words = list(words)
        while words:
            word = words.pop(0)
            if word in self.FLAGS:
                self.flags.add(word)
            elif words:
                self.values[word] = words.pop(0)
            else:
                line.fail(f"{word} needs a value")

    def take(self, key, default=None):
        return self.values.pop(key, default)

    def take_number(self, key, default=None):
        value = self.take(key)
        return default if value is None else number(self.line, value)

    def done(self):
        if self.values:
            self.line.fail(f"unknown words: {' '.join(self.values)}")


class Store:
    def __init__(self, line, store_id, name, vendor, size, kind):
        self.line, self.id, self.name, self.vendor, self.size, self.kind = (
            line,
            store_id,
            name,
            vendor,
            size,
            kind,
        )
        self.defaults = bytearray(size)
        self.defaulted = False


class Compiler:
    def __init__(self, folder, string_ids):
        self.folder, self.string_ids = folder, string_ids
        self.stores, self.question_ids, self.bound = {}, set(), {}
        self.hidden, self.next_own_id, self.next_hidden = [], FIRST_OWN_ID, iter(HIDDEN_IDS)
        self.form_ids = set()
        self.references = []

    def string(self, line, name):
        if name == "-":
            return 0
        if name not in self.string_ids:
            line.fail(f"{name} is not a string of the string sources")
        return self.string_ids[name]

    def question_id(self, line, wanted):
        if wanted is None:
            while self.next_own_id in self.question_ids:
                self.next_own_id += 1
            wanted = self.next_own_id
        if wanted in self.question_ids or wanted == 0:
            line.fail(f"question id {wanted:#x} is taken")
        self.question_ids.add(wanted)
        return wanted

    def storage(self, line, text, width):
        match = TERM.fullmatch(text)
        if not match or match[1] not in self.stores:
            line.fail(f"{text} is not a byte of a declared store, as Store[offset]")
        store, offset = self.stores[match[1]], int(match[2])
        if offset + width > store.size:
            line.fail(f"{text} and its {width} bytes lie beyond the {store.size} of {store.name}")
        return store, offset

    # The formset and its stores.

    def compile(self):
        lines = read_lines(self.folder / "formset.txt")
        head = lines[0]
        if head.words[0] != "formset" or len(head.words) != 3:
            head.fail("expected formset GUID Title")
        self.guid, title = head.words[1], self.string(head, head.words[2])
        classes, pages = [], []
        for line in lines[1:]:
            kind, *rest = line.words
            if kind == "class":
                classes += [guid_bytes(text) for text in rest]
            elif kind == "varstore":
                self.declare_store(line, rest)
            elif kind == "forms":
                pages += rest
            else:
                line.fail(f"unknown declaration {kind}")
        if not pages:
            head.fail("a formset needs forms")

        forms = [self.compile_form(self.folder / page) for page in pages]
        for line, form_id in self.references:
            if form_id not in self.form_ids:
                line.fail(f"form {form_id} is not in this formset")
        # The hidden questions sit in the first form, never shown.
        if self.hidden:
            first = forms[0]
            hidden = op(SUPPRESS_IF, scope=True) + op(TRUE) + b"".join(self.hidden) + op(END)
            forms[0] = first[:-2] + hidden + first[-2:]

        body = struct.pack("<16sHHB", guid_bytes(self.guid), title, 0, len(classes))
        stream = op(FORM_SET, body + b"".join(classes), scope=True)
        stream += op(
            DEFAULTSTORE, struct.pack("<HH", self.string_ids.get("StandardDefaults", 0), STANDARD)
        )
        stream += op(
            DEFAULTSTORE,
            struct.pack("<HH", self.string_ids.get("ManufacturingDefaults", 0), MANUFACTURING),
        )
        for store in self.stores.values():
            name = store.name.encode("ascii") + b"\0"
            stream += op(
                VARSTORE,
                struct.pack("<16sHH", guid_bytes(store.vendor), store.id, store.size) + name,
            )
        stream += b"".join(forms) + op(END)
        header = struct.pack("<I", PACKAGE_FORMS << 24 | (4 + len(stream)))
        return header + stream

    def declare_store(self, line, words):
        if len(words) not in (3, 4) or words[1] not in VENDORS:
            line.fail(f"expected varstore Name {'|'.join(VENDORS)} Size [volatile|factory]")
        name, vendor, size = words[0], VENDORS[words[1]], number(line, words[2])
        kind = words[3] if len(words) == 4 else "kept"
        if kind not in ("kept", "volatile", "factory"):
            line.fail(f"{kind} is not volatile or factory")
        if name in self.stores:
            line.fail(f"{name} is declared twice")
        if not 0 < size <= 0xFFFF:
            line.fail(f"{size} is no store size")
        self.stores[name] = Store(line, len(self.stores) + 1, name, vendor, size, kind)

    # Forms and statements.

    def compile_form(self, path):
        lines = read_lines(path)
        if len(lines) != 1 or lines[0].words[0] != "form" or len(lines[0].words) != 3:
            raise Error(f"{path}: a form file holds one form: form Id Title, then its statements")
        head = lines[0]
        form_id = number(head, head.words[1])
        if form_id in self.form_ids or form_id == 0:
            head.fail(f"form id {form_id} is taken")
        self.form_ids.add(form_id)
        body = struct.pack("<HH", form_id, self.string(head, head.words[2]))
        return op(FORM, body, scope=True) + self.statements(head.children) + op(END)

    def statements(self, lines):
        """Nested conditions are flattened: each run of statements under the same conditions is
        wrapped once, in at most one condition of each kind, whose expression is the or of all the
        enclosing ones of that kind. After reading a formset with conditions nested five deep, the
        firmware's browser was seen to overwrite its copy of the next formset it read."""
        runs = []
        for conditions, code in self.conditioned(lines, ()):
            if runs and runs[-1][0] == conditions:
                runs[-1][1] += code
            else:
                runs.append([conditions, code])
        return b"".join(self.wrapped(conditions, code) for conditions, code in runs)

    def conditioned(self, lines, conditions):
        """(the enclosing conditions as (kind, expression) pairs, code) for each statement."""
        for line in lines:
            kind, *words = line.words
            if kind in CONDITIONS:
                inner = conditions + ((kind, self.expression(line, words)),)
                yield from self.conditioned(line.children, inner)
            else:
                yield conditions, self.statement(line)

    def wrapped(self, conditions, code):
        for kind in reversed(CONDITIONS):
            terms = [expression for each, expression in conditions if each == kind]
            if terms:
                expression = terms[0] + b"".join(term + op(OR) for term in terms[1:])
                code = op(CONDITIONS[kind], scope=True) + expression + code + op(END)
        return code

    def statement(self, line):
        kind, *words = line.words
        if line.children and kind != "oneof":
            line.fail(f"{kind} holds no statements")
        compile_kind = getattr(self, f"compile_{kind}", None)
        if compile_kind is None:
            line.fail(f"unknown statement {kind}")
        return compile_kind(line, words)

    def statement_header(self, line, words, count):
        if len(words) < count:
            line.fail(f"{line.words[0]} needs {count} words before its options")
        return words[:count], Options(line, words[count:])

    def compile_subtitle(self, line, words):
        (prompt,), options = self.statement_header(line, words, 1)
        options.done()
        return op(SUBTITLE, struct.pack("<HHB", self.string(line, prompt), 0, 0))

    def compile_text(self, line, words):
        (prompt, value), options = self.statement_header(line, words, 2)
        help_id = self.string(line, options.take("help", "-"))
        options.done()
        return op(
            TEXT, struct.pack("<HHH", self.string(line, prompt), help_id, self.string(line, value))
        )

    def question(self, line, prompt, options, store=None, offset=0, wanted=None):
        """The question header: prompt, help, id, store, offset, flags."""
        question_id = self.question_id(line, options.take_number("id", wanted))
        help_id = self.string(line, options.take("help", "-"))
        flags = (QUESTION_CALLBACK if "callback" in options.flags else 0) | (
            QUESTION_READ_ONLY if "readonly" in options.flags else 0
        )
        store_id = store.id if store else 0
        if store:
            self.bound.setdefault((store.name, offset), question_id)
        return struct.pack(
            "<HHHHHB", self.string(line, prompt), help_id, question_id, store_id, offset, flags
        )

    def compile_action(self, line, words):
        (wanted, prompt), options = self.statement_header(line, words, 2)
        options.flags.add("callback")
        header = self.question(line, prompt, options, wanted=number(line, wanted))
        options.done()
        return op(ACTION, header + struct.pack("<H", 0))

    def compile_ref(self, line, words):
        (form, prompt), options = self.statement_header(line, words, 2)
        form_id = number(line, form)
        self.references.append((line, form_id))
        header = self.question(line, prompt, options)
        options.done()
        return op(REF, header + struct.pack("<H", form_id))

    def defaults(self, line, options, store, offset, width):
        """The DEFAULT opcodes of a question, and its value into the store's default bytes."""
        standard = options.take_number("default")
        manufacturing = options.take_number("mfg", standard)
        if standard is None:
            return b""
        for value in (standard, manufacturing):
            if not 0 <= value < 1 << (8 * width):
                line.fail(f"default {value} does not fit {width} bytes")
        struct.pack_into(f"<{PACK_BY_SIZE[width]}", store.defaults, offset, standard)
        store.defaulted = True
        kind = TYPE_BY_SIZE[width]
        return b"".join(
            op(DEFAULT, struct.pack(f"<HB{PACK_BY_SIZE[width]}", default_id, kind, value))
            for default_id, value in ((STANDARD, standard), (MANUFACTURING, manufacturing))
        )

    def compile_checkbox(self, line, words):
        (place, prompt), options = self.statement_header(line, words, 2)
        store, offset = self.storage(line, place, 1)
        header = self.question(line, prompt, options, store, offset)
        standard = options.take_number("default")
        manufacturing = options.take_number("mfg", standard)
        options.done()
        flags = (CHECKBOX_DEFAULT if standard else 0) | (
            CHECKBOX_DEFAULT_MFG if manufacturing else 0
        )
        if standard is not None:
            store.defaults[offset] = 1 if standard else 0
            store.defaulted = True
        return op(CHECKBOX, header + bytes([flags]))

    def width(self, line, options):
        width = options.take_number("size", 1)
        if width not in PACK_BY_SIZE:
            line.fail(f"size {width} is not 1, 2, 4 or 8")
        return width

    def compile_numeric(self, line, words):
        (place, prompt), options = self.statement_header(line, words, 2)
        width = self.width(line, options)
        store, offset = self.storage(line, place, width)
        header = self.question(line, prompt, options, store, offset)
        low, high = options.take_number("min", 0), options.take_number("max", (1 << 8 * width) - 1)
        step = options.take_number("step", 0)
        display = DISPLAY_UINT_HEX if "hex" in options.flags else DISPLAY_UINT_DEC
        defaults = self.defaults(line, options, store, offset, width)
        options.done()
        pack = PACK_BY_SIZE[width]
        body = (
            header
            + bytes([TYPE_BY_SIZE[width] | display])
            + struct.pack(f"<{pack}{pack}{pack}", low, high, step)
        )
        return op(NUMERIC, body, scope=bool(defaults)) + (defaults + op(END) if defaults else b"")

    def compile_oneof(self, line, words):
        (place, prompt), options = self.statement_header(line, words, 2)
        width = self.width(line, options)
        store, offset = self.storage(line, place, width)
        header = self.question(line, prompt, options, store, offset)
        defaults = self.defaults(line, options, store, offset, width)
        options.done()
        if not line.children:
            line.fail("a oneof needs options")
        pack = PACK_BY_SIZE[width]
        body = header + bytes([TYPE_BY_SIZE[width]]) + struct.pack(f"<{pack}{pack}{pack}", 0, 0, 0)
        choices = b""
        for child in line.children:
            if child.words[0] != "option" or len(child.words) != 3 or child.children:
                child.fail("expected option Text Value")
            value = number(child, child.words[2])
            choices += op(
                ONE_OF_OPTION,
                struct.pack(
                    f"<HBB{pack}", self.string(child, child.words[1]), 0, TYPE_BY_SIZE[width], value
                ),
            )
        return op(ONE_OF, body, scope=True) + choices + defaults + op(END)

    def compile_label(self, line, words):
        (label,), options = self.statement_header(line, words, 1)
        options.done()
        body = guid_bytes(FRAMEWORK_EXTENSION_GUID) + struct.pack(
            "<BH", EXTEND_LABEL, number(line, label)
        )
        return op(GUID_OP, body)

    def clock(self, line, words, code):
        """A date or time of the real-time clock: no store of its own."""
        (prompt,), options = self.statement_header(line, words, 1)
        header = self.question(line, prompt, options)
        options.done()
        return op(code, header + bytes([STORAGE_TIME]))

    def compile_date(self, line, words):
        return self.clock(line, words, DATE)

    def compile_time(self, line, words):
        return self.clock(line, words, TIME)

    def compile_string(self, line, words):
        (place, prompt), options = self.statement_header(line, words, 2)
        high = options.take_number("max")
        low = options.take_number("min", 0)
        if high is None or not 0 <= low <= high <= 0xFF:
            line.fail("a string needs max, at most 255 characters")
        store, offset = self.storage(line, place, 2 * high + 2)
        header = self.question(line, prompt, options, store, offset)
        multiline = 1 if "multiline" in options.flags else 0
        options.done()
        return op(STRING, header + bytes([low, high, multiline]))

    def compile_password(self, line, words):
        (place, prompt), options = self.statement_header(line, words, 2)
        high = options.take_number("max")
        low = options.take_number("min", 0)
        if high is None or not 0 <= low <= high <= 0xFFFF:
            line.fail("a password needs max")
        store, offset = self.storage(line, place, 2 * high + 2)
        header = self.question(line, prompt, options, store, offset)
        options.done()
        return op(PASSWORD, header + struct.pack("<HH", low, high))

    # Conditions: or binds loosest, then and, then not; terms are Store[offset] == value.

    def expression(self, line, words):
        tokens = [piece for word in words for piece in re.split(r"([()])", word) if piece]
        code, rest = self.parse_or(line, tokens)
        if rest:
            line.fail(f"unexpected {' '.join(rest)}")
        return code

    def parse_or(self, line, tokens):
        code, tokens = self.parse_and(line, tokens)
        while tokens[:1] == ["or"]:
            right, tokens = self.parse_and(line, tokens[1:])
            code += right + op(OR)
        return code, tokens

    def parse_and(self, line, tokens):
        code, tokens = self.parse_not(line, tokens)
        while tokens[:1] == ["and"]:
            right, tokens = self.parse_not(line, tokens[1:])
            code += right + op(AND)
        return code, tokens

    def parse_not(self, line, tokens):
        if tokens[:1] == ["not"]:
            code, tokens = self.parse_not(line, tokens[1:])
            return code + op(NOT), tokens
        if tokens[:1] == ["("]:
            code, tokens = self.parse_or(line, tokens[1:])
            if tokens[:1] != [")"]:
                line.fail("a ( is not closed")
            return code, tokens[1:]
        if tokens[:1] == ["true"]:
            return op(TRUE), tokens[1:]
        if len(tokens) < 3 or tokens[1] not in ("==", "!="):
            line.fail("expected Store[offset] == value")
        store, offset = self.storage(line, tokens[0], 1)
        value = number(line, tokens[2])
        code = op(
            EQ_ID_VAL, struct.pack("<HH", self.condition_question(line, store, offset), value)
        )
        return code + (op(NOT) if tokens[1] == "!=" else b""), tokens[3:]

    def condition_question(self, line, store, offset):
        """The question that binds the byte: a shown one, or a hidden numeric made for it."""
        if (store.name, offset) in self.bound:
            return self.bound[(store.name, offset)]
        question_id = next(self.next_hidden)
        self.question_ids.add(question_id)
        self.bound[(store.name, offset)] = question_id
        header = struct.pack("<HHHHHB", 0, 0, question_id, store.id, offset, 0)
        self.hidden.append(op(NUMERIC, header + bytes([DISPLAY_UINT_DEC]) + bytes([0, 0xFF, 0])))
        return question_id


def cxx_guid(text):
    return f'"{text.upper()}"_guid'


def main(folder, string_folder, output):
    folder, output = Path(folder), Path(output)
    string_ids, _ = strings.read_package(Path(string_folder))
    compiler = Compiler(folder, string_ids)
    package = compiler.compile()

    namespace = folder.name.title().replace("_", "") + "Forms"
    arrays, tables = "", ""
    for kind, function in (("kept", "KeptStores"), ("factory", "FactoryStores")):
        chosen = [store for store in compiler.stores.values() if store.kind == kind]
        arrays += "".join(
            f"static constexpr UINT8 {store.name}Default[] = "
            f"{{{','.join(map(str, store.defaults))}}};\n"
            for store in chosen
        )
        rows = "".join(
            f'    {{u"{store.name}", {cxx_guid(store.vendor)}, Bytes({store.name}Default), '
            f'{"true" if store.defaulted else "false"}}},\n'
            for store in chosen
        )
        tables += (
            f"static constexpr FORM_STORE_DEFAULT {function}Table[] = {{\n{rows}}};\n"
            f"std::span<const FORM_STORE_DEFAULT> {function}() {{ return {function}Table; }}\n"
            if chosen
            else f"std::span<const FORM_STORE_DEFAULT> {function}() {{ return {{}}; }}\n"
        )
    codegen.write_if_changed(
        output.with_suffix(".h"),
        '#pragma once\n#include "setup-hub/lib/form_defaults.h"\n'
        f"namespace {namespace} {{\ninline constexpr EFI_GUID Guid = {cxx_guid(compiler.guid)};\n"
        "/// The form package.\nBytes Package();\n"
        "/// The settings that this formset keeps, with the bytes of their defaults.\n"
        "std::span<const FORM_STORE_DEFAULT> KeptStores();\n"
        "/// The factory's data that this formset edits; a new machine holds zeros.\n"
        "std::span<const FORM_STORE_DEFAULT> FactoryStores();\n}\n",
    )
    codegen.write_if_changed(
        output.with_suffix(".cpp"),
        f'#include "forms/{folder.name}.h"\n'
        + codegen.bytes_function(f"{namespace}::Package", package)
        + f"namespace {namespace} {{\n{arrays}{tables}}}\n",
    )


if __name__ == "__main__":
    codegen.run(main)
