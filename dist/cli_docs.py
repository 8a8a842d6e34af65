#!/usr/bin/env python3
"""Manual pages and bash completion written from a built program's own --help.

The programs lay out their help as CLI11 does (description, "Usage:", indented "Positionals:",
"Options:" and "Subcommands:" tables, a footer); every subcommand is asked for its own --help, so a
new command or option reaches the page and the completion with the next build.

  cli_docs.py man PROGRAM --name NAME --date DATE [--lang en|ru] [--extra ROFF] [--gzip] -o OUT
  cli_docs.py completion PROGRAM --name NAME -o OUT

The help is read by its labels in the language asked for (the programs are run with VIVEV_LANG set
to it), and the page's own headings are in that language too.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys

NAME_COLUMN = 30  # CLI11 starts an entry's description here, or on the next line when the name is longer

# The help's labels and the page's headings in each language the programs speak.
WORDS = {
    "en": {
        "Usage": "Usage:", "Positionals": "Positionals", "Options": "Options", "Subcommands": "Subcommands",
        "Exit codes": "Exit codes:", "Needs": "Needs", "Excludes": "Excludes",
        "manual": "User Commands", "NAME": "NAME", "SYNOPSIS": "SYNOPSIS", "DESCRIPTION": "DESCRIPTION",
        "OPTIONS": "OPTIONS", "COMMANDS": "COMMANDS", "NOTES": "NOTES", "EXIT STATUS": "EXIT STATUS",
    },
    "ru": {
        "Usage": "Использование:", "Positionals": "Аргументы", "Options": "Параметры", "Subcommands": "Команды",
        "Exit codes": "Коды завершения:", "Needs": "Требует", "Excludes": "Исключает",
        "manual": "Команды пользователя", "NAME": "ИМЯ", "SYNOPSIS": "ОБЗОР", "DESCRIPTION": "ОПИСАНИЕ",
        "OPTIONS": "ПАРАМЕТРЫ", "COMMANDS": "КОМАНДЫ", "NOTES": "ЗАМЕЧАНИЯ", "EXIT STATUS": "КОД ЗАВЕРШЕНИЯ",
    },
}
W = WORDS["en"]  # the language being written; set by main()


class Entry:
    def __init__(self, head, text):
        self.head = head
        self.text = text

    @property
    def names(self):
        return self.head.split(" ", 1)[0].split(",")

    @property
    def argument(self):
        """What follows the names: "TEXT:{hid,ccid}", "UINT ...", "" for a flag; without constraints
        such as "Needs: --switch"."""
        rest = self.head.split(" ", 1)[1] if " " in self.head else ""
        return re.split(rf"\s*(?:{W['Needs']}|{W['Excludes']}):", rest)[0].strip()

    @property
    def choices(self):
        m = re.search(r"\{([^}]*)\}", self.argument)
        return m.group(1).split(",") if m else []


class Help:
    def __init__(self, text):
        lines = text.splitlines()
        i = 0
        description = []
        while i < len(lines) and not lines[i].startswith(W["Usage"]):
            description.append(lines[i].strip())
            i += 1
        if i == len(lines):
            raise ValueError(f"no {W['Usage']} line in the help text")
        self.description = " ".join(d for d in description if d)
        self.usage = lines[i][len(W["Usage"]):].strip()
        self.sections = {}
        footer = []
        section = None
        for line in lines[i + 1:]:
            if not line.strip():
                if footer and footer[-1]:
                    footer.append("")
                continue
            if line.startswith(" " * NAME_COLUMN) and section is not None and section:
                section[-1].text = (section[-1].text + " " + line.strip()).strip()
            elif line.startswith("  ") and section is not None:
                head, _, text = line.strip().partition("  ")
                section.append(Entry(head.strip(), text.strip()))
            elif not line.startswith(" ") and line.endswith(":") and not footer:
                section = self.sections.setdefault(line[:-1], [])
            else:
                section = None
                footer.append(line.strip())
        self.footer = [p for p in "\n".join(footer).split("\n\n") if p.strip()]

    def entries(self, section):
        """The entries under `section`, named by its English label."""
        return self.sections.get(W[section], [])


def environment():
    """The programs are asked in the page's language whatever the builder's locale."""
    return dict(os.environ, VIVEV_LANG=LANG)


LANG = "en"


def ask(program, name, words):
    # argv[0] is the name a person types, so usage lines read "vivev write-iso ...".
    result = subprocess.run([name] + words + ["--help"], executable=program, capture_output=True,
                            text=True, check=False, env=environment())
    if result.returncode != 0:
        sys.exit(f"cli_docs: {name} {' '.join(words + ['--help'])} failed ({result.returncode}): "
                 f"{result.stderr.strip()}")
    return Help(result.stdout)


def walk(program, name, words=()):
    """(words, help) for the program and each subcommand, depth first."""
    help_ = ask(program, name, list(words))
    yield list(words), help_
    for sub in help_.entries("Subcommands"):
        yield from walk(program, name, tuple(words) + (sub.head,))


# --- manual page ---------------------------------------------------------------------------------

def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def sentence(text):
    return text[:1].upper() + text[1:]


def bold(text):
    return f"\\fB{roff(text)}\\fR"


def entry_roff(entry, options):
    if options:
        names = ", ".join(bold(n) for n in entry.names)
        arg = f" \\fI{roff(entry.argument)}\\fR" if entry.argument else ""
        head = names + arg
        rule = entry.head.split(" ", 1)[1][len(entry.argument):].strip() if " " in entry.head else ""
        text = sentence(entry.text) + (f" ({rule[0].lower()}{rule[1:]})" if rule else "")
        return [".TP", head, roff(text) if text else "\\&"]
    else:
        name, _, rest = entry.head.partition(" ")
        head = f"\\fI{roff(name)}\\fR" + (f" ({roff(rest)})" if rest else "")
    return [".TP", head, roff(sentence(entry.text)) if entry.text else "\\&"]


def tables_roff(help_, skip_help):
    out = []
    for entry in help_.entries("Positionals"):
        out += entry_roff(entry, options=False)
    for entry in help_.entries("Options"):
        if skip_help and "--help" in entry.names:
            continue
        out += entry_roff(entry, options=True)
    return out


def footer_roff(paragraphs):
    """Footer paragraphs: one starting "Exit codes:" becomes EXIT STATUS, the rest NOTES."""
    out = []
    notes = []
    for p in paragraphs:
        p = " ".join(p.split())
        if p.startswith(W["Exit codes"]):
            out += [f'.SH "{W["EXIT STATUS"]}"']
            for code, text in re.findall(r"(\d+) (.*?)(?:,(?= \d+ )|\.?$)", p[len(W["Exit codes"]):].strip()):
                out += [".TP", f"\\fB{code}\\fR", roff(sentence(text.strip()))]
        else:
            notes.append(p)
    if notes:
        out = [f'.SH "{W["NOTES"]}"'] + [x for p in notes for x in (".PP", roff(p))] + out
    return out


def synopsis(name, words, help_):
    command = " ".join([name] + words)
    rest = help_.usage[len(command):].strip() if help_.usage.startswith(command) else help_.usage
    return f"{bold(command)} {roff(rest)}".rstrip()


def write_man(args):
    pages = list(walk(args.program, args.name))
    top = pages[0][1]
    version = subprocess.run([args.name, "--version"], executable=args.program, capture_output=True,
                             text=True, check=True, env=environment()).stdout.strip()
    out = [
        f'.TH "{args.name.upper()}" 1 "{args.date}" "{roff(version)}" "{W["manual"]}"',
        f'.SH "{W["NAME"]}"',
        f"{roff(args.name)} \\- {roff(top.description)}",
        f'.SH "{W["SYNOPSIS"]}"',
        synopsis(args.name, [], top),
        f'.SH "{W["DESCRIPTION"]}"',
        roff(top.description) + ".",
    ]
    options = tables_roff(top, skip_help=False)
    if options:
        out += [f'.SH "{W["OPTIONS"]}"'] + options
    if len(pages) > 1:
        out += [f'.SH "{W["COMMANDS"]}"']
        for words, help_ in pages[1:]:
            out += [f'.SS "{roff(" ".join(words))}"', roff(sentence(help_.description)) + ".", ".PP",
                    synopsis(args.name, words, help_)]
            out += tables_roff(help_, skip_help=True)
    out += footer_roff(top.footer)
    if args.extra:
        with open(args.extra, encoding="utf-8") as f:
            out += [line.rstrip("\n") for line in f]
    page = "\n".join(out) + "\n"
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(page)
    if args.gzip:
        # As gzip -9n: no name, no time stamp, so the package is reproducible.
        with open(args.output + ".gz", "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                                   compresslevel=9, mtime=0) as gz:
            gz.write(page.encode("utf-8"))


# --- bash completion -----------------------------------------------------------------------------

def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def write_completion(args):
    pages = list(walk(args.program, args.name))
    subs, opts, values = [], [], []
    for words, help_ in pages:
        path = " ".join([args.name] + words)  # bash keys cannot be empty: the program's name leads
        subs.append((path, " ".join(e.head for e in help_.entries("Subcommands"))))
        names = [n for e in help_.entries("Options") for n in e.names]
        opts.append((path, " ".join(names)))
        for e in help_.entries("Options"):
            if e.argument:
                for n in e.names:
                    values.append((f"{path}|{n}", " ".join(e.choices)))
    fn = "_" + re.sub(r"[^A-Za-z0-9_]", "_", args.name)

    def table(name, rows):
        body = "\n".join(f"        [{sh_quote(k)}]={sh_quote(v)}" for k, v in rows)
        return f"    local -A {name}=(\n{body}\n    )"

    script = f"""# bash completion for {args.name}; generated from its --help, do not edit.
{fn}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="" path={sh_quote(args.name)} i w s
{table("subs", subs)}
{table("opts", opts)}
    # Options that take a value, with the values to offer (none: file names).
{table("values", values)}
    # The subcommands named so far, stepping over option values.
    for ((i = 1; i < COMP_CWORD; i++)); do
        w="${{COMP_WORDS[i]}}"
        if [[ -v "values[$path|$w]" ]]; then
            ((i++))
            continue
        fi
        for s in ${{subs[$path]}}; do
            if [[ $w == "$s" ]]; then
                path="$path $w"
                break
            fi
        done
    done
    ((COMP_CWORD > 1)) && prev="${{COMP_WORDS[COMP_CWORD - 1]}}"
    if [[ -v "values[$path|$prev]" ]]; then
        [[ -n ${{values[$path|$prev]}} ]] && mapfile -t COMPREPLY < <(compgen -W "${{values[$path|$prev]}}" -- "$cur")
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${{opts[$path]}}" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "${{subs[$path]}}" -- "$cur")
    fi
    return 0
}}
complete -o default -F {fn} {args.name}
"""
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(script)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["man", "completion"])
    parser.add_argument("program")
    parser.add_argument("--name", required=True)
    parser.add_argument("--date", default="")
    parser.add_argument("--lang", choices=sorted(WORDS), default="en",
                        help="the language of the page (manual pages only; completion reads English)")
    parser.add_argument("--extra")
    parser.add_argument("--gzip", action="store_true", help="also write OUTPUT.gz (manual pages)")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    global LANG, W
    LANG = args.lang if args.kind == "man" else "en"
    W = WORDS[LANG]
    (write_man if args.kind == "man" else write_completion)(args)


if __name__ == "__main__":
    main()
